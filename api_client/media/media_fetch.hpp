#pragma once
// Media fetches: pictures and videos from the service's media host and the public GIF
// service, on the client's media HTTP client, without any of the service's API
// headers. Only allowed hosts are contacted, and every redirect hop is checked the same
// way before it is followed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/client.hpp"
#include "api_client/errors.hpp"
#include "api_client/media/media_liveness.hpp"
#include "codec/result.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"

namespace qarvo::api_client {

// Which headers a media fetch carries besides range or accept-encoding. Any other
// byte value behaves as `Plain`.
enum class MediaHeaderSet : std::uint8_t { AcceptAndAgent = 0, AgentOnly = 1, Plain = 2 };

struct MediaRequest {
  std::string url;
  std::optional<std::string> range;
  MediaHeaderSet header_set = MediaHeaderSet::Plain;
  std::uint64_t limit = 0;  // fetch_media only: the largest body accepted
};

struct MediaAnswer {
  std::uint16_t status = 0;
  std::optional<std::string> content_type;
  std::optional<std::string> content_range;
  std::optional<std::string> accept_ranges;
  std::string body;
};

struct MediaStream {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> content_type;
  std::optional<std::string> content_range;
  std::optional<std::string> accept_ranges;
  net::Response response;
  LivenessMarker marker;  // each body piece read records the host alive
};

// https on a GIF service host, or the scheme, host and port of `media_base`.
bool is_allowed_media_url(const net::Url& url, std::string_view media_base);

codec::Result<HeaderList, ApiError> media_headers_with_accept(std::string_view user_agent,
                                                              std::optional<std::string_view> range);
codec::Result<HeaderList, ApiError> media_headers_with_identity(const DeviceInfo& device_info,
                                                                std::optional<std::string_view> range);
codec::Result<HeaderList, ApiError> media_headers_plain(std::optional<std::string_view> range);

// The first value of an answer header when it is visible ASCII or tabs only.
std::optional<std::string> response_header_text(const net::ResponseHead& head, std::string_view name);

// Stops after five followed redirects or at a target off the allow-list; `redirected`
// is set when a hop is followed.
net::RedirectPolicy media_redirect_policy(std::string media_base, std::shared_ptr<std::atomic<bool>> redirected);

// The whole body, at most `request.limit` bytes, within the fetch deadline after the head.
rt::Task<codec::Result<MediaAnswer, ApiError>> fetch_media(ApiClient client, MediaRequest request);
// The head now; the caller reads the body with `next_media_chunk`.
rt::Task<codec::Result<MediaStream, ApiError>> open_media_stream(ApiClient client, MediaRequest request);
// The next piece of the body, or none at its end; a piece marks the host alive.
rt::Task<codec::Result<std::optional<std::string>, ApiError>> next_media_chunk(MediaStream& stream);

}  // namespace qarvo::api_client
