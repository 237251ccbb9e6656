/*
 * Tells a listener how long to pause after a failed accept, whether a new descriptor leaves enough
 * headroom, and which connection gives way when the table is full. Finished connections stay in
 * the table until make_room sweeps them or end_all clears it.
 */
#include "webview_host/listener_guard.hpp"

#include <sys/ioctl.h>
#include <sys/resource.h>

#include <algorithm>

namespace qarvo::webview_host {

std::chrono::milliseconds AcceptBackoff::failed() {
  // Zero doubled stays zero, so the lower bound starts the run: 10, 20, 40 up to 640, then 1280 is
  // cut to 1000.
  wait_ = std::clamp(wait_ * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
  return wait_;
}

bool leaves_reserve(int accepted, std::size_t reserve) {
  rlimit limit{};
  if (accepted < 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  // With a limit of 1024 and a reserve of 128, descriptor 895 passes (895 + 1 + 128 = 1024) and
  // 896 does not.
  return static_cast<rlim_t>(accepted) + 1 + reserve <= limit.rlim_cur;
}

bool bytes_waiting(int socket) {
  int n = 0;
  return socket >= 0 && ::ioctl(socket, FIONREAD, &n) == 0 && n > 0;
}

bool ConnectionSlots::make_room() {
  std::erase_if(connections_, [](const auto& c) { return c.second.finished(); });
  if (connections_.size() < most_) return true;
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    // A request already arriving is the browser's, not an idle connection's.
    if (it->second.waiting->load() && !bytes_waiting(it->second.socket)) {
      it->second.end();
      connections_.erase(it);
      return true;
    }
  }
  return false;
}

// Ids only grow, so the map's key order is age order, which make_room's scan relies on.
void ConnectionSlots::add(Connection connection) { connections_.emplace(next_++, std::move(connection)); }

std::size_t ConnectionSlots::open() const {
  return static_cast<std::size_t>(
      std::count_if(connections_.begin(), connections_.end(), [](const auto& c) { return !c.second.finished(); }));
}

void ConnectionSlots::end_all() {
  for (auto& [id, connection] : connections_) connection.end();
  connections_.clear();
}

}  // namespace qarvo::webview_host
