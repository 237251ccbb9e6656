#pragma once
// What a loopback listener holds open. Anyone on the machine can connect to one before
// any check, so each listener of the app's own (the command listener, the media
// listener) keeps its connections few and short-lived with the same rules:
//   - past `max_connections` a new connection takes the place of the oldest one waiting
//     for a request with none of it arrived (or is closed when every one is busy);
//   - a connection with no request within `idle` is dropped;
//   - a failing accept (no descriptors left) waits before it tries again, instead of
//     spinning a core;
//   - a connection that would leave fewer than `reserve` descriptors below the process's
//     limit is closed at once, so a flood never takes the descriptors the app's own files,
//     pipes and sockets need.
// The rules are the listener's to apply; the pieces here are what they share.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace qarvo::webview_host {

struct ListenerLimits {
  std::size_t max_connections = 64;
  std::chrono::milliseconds idle{10'000};
  // A response the browser stops reading (a paused video) may take this long to send.
  std::chrono::milliseconds write{120'000};
  std::size_t reserve = 128;
};

// The wait after each failed accept: doubling from 10 ms to a second, from nothing again
// after an accept that worked.
class AcceptBackoff {
 public:
  std::chrono::milliseconds failed();
  void succeeded() { wait_ = std::chrono::milliseconds(0); }

 private:
  std::chrono::milliseconds wait_{0};
};

// Whether a descriptor just accepted leaves `reserve` descriptors free below the soft
// limit. Descriptors are handed out lowest first, so every number below it is in use.
bool leaves_reserve(int accepted, std::size_t reserve);

// Whether bytes wait to be read on a socket: a request under way, not an idle connection.
bool bytes_waiting(int socket);

// The open connections of one listener, oldest first. Not locked: the listener calls it
// under its own lock, or from its one thread.
class ConnectionSlots {
 public:
  struct Connection {
    std::function<bool()> finished;
    // Ends it, at once.
    std::function<void()> end;
    // Set while the connection waits for its next request.
    std::shared_ptr<std::atomic<bool>> waiting;
    // The connection's socket, to see whether a request has begun to arrive; -1 when unknown.
    int socket = -1;
  };

  explicit ConnectionSlots(std::size_t most) : most_(most) {}
  // Makes room for one more under the cap; false when every open connection is busy.
  bool make_room();
  void add(Connection connection);
  // Connections not yet finished.
  std::size_t open() const;
  // Ends every connection (the listener stops).
  void end_all();

 private:
  std::size_t most_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Connection> connections_;
};

}  // namespace qarvo::webview_host
