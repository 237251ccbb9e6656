#pragma once
// Requests to the service: their bodies, one exchange (`execute_request`), the thin
// senders above it, the bound request with its body setters, and the send entry that
// binds the device key before a signed body.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api_client/client.hpp"
#include "api_client/device.hpp"
#include "api_client/errors.hpp"
#include "api_client/records/public_config.hpp"
#include "codec/json_document.hpp"
#include "codec/result.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace qarvo::api_client {

using SharedBytes = std::shared_ptr<const std::string>;

// A shared source of one request body: its size, a fresh reader per send, its digest.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual std::uint64_t size() const = 0;
  virtual codec::Result<std::shared_ptr<net::BodySource>, std::string> open() const = 0;
  // Blocking: reads the whole content.
  virtual codec::Result<Digest, std::string> digest() const = 0;
};

// Body bytes in memory. The progress callback hears the running count every 262,144
// bytes and at the end.
// Either form of bytes is read where it lies: a body handed over by its owner (an upload of
// many megabytes) is never copied on its way to the transfer.
class BytesBodySource : public BodySource {
 public:
  using Progress = std::function<void(std::uint64_t)>;
  using OwnedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
  BytesBodySource(SharedBytes bytes, Progress progress = {});
  BytesBodySource(OwnedBytes bytes, Progress progress = {});
  std::uint64_t size() const override { return view_.size(); }
  codec::Result<std::shared_ptr<net::BodySource>, std::string> open() const override;
  codec::Result<Digest, std::string> digest() const override;

 private:
  std::shared_ptr<const void> owner_;
  std::string_view view_;
  Progress progress_;
};

// The digest of a signed streamed body, computed once per request value.
struct DigestCell {
  std::mutex mutex;
  std::optional<Digest> value;  // guarded by mutex; final once set
  rt::AsyncMutex gate;          // one computation at a time
};

namespace body {
struct NoBody {};
struct Json {
  SharedBytes bytes;
};
struct Raw {
  SharedBytes bytes;
  std::string content_type;
};
struct SignedRaw {
  SharedBytes bytes;
  std::string content_type;
};
struct Streamed {
  std::shared_ptr<BodySource> source;
  std::string content_type;
};
struct SignedStreamed {
  std::shared_ptr<DigestCell> digest;
  std::shared_ptr<BodySource> source;
  std::string content_type;
};
}  // namespace body
using RequestBody =
    std::variant<body::NoBody, body::Json, body::Raw, body::SignedRaw, body::Streamed, body::SignedStreamed>;
bool is_signed(const RequestBody& body);

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kRolesValue = "[FREE]";

// What one exchange performs. Read, never consumed: a request may be sent again.
struct ApiRequest {
  HeaderList extra_headers;
  RequestBody body;
  std::string method;
  std::string path;
  DeviceInfoRequirement device_info = DeviceInfoRequirement::NotRequired;
};

struct RawAnswer {
  std::uint16_t status = 0;
  SharedBytes body;
};

// "Bearer <token>"
std::string bearer_value(std::string_view token);
// A header value for a content type; InvalidRequest "invalid content type <quoted>".
codec::Result<std::string, ApiError> content_type_value(std::string_view text);

// The one extra header of a media fetch: (range, text) or (accept-encoding, gzip).
codec::Result<net::Header, ApiError> range_or_gzip_header(std::optional<std::string_view> range);

// One exchange: any status is an answer.
rt::Task<codec::Result<RawAnswer, ApiError>> execute_request(const ApiClient& client, const ApiRequest& request,
                                                             std::optional<std::string> access_token);
// One exchange without a token, then the block-page check.
rt::Task<codec::Result<ServiceAnswer, ApiError>> send_once(const ApiClient& client, const ApiRequest& request);
// An unauthenticated exchange whose 2xx answer is one JSON value read by `read`
// (a strict record reader); other statuses become `parse_api_problem`.
template <class T>
using JsonAnswerReader = codec::Result<T, codec::json::Error> (*)(std::string_view);
rt::Task<codec::Result<ServiceAnswer, ApiError>> exchange_json_raw(const ApiClient& client, std::string method,
                                                                   std::string path,
                                                                   std::optional<std::string> json_body,
                                                                   DeviceInfoRequirement requirement);
template <class T>
rt::Task<codec::Result<T, ApiError>> exchange_json(const ApiClient& client, std::string method, std::string path,
                                                   std::optional<std::string> json_body,
                                                   DeviceInfoRequirement requirement, JsonAnswerReader<T> read) {
  auto op = exchange_json_raw(client, std::move(method), std::move(path), std::move(json_body), requirement);
  auto answer = co_await std::move(op);
  if (!answer) co_return codec::fail(answer.take_error());
  auto& sb = answer.value();
  if (sb.status < 200 || sb.status > 299) co_return codec::fail(parse_api_problem(sb.status, sb.body));
  auto record = read(sb.body);
  if (!record) co_return codec::fail(http_error(record.error().text()));
  co_return std::move(record).value();
}

// The service's public configuration: one anonymous GET of /config, nothing cached.
rt::Task<codec::Result<PublicConfig, ApiError>> fetch_public_config(const ApiClient& client);

// The authenticated sender: fresh token, one refresh-and-resend after a 401, one
// resend after a replayed or drifted signature, the key forgotten after an invalid
// one, then the block-page check. Without a session: `send_once`.
rt::Task<codec::Result<ServiceAnswer, ApiError>> send_with_reactive_refresh(const ApiClient& client,
                                                                            const ApiRequest& request,
                                                                            bool with_session);
// Path check, then for a signed body a key bound to the session's profile (binding
// one through the service's challenge when needed), then the authenticated sender.
rt::Task<codec::Result<ServiceAnswer, ApiError>> send_with_device_key(const ApiClient& client,
                                                                      const ApiRequest& request, bool with_session);

// A request bound to a client, built in steps and sent once by `send_request`.
struct BoundRequest {
  std::string path;
  std::variant<RequestBody, ApiError> body;  // a failed setter leaves its error here
  std::string method;
  ApiClient client;
  bool without_session = false;
  // Headers after the defaults; one of a default's name takes its place (the release
  // list's "accept").
  HeaderList extra_headers;
};

BoundRequest new_api_request(const ApiClient& client, std::string method, std::string path);

// The setters never fail; a failure waits in the request for `send_request`.
BoundRequest& set_json_body(BoundRequest& request, const nlohmann::json& value);
BoundRequest& set_bytes_stream_body(BoundRequest& request, std::string_view content_type, SharedBytes bytes,
                                    BytesBodySource::Progress progress = {});
BoundRequest& set_signed_bytes_stream_body(BoundRequest& request, std::string_view content_type, SharedBytes bytes,
                                           BytesBodySource::Progress progress = {});
BoundRequest& set_bytes_stream_body(BoundRequest& request, std::string_view content_type,
                                    BytesBodySource::OwnedBytes bytes, BytesBodySource::Progress progress = {});
BoundRequest& set_signed_bytes_stream_body(BoundRequest& request, std::string_view content_type,
                                           BytesBodySource::OwnedBytes bytes, BytesBodySource::Progress progress = {});
BoundRequest& set_video_body(BoundRequest& request, std::shared_ptr<BodySource> staged_file);
BoundRequest& set_video_stream_body(BoundRequest& request, std::shared_ptr<BodySource> staged_file);

rt::Task<codec::Result<ServiceAnswer, ApiError>> send_request(BoundRequest request);

}  // namespace qarvo::api_client
