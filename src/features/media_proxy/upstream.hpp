#pragma once
// How the proxy reaches the media hosts: through one copy of the current service
// client, taken per fetch. Every host rule, header set and deadline is the client's;
// the proxy adds only its fetch permits. The seam lets tests stand in a scripted
// upstream for the client.

#include "api_client/errors.hpp"
#include "codec/result.hpp"
#include "runtime/runtime.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace qarvo::app {
inline namespace core {
class AppState;
}  // namespace core
}  // namespace qarvo::app

namespace qarvo::app::media_proxy {

enum class MediaKind : std::uint8_t { image = 0, video = 1 };

struct FetchedMedia {
  std::uint16_t status = 0;
  std::optional<std::string> content_type;
  std::optional<std::string> content_range;
  std::optional<std::string> accept_ranges;
  std::string body;
};

// One answer whose body is still to be read, piece by piece as the network gives it.
class UpstreamBody {
 public:
  virtual ~UpstreamBody() = default;
  std::uint16_t status = 0;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> content_type;
  std::optional<std::string> content_range;
  std::optional<std::string> accept_ranges;
  // The next piece, none at the end, or the client's error.
  virtual rt::Task<codec::Result<std::optional<std::string>, api_client::ApiError>> next() = 0;
};

// One copy of the service client.
class MediaClient {
 public:
  virtual ~MediaClient() = default;
  virtual rt::Task<codec::Result<FetchedMedia, api_client::ApiError>> fetch(std::string url,
                                                                            std::optional<std::string> range,
                                                                            MediaKind kind, std::uint64_t limit) = 0;
  // `kind` unset: no media headers (downloads).
  virtual rt::Task<codec::Result<std::unique_ptr<UpstreamBody>, api_client::ApiError>> open(
      std::string url, std::optional<std::string> range, std::optional<MediaKind> kind) = 0;
};

// The current client, or null when none is installed.
using ClientSource = std::function<std::shared_ptr<MediaClient>()>;

// The app's clients: a copy of AppState's current client per call.
ClientSource app_state_clients(std::shared_ptr<AppState> state);

}  // namespace qarvo::app::media_proxy

namespace qarvo::app {
inline namespace core {
struct AppError;
}  // namespace core
}  // namespace qarvo::app

namespace qarvo::app::media_proxy {

// A client for a media file download, with the error mapping its session gives.
struct DownloadClient {
  std::shared_ptr<MediaClient> client;
  std::function<AppError(const api_client::ApiError&)> error_of;
};
using DownloadSource = std::function<codec::Result<DownloadClient, AppError>()>;
DownloadSource app_state_downloads(std::shared_ptr<AppState> state);

}  // namespace qarvo::app::media_proxy
