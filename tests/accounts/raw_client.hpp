#pragma once
// A plain TCP client for byte-exact exchanges with the loopback listener.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace qarvo::app::accounts::testing {

class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      // `send` may take part of the bytes, so the loop goes on with the rest; MSG_NOSIGNAL turns a
      // closed peer into an error instead of a SIGPIPE that ends the process.
      auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Everything until the peer closes, or what came within `limit`.
  std::string read_all(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::string out;
    // The end is fixed once, so a peer that trickles bytes cannot extend the limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      auto n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero means the peer closed, negative an error; both return what has arrived so far.
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// One request, then the whole answer.
inline std::string round_trip(std::uint16_t port, std::string_view request) {
  RawConnection c(port);
  if (!c.connected()) return "(refused)";
  c.send(request);
  return c.read_all();
}

// The temporary connection closes at the end of this expression.
inline bool refuses(std::uint16_t port) { return !RawConnection(port).connected(); }

}  // namespace qarvo::app::accounts::testing
