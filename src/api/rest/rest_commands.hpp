#pragma once
// The UI's REST calls: `request` (a service call through the current API client, or a
// plain HTTP request to an absolute address) and `fetch_external` (a media fetch from an
// allowed host). Both answer with the MessagePack map {status, body} for any status.

#include "codec/result.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "shell/ipc.hpp"
#include "src/error/app_error.hpp"
#include "src/lib/command_args.hpp"
#include "src/state/app_state.hpp"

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
};

struct FetchExternalArgs {
  std::string url;
  std::optional<std::string> range;
};

ArgResult<RequestArgs> read_request_args(const CommandArguments& args, const std::shared_ptr<shell::Webview>& webview);
ArgResult<FetchExternalArgs> read_fetch_external_args(const CommandArguments& args);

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

rt::Task<codec::Result<shell::Bytes, AppError>> request(RequestArgs args, const AppState* state,
                                                        rt::Executor blocking, PlainHttpCell* plain);
rt::Task<codec::Result<shell::Bytes, AppError>> fetch_external(FetchExternalArgs args, const AppState* state);

// Reads the arguments of `request` or `fetch_external`, runs the body and answers.
rt::Task<void> run_rest_command(std::string_view name, const CommandArguments& args,
                                std::shared_ptr<shell::Webview> webview, shell::App* app, shell::Responder responder);

}  // namespace qarvo::app::rest
