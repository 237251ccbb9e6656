#pragma once
// The media client's liveness bookkeeping, one per API client: when a media request
// gets no answer head in time on a connection that was already open, the pooled
// connections are presumed dead and the media HTTP client is rebuilt, at most once per
// 120 s unless a request on the new client has succeeded since.
//
// The media HTTP client reports its name lookups and connection attempts here (see
// `media_client_hooks`); a request that had to look up its host or open a connection
// of its own did not stall on the pool, so it causes no rebuild.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.hpp"

namespace qarvo::api_client {

struct ClientContext;

struct HostLiveness {
  std::uint64_t lookups = 0;  // counted for the GIF service's hosts only
  std::optional<std::chrono::steady_clock::time_point> last_success;
};

struct MediaLiveness {
  std::mutex mutex;  // held only for the counting and the decision, never across a wait
  std::optional<std::chrono::steady_clock::time_point> last_rebuild;
  std::map<std::string, HostLiveness, std::less<>> hosts;  // entries are never removed
  std::uint64_t connections = 0;                           // connection attempts of the media client
  std::uint64_t gif_lookups = 0;                           // name lookups of GIF service hosts
  std::uint64_t generation = 0;                            // rebuild decisions taken
  bool rebuild_ready = true;                               // a rebuild may be decided without waiting 120 s
};

// The public GIF service's seven host names, compared byte for byte.
bool is_gif_host(std::string_view host);

// The media client's counting steps: a name lookup of `host` is about to start, and a
// connection attempt is about to start.
void count_media_lookup(MediaLiveness& liveness, std::string_view host);
void count_connection(MediaLiveness& liveness);
// Hooks that feed both into `liveness`, for the media HTTP client's settings.
net::ClientHooks media_client_hooks(std::shared_ptr<MediaLiveness> liveness);

// What a media request knew when it was sent, for the decision after a stalled start.
struct LivenessProbe {
  std::string host;
  std::chrono::steady_clock::time_point started;
  std::uint64_t lookups_at_start = 0;  // the host's lookups
  std::uint64_t gap_at_start = 0;      // connections - gif_lookups, floored at 0
  std::uint64_t generation_at_start = 0;
  std::shared_ptr<const ClientContext> client;  // whose media client sends the request
  std::shared_ptr<std::atomic<bool>> redirected;
};

// Made when an answer head arrives; every body piece that arrives records a success.
struct LivenessMarker {
  std::string host;  // of the answer's final address
  std::shared_ptr<MediaLiveness> liveness;
  std::uint64_t generation = 0;  // the probe's
};

LivenessProbe start_liveness_probe(MediaLiveness& liveness, std::string host,
                                   std::shared_ptr<const ClientContext> client);
// Marks `host` alive at once and returns the marker for the body that follows.
LivenessMarker liveness_marker(std::shared_ptr<MediaLiveness> liveness, const LivenessProbe& probe, std::string host);
// Records a success for the marker's host; one by a request of the current generation
// allows the next rebuild at once.
void mark_host_alive(const LivenessMarker& marker);
// True (and recorded) when the media client is to be rebuilt now: no success from the
// host since the probe, no lookup of its own, no redirect, no connection beyond the
// GIF hosts' own lookups, the same client still current, and either a success on the
// latest client or 120 s since the last rebuild.
bool should_rebuild_media_client(MediaLiveness& liveness, const LivenessProbe& probe,
                                 const std::shared_ptr<const ClientContext>& current,
                                 std::chrono::steady_clock::time_point now);

}  // namespace qarvo::api_client
