/*
 * Keeps the evidence for deciding whether a media request that got no answer head in time
 * justifies replacing the media HTTP client. Client hooks count GIF host lookups and new
 * connections, while markers record when a host last delivered something. A probe snapshots those
 * counters before a request, and after a timeout should_rebuild_media_client compares the snapshot
 * with the current state. All of this lives in one MediaLiveness, whose counters, host entries and
 * generation are accessed under its mutex.
 */
#include "api_client/media/media_liveness.hpp"

#include <array>

namespace qarvo::api_client {

namespace {

using namespace std::chrono_literals;

constexpr std::array<std::string_view, 7> kGifHosts = {
    "api.giphy.com",    "media.giphy.com",  "media0.giphy.com", "media1.giphy.com",
    "media2.giphy.com", "media3.giphy.com", "media4.giphy.com",
};

// Connections not explained by a GIF host's own lookup: a new connection to a host
// outside the GIF service moves it, one to a GIF host after its lookup does not.
std::uint64_t connection_gap(const MediaLiveness& liveness) {
  // Clamped at zero because the counters are unsigned and a lookup is counted before its
  // connection, if one follows. With 3 connections and 2 lookups the gap is 1; with 2 and 3 it is
  // 0, not a huge wrapped value.
  return liveness.connections > liveness.gif_lookups ? liveness.connections - liveness.gif_lookups : 0;
}

// Takes no lock itself: the caller must hold the mutex while using the returned reference.
HostLiveness& entry(MediaLiveness& liveness, std::string_view host) {
  auto it = liveness.hosts.find(host);
  if (it == liveness.hosts.end()) it = liveness.hosts.emplace(std::string(host), HostLiveness{}).first;
  return it->second;
}

void record_success(MediaLiveness& liveness, std::string_view host, std::uint64_t generation) {
  std::lock_guard lock(liveness.mutex);
  entry(liveness, host).last_success = std::chrono::steady_clock::now();
  // A late success from a client already replaced carries an older generation, so it refreshes the
  // host's time but does not permit another rebuild.
  if (generation == liveness.generation) liveness.rebuild_ready = true;
}

}  // namespace

bool is_gif_host(std::string_view host) {
  for (auto h : kGifHosts)
    if (h == host) return true;
  return false;
}

void count_media_lookup(MediaLiveness& liveness, std::string_view host) {
  if (!is_gif_host(host)) return;
  std::lock_guard lock(liveness.mutex);
  ++entry(liveness, host).lookups;
  ++liveness.gif_lookups;
}

void count_connection(MediaLiveness& liveness) {
  std::lock_guard lock(liveness.mutex);
  ++liveness.connections;
}

net::ClientHooks media_client_hooks(std::shared_ptr<MediaLiveness> liveness) {
  net::ClientHooks hooks;
  hooks.on_lookup = [liveness](std::string_view host) { count_media_lookup(*liveness, host); };
  hooks.on_connect = [liveness](std::string_view) { count_connection(*liveness); };
  return hooks;
}

LivenessProbe start_liveness_probe(MediaLiveness& liveness, std::string host,
                                   std::shared_ptr<const ClientContext> client) {
  std::lock_guard lock(liveness.mutex);
  auto it = liveness.hosts.find(host);
  const std::uint64_t lookups = it == liveness.hosts.end() ? 0 : it->second.lookups;
  return LivenessProbe{std::move(host),
                       std::chrono::steady_clock::now(),
                       lookups,
                       connection_gap(liveness),
                       liveness.generation,
                       std::move(client),
                       std::make_shared<std::atomic<bool>>(false)};
}

LivenessMarker liveness_marker(std::shared_ptr<MediaLiveness> liveness, const LivenessProbe& probe, std::string host) {
  LivenessMarker marker{std::move(host), std::move(liveness), probe.generation_at_start};
  // Creating the marker already counts as a success, since an answer head has arrived.
  mark_host_alive(marker);
  return marker;
}

void mark_host_alive(const LivenessMarker& marker) {
  if (marker.liveness) record_success(*marker.liveness, marker.host, marker.generation);
}

bool should_rebuild_media_client(MediaLiveness& liveness, const LivenessProbe& probe,
                                 const std::shared_ptr<const ClientContext>& current,
                                 std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(liveness.mutex);
  auto it = liveness.hosts.find(probe.host);
  // Inclusive, so a success on the same clock tick as the start still counts.
  const bool success_since_start =
      it != liveness.hosts.end() && it->second.last_success && *it->second.last_success >= probe.started;
  const std::uint64_t lookups_now = it == liveness.hosts.end() ? 0 : it->second.lookups;
  // Any sign that the client could still look up, redirect or connect during the request argues
  // against replacing it.
  const bool new_connection = lookups_now != probe.lookups_at_start || probe.redirected->load() ||
                              connection_gap(liveness) > probe.gap_at_start;
  const bool same_client = current == probe.client;
  const bool permitted = liveness.rebuild_ready || (liveness.last_rebuild && now - *liveness.last_rebuild >= 120s);
  if (success_since_start || new_connection || !same_client || !permitted) return false;
  // The permit is spent before the caller builds the client, so even after a failed build the next
  // rebuild needs a current-generation success or 120 seconds.
  liveness.rebuild_ready = false;
  liveness.last_rebuild = now;
  ++liveness.generation;
  return true;
}

}  // namespace qarvo::api_client
