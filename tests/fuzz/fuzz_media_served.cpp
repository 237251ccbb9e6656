// Fuzz target: the media listener as the app runs it, its requests answered by the proxy's
// own request entry: address forms, ranges, local files from a media folder, and remote
// images and videos from an upstream that answers every address at once. Each input is
// written whole over a real loopback connection, the sending side closed, and the answer
// read to its end. A "{secret}" in the input stands for the run's secret, as in
// fuzz_media_request.

#include "src/features/media_proxy/listener.hpp"
#include "src/features/media_proxy/proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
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

struct MediaServedRig {
  rt::Runtime runtime;
  std::filesystem::path data;
  std::unique_ptr<mp::MediaListener> listener;
  MediaServedRig() {
    data = std::filesystem::temp_directory_path() / ("fuzz-media-served-" + std::to_string(::getpid()));
    std::filesystem::create_directories(data / "media-p1");
    std::ofstream(data / "media-p1" / "file", std::ios::binary) << kServedBytes;
    std::ofstream(data / "media-p1" / "clip.mp4", std::ios::binary) << kServedBytes;
    mp::MediaProxyOptions options;
    auto client = std::make_shared<EveryAddress>();
    options.clients = [client] { return client; };
    options.app_data = [folder = data]() -> qarvo::codec::Result<std::filesystem::path> { return folder; };
    options.log = [](const std::string&) {};
    auto proxy = std::make_shared<mp::MediaProxy>(std::move(options));
    auto started = mp::MediaListener::start(
        mp::media_serve(proxy, mp::MediaEnv{runtime.executor(), runtime.blocking_executor()}), runtime.executor());
    if (!started) std::abort();
    listener = std::move(*started);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MediaServedRig served;
  std::string input(reinterpret_cast<const char*>(data), size);
  for (auto at = input.find("{secret}"); at != std::string::npos; at = input.find("{secret}", at))
    input.replace(at, 8, served.listener->secret());

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  const timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // A fresh source address per run, so TIME_WAIT pairs never run the ports out.
  static std::uint32_t source = 0;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7f000000u | (0x100u + source++ % 0xfe00u));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) std::abort();
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(served.listener->port());
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) std::abort();
  std::size_t sent = 0;
  while (sent < input.size()) {
    const auto n = ::send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char buffer[4096];
  while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
  ::close(fd);
  return 0;
}
