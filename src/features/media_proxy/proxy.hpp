#pragma once
// The media proxy: the one state behind the `tzmedia` scheme, the request entry with
// its refusals, local files from the media folders, remote images (memory, disk, one
// whole-body fetch per key at a time) and remote videos in windowed sessions, and the
// purge that empties it all when the signed-in client is replaced.
//
// Locks: `memory`, `stream_only`, `failures` and `flights` are async locks that may be
// held across a wait by their owners; the disk slot and the session map are blocking
// locks never held across a wait. A video request never waits for a fetch permit while
// it holds its session's lock: with every permit held by other videos' readers, the
// waiters would hold exactly the sessions whose idle readers could be pruned.

#include "codec/result.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "shell/app.hpp"
#include "src/features/media_proxy/addresses.hpp"
#include "src/features/media_proxy/answers.hpp"
#include "src/features/media_proxy/caches.hpp"
#include "src/features/media_proxy/upstream.hpp"

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace qarvo::app::media_proxy {

using namespace std::chrono_literals;

inline constexpr std::size_t kFetchPermits = 20;
inline constexpr std::uint64_t kImageFetchLimit = 16'777'216;
inline constexpr std::uint64_t kReuseDistance = 1'048'576;
inline constexpr std::uint64_t kKeptBehind = 2'097'152;
inline constexpr std::size_t kReadersPerSession = 2;
inline constexpr std::size_t kSessionsBeforeEviction = 4;
inline constexpr auto kHeadDeadline = 45s;
inline constexpr auto kChunkStall = 1s;
inline constexpr auto kReaderIdle = 250ms;
inline constexpr auto kSessionIdle = 20s;

// The error of one upstream fetch: the client's own, no client, or a body over the limit.
struct NoClient {};
struct TooLarge {};
using MediaFetchError = std::variant<api_client::ApiError, NoClient, TooLarge>;
std::string media_error_text(const MediaFetchError& error);
// Drops the " for url (...)" part the HTTP client writes into its error texts.
std::string strip_url_from_error(std::string_view text);

// One of the proxy's fetch permits, owned: dropping it gives it back.
struct FetchPermit {
  std::shared_ptr<rt::Semaphore> semaphore;
  rt::Semaphore::Permit permit;
};

struct SessionReader {
  std::unique_ptr<UpstreamBody> body;  // null once the body ended or was closed
  std::uint64_t start = 0;
  std::uint64_t buffered = 0;
  std::deque<BodySlice> chunks;  // the body's pieces as they came, shared with the answers cut from them
  std::uint64_t skip = 0;
  rt::Clock::Instant last_used{};
  std::optional<FetchPermit> permit;
};

struct SessionState {
  std::optional<std::uint64_t> total;
  std::optional<std::string> content_type;
  std::vector<std::unique_ptr<SessionReader>> readers;
};

struct MediaSession {
  rt::AsyncMutex mu;
  SessionState state;  // only under `mu`
};

struct SessionEntry {
  std::shared_ptr<MediaSession> session;
  std::optional<rt::TaskHandle> reaper;
  rt::Clock::Instant last_used{};
};

struct MediaProxyOptions {
  ClientSource clients;
  // The application data folder the media folders live in, or why it is unknown.
  std::function<codec::Result<std::filesystem::path>()> app_data;
  rt::Clock* clock = nullptr;  // the system clock when null
  LogLine log = log_to_stderr;
};

class MediaProxy {
 public:
  explicit MediaProxy(MediaProxyOptions options);
  MediaProxy(const MediaProxy&) = delete;
  MediaProxy& operator=(const MediaProxy&) = delete;

  rt::Clock& clock() const { return *clock_; }
  const MediaProxyOptions& options() const { return options_; }
  bool has_disk_cache();
  // Installs the disk cache the setup step found (a cache already there is dropped).
  void open_disk_cache(DiskCache cache);

  std::shared_ptr<DiskSlot> disk = std::make_shared<DiskSlot>();
  std::shared_ptr<rt::Semaphore> fetch_permits = std::make_shared<rt::Semaphore>(kFetchPermits);
  rt::AsyncMutex memory_mu;
  MemoryCache memory;
  rt::AsyncMutex stream_only_mu;
  std::set<std::string> stream_only;
  rt::AsyncMutex failures_mu;
  FailureList failures;
  rt::AsyncMutex flights_mu;
  std::map<std::string, std::shared_ptr<rt::AsyncMutex>> flights;
  std::mutex sessions_mu;
  std::map<std::string, SessionEntry> sessions;

 private:
  MediaProxyOptions options_;
  rt::Clock* clock_;
};

// Where a request's work runs: its task's executor and the blocking pool.
struct MediaEnv {
  rt::Executor executor;
  rt::Executor blocking;
};

// Never fails: every outcome is an answer, and every answer says "sandbox". The body
// is handed on where it lies (the listener writes it from there).
rt::Task<MediaAnswer> serve_media(std::shared_ptr<MediaProxy> proxy, MediaEnv env, shell::SchemeRequest request);
// The same answer with its body joined into one vector, as the scheme takes it.
rt::Task<Answer> serve_media_request(std::shared_ptr<MediaProxy> proxy, MediaEnv env, shell::SchemeRequest request);
// The scheme handler: one detached task per request, which answers it exactly once.
shell::SchemeHandler media_scheme_handler(std::shared_ptr<MediaProxy> proxy);

// Sessions, memory, disk, stream-only marks, failures, flights: in that order.
rt::Task<void> purge_media_proxy(std::shared_ptr<MediaProxy> proxy, rt::Executor blocking);

// The newest failure of a proxied remote address, or null.
rt::Task<nlohmann::ordered_json> media_failure_of(std::shared_ptr<MediaProxy> proxy, std::string src);

// The parts the tests reach directly.
rt::Task<MediaAnswer> serve_local_media(std::shared_ptr<MediaProxy> proxy, MediaEnv env, LocalTarget target,
                                        RangeAsk range, bool head);
rt::Task<MediaAnswer> serve_remote_media(std::shared_ptr<MediaProxy> proxy, MediaEnv env, RemoteMedia media,
                                         RangeAsk range, bool head);
std::shared_ptr<MediaSession> media_session_for(MediaProxy& proxy, const std::string& key);
void prune_idle_session_readers(MediaProxy& proxy);
void abort_media_sessions(MediaProxy& proxy);

}  // namespace qarvo::app::media_proxy
