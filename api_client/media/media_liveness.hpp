#pragma once
// The media client's liveness bookkeeping, one per API client: when a media request
// gets no answer head in time on a connection that was already open, the pooled
// connections are presumed dead and the media HTTP client is rebuilt, at most once per
// 120 s unless a request on the new client has succeeded since.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qarvo::api_client {

struct HostLiveness {
  std::uint64_t lookups = 0;
  std::optional<std::chrono::steady_clock::time_point> last_success;
};

struct MediaLiveness {
  std::mutex mutex;  // held only for the counting and the decision
  std::optional<std::chrono::steady_clock::time_point> last_rebuild;
  std::map<std::string, HostLiveness, std::less<>> hosts;
  // The media client's own counters as last seen (lookups and connection attempts).
  std::uint64_t generation = 0;
  bool rebuild_ready = true;
};

}  // namespace qarvo::api_client
