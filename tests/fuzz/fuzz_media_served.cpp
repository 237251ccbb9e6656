// Fuzz target: the media listener as the app runs it, its requests answered by the proxy's
// own request entry: address forms, ranges, local files from a media folder, and remote
// images and videos from an upstream that answers every address at once. Each input is
// written whole over a real loopback connection, the sending side closed, and the answer
// read to its end (media_listener_rig.hpp).

#include "src/features/media_proxy/proxy.hpp"
#include "tests/fuzz/media_listener_rig.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace mp = qarvo::app::media_proxy;
namespace rt = qarvo::rt;

constexpr std::string_view kServedBytes = "0123456789abcdefghijklmnopqrstuvwxyz";

// The service's side: every address answers the same short body, whole or from a range.
class EveryAddress final : public mp::MediaClient {
 public:
  rt::Task<qarvo::codec::Result<mp::FetchedMedia, qarvo::api_client::ApiError>> fetch(std::string,
                                                                                      std::optional<std::string>,
                                                                                      mp::MediaKind,
                                                                                      std::uint64_t) override {
    co_return mp::FetchedMedia{200, "image/png", std::nullopt, "bytes", std::string(kServedBytes)};
  }

  class Body final : public mp::UpstreamBody {
   public:
    rt::Task<qarvo::codec::Result<std::optional<std::string>, qarvo::api_client::ApiError>> next() override {
      if (done_) co_return std::optional<std::string>{};
      done_ = true;
      co_return std::optional<std::string>(std::string(kServedBytes));
    }

   private:
    bool done_ = false;
  };

  rt::Task<qarvo::codec::Result<std::unique_ptr<mp::UpstreamBody>, qarvo::api_client::ApiError>> open(
      std::string, std::optional<std::string>, std::optional<mp::MediaKind>) override {
    auto body = std::make_unique<Body>();
    body->status = 200;
    body->content_length = kServedBytes.size();
    body->content_type = "video/mp4";
    body->accept_ranges = "bytes";
    co_return std::unique_ptr<mp::UpstreamBody>(std::move(body));
  }
};

// The media folder and the proxy over it, made before the listener that serves them.
mp::MediaServe served_media(rt::Runtime& runtime) {
  const auto data = std::filesystem::temp_directory_path() / ("fuzz-media-served-" + std::to_string(::getpid()));
  std::filesystem::create_directories(data / "media-p1");
  std::ofstream(data / "media-p1" / "file", std::ios::binary) << kServedBytes;
  std::ofstream(data / "media-p1" / "clip.mp4", std::ios::binary) << kServedBytes;
  mp::MediaProxyOptions options;
  auto client = std::make_shared<EveryAddress>();
  options.clients = [client] { return client; };
  options.app_data = [data]() -> qarvo::codec::Result<std::filesystem::path> { return data; };
  options.log = [](const std::string&) {};
  auto proxy = std::make_shared<mp::MediaProxy>(std::move(options));
  return mp::media_serve(proxy, mp::MediaEnv{runtime.executor(), runtime.blocking_executor()});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static qarvo::fuzz::MediaListenerRig served(served_media);
  served.send(data, size);
  return 0;
}
