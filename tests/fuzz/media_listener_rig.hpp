#pragma once
// What the media listener's two targets share: the listener on a runtime of its own, and
// an input sent to it as a page would, over a real loopback connection. A "{secret}" in
// the input stands for the run's secret (the corpus cannot know it), so trusted requests
// are reached too. Each input is written whole, the sending side closed, and the answer
// read to its end.

#include "src/features/media_proxy/listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace qarvo::fuzz {

struct MediaListenerRig {
  rt::Runtime runtime;
  std::unique_ptr<app::media_proxy::MediaListener> listener;

  // `make_serve(runtime)` gives the listener's request entry.
  template <class MakeServe>
  explicit MediaListenerRig(MakeServe make_serve) {
    auto started = app::media_proxy::MediaListener::start(make_serve(runtime), runtime.executor());
    if (!started) std::abort();
    listener = std::move(*started);
  }

  void send(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    for (auto at = input.find("{secret}"); at != std::string::npos; at = input.find("{secret}", at))
      input.replace(at, 8, listener->secret());

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) std::abort();
    const timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // The listener closes first, so each run leaves its port pair waiting out TIME_WAIT for
    // a minute; from one source address that runs out of ports after some 28,000 runs and
    // the connect fails. Cycling the source through 127.0.0.0/8 gives every run a fresh pair.
    // A connect that fails all the same stops the run with the system's reason: two long runs
    // stopped here (after 72,687 and 359,480 inputs) with nothing saying why.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000000u | (0x100u + source_++ % 0xfe00u));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) std::abort();
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(listener->port());
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!connect_through_signals(fd, at)) {
      std::perror("media listener rig: connect");
      std::abort();
    }
    std::size_t sent = 0;
    while (sent < input.size()) {
      const auto n = ::send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the listener may close on a refused request before all is sent
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
  }

 private:
  // libFuzzer's timeout alarm fires every second: a blocking connect it interrupts goes on
  // in the background (EINTR), so wait for it to finish rather than call it failed.
  static bool connect_through_signals(int fd, const sockaddr_in& at) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0) return true;
    if (errno != EINTR) return false;
    pollfd ready{fd, POLLOUT, 0};
    int polled = 0;
    do polled = ::poll(&ready, 1, 5000);
    while (polled < 0 && errno == EINTR);
    if (polled <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    errno = error;
    return error == 0;
  }

  std::uint32_t source_ = 0;
};

}  // namespace qarvo::fuzz
