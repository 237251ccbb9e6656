#pragma once
// The UI's REST calls: `request` (a service call through the current API client, or a
// plain HTTP request to an absolute address) and `fetch_external` (a media fetch from an
// allowed host). Both answer with the MessagePack map {status, body} for any status.

#include "codec/result.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/ipc.hpp"
#include "src/core/app_error.hpp"
#include "src/core/app_state.hpp"
#include "src/core/command.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qarvo::app::rest {

inline constexpr std::uint64_t kFetchExternalLimit = 4'194'304;

struct RequestArgs {
  std::string method;
  std::string path;
  std::optional<shell::Bytes> body;
  std::optional<std::string> content_type;
  bool unauthenticated = false;
  bool signed_body = false;
  std::optional<shell::Channel> progress;
  // Replaces the default "accept" where an answer's owner names its own media type (the
  // release list's GitHub-style JSON).
  std::optional<std::string> accept;
};

struct FetchExternalArgs {
  std::string url;
  std::optional<std::string> range;
};

// The one plain HTTP client of the external route, built on first use and kept. The app
// holds it as a managed state, so every web view shares it for the app's lifetime.
class PlainHttpCell {
 public:
  codec::Result<net::HttpClient, AppError> get_or_build(rt::Executor blocking);

 private:
  std::mutex mutex_;
  std::optional<net::HttpClient> client_;
};
// True for an HTTP method token.
bool is_method_token(std::string_view method);

rt::Task<codec::Result<shell::Bytes, AppError>> request(RequestArgs args, const AppState* state, rt::Executor blocking,
                                                        PlainHttpCell* plain);
rt::Task<codec::Result<shell::Bytes, AppError>> fetch_external(FetchExternalArgs args, const AppState* state);

// A `request` whose body came as the call's raw bytes: a 4-byte big-endian length, that
// many bytes of the call's JSON arguments, then the body to the end.
struct FramedRequest {
  shell::Json args;
  shell::Bytes body;
};
codec::Result<FramedRequest, std::string> unframe_request(shell::Bytes payload);

// `request` and `fetch_external`; every web view shares `plain` for the external route.
CommandTable commands(std::shared_ptr<PlainHttpCell> plain);

}  // namespace qarvo::app::rest

template <>
struct qarvo::codec::Record<qarvo::app::rest::RequestArgs> {
  using A = qarvo::app::rest::RequestArgs;
  static constexpr std::string_view name = "RequestArgs";
  static constexpr auto fields = std::tuple{field("method", &A::method, Presence::required),
                                            field("path", &A::path, Presence::required),
                                            field("body", &A::body, Presence::optional),
                                            field("contentType", &A::content_type, Presence::optional),
                                            field("unauthenticated", &A::unauthenticated, Presence::defaulted),
                                            field("signed", &A::signed_body, Presence::defaulted),
                                            field("onProgress", &A::progress, Presence::optional),
                                            field("accept", &A::accept, Presence::optional)};
};
template <>
struct qarvo::codec::Record<qarvo::app::rest::FetchExternalArgs> {
  using A = qarvo::app::rest::FetchExternalArgs;
  static constexpr std::string_view name = "FetchExternalArgs";
  static constexpr auto fields =
      std::tuple{field("url", &A::url, Presence::required), field("range", &A::range, Presence::optional)};
};
