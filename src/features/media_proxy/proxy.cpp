/*
 * Answers media requests: `route` refuses what it will not serve, sends a local file to a blocking
 * job and a remote address to the image or video path. An image is looked up in memory, on disk
 * and among the stream-only marks, and what remains is fetched under a per-key lock whose waiters
 * repeat those lookups. An upstream image fetch holds one of the shared permits until its body is
 * in. Disk jobs share the disk slot and check it again under its lock, because it may have changed
 * since they were queued. A purge empties the same state step by step, while requests may still be
 * running.
 */
#include "src/features/media_proxy/proxy.hpp"

#include "platform/owned_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qarvo::app::media_proxy {

namespace fs = std::filesystem;

// The clock is picked from `options_`, not from the parameter, which has been moved from by then.
// This relies on `options_` being declared before `clock_` in the class.
MediaProxy::MediaProxy(MediaProxyOptions options)
    : options_(std::move(options)), clock_(options_.clock ? options_.clock : &rt::system_clock()) {
  // The member's default covers options that leave the logger out; this covers an empty function
  // passed in. Later code calls the logger without checking it.
  if (!options_.log) options_.log = log_to_stderr;
}

// The answer holds only for the moment of the call, since the lock is released on return. It
// spares callers a pointless job, and the jobs themselves look at the slot again.
bool MediaProxy::has_disk_cache() {
  std::lock_guard lock(disk->mu);
  return !disk->poisoned && disk->cache.has_value();
}

void MediaProxy::open_disk_cache(DiskCache cache) {
  std::lock_guard lock(disk->mu);
  disk->cache = std::move(cache);
}

// ---------------------------------------------------------------- errors

std::string strip_url_from_error(std::string_view text) {
  constexpr std::string_view marker = " for url (";
  // With text "timed out for url (abc): retry", the marker is found after "timed out" and the
  // result is "timed out: retry".
  auto at = text.find(marker);
  if (at == std::string_view::npos) return std::string(text);
  auto close = text.find(')', at + marker.size());
  // Without a closing parenthesis the end of the address is unknown, so everything from the marker
  // on is dropped rather than leaving part of it in the text.
  if (close == std::string_view::npos) return std::string(text.substr(0, at));
  return std::string(text.substr(0, at)) + std::string(text.substr(close + 1));
}

std::string media_error_text(const MediaFetchError& error) {
  if (std::holds_alternative<NoClient>(error)) return "no client";
  if (std::holds_alternative<TooLarge>(error))
    return "media body exceeds " + std::to_string(kImageFetchLimit) + " bytes";
  // The two other alternatives have returned by now, so this `get` cannot throw.
  return strip_url_from_error(api_client::api_error_display(std::get<api_client::ApiError>(error)));
}

namespace {

bool is_kind_invalid_request(const MediaFetchError& e) {
  auto* api = std::get_if<api_client::ApiError>(&e);
  return api && std::holds_alternative<api_client::api_error::InvalidRequest>(api->value);
}
bool is_kind_timeout(const MediaFetchError& e) {
  auto* api = std::get_if<api_client::ApiError>(&e);
  return api && std::holds_alternative<api_client::api_error::Timeout>(api->value);
}

std::uint64_t unix_now(const rt::Clock& clock) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // time; it becomes 0 instead.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Turns a fetch error into the record kept for the failure list. The kind starts as `transport`,
// which stays for client errors that no branch below names, and a phase is set for timeouts alone.
MediaFailure failure_of(const MediaFetchError& error, std::string_view url, const rt::Clock& clock) {
  static constexpr std::string_view kPhases[] = {"sending", "headers", "receiving", "unfinished"};
  FailureKind kind = FailureKind::transport;
  std::optional<std::string> phase;
  if (std::holds_alternative<NoClient>(error)) kind = FailureKind::not_ready;
  else if (std::holds_alternative<TooLarge>(error)) kind = FailureKind::too_large;
  else {
    const auto& api = std::get<api_client::ApiError>(error).value;
    if (std::holds_alternative<api_client::api_error::Connect>(api)) kind = FailureKind::connect;
    else if (std::holds_alternative<api_client::api_error::InvalidRequest>(api)) kind = FailureKind::refused;
    else if (auto* t = std::get_if<api_client::api_error::Timeout>(&api)) {
      kind = FailureKind::timeout;
      // The mask keeps the index within the four names whatever value the enum holds.
      phase = std::string(kPhases[static_cast<std::size_t>(t->kind) & 3]);
    }
  }
  auto record = media_failure_record(kind, url, unix_now(clock));
  record.phase = std::move(phase);
  return record;
}

// ---------------------------------------------------------------- upstream fetches

struct Admitted {
  FetchPermit permit;
  std::shared_ptr<MediaClient> client;
};

// A permit first (in arrival order), then the current client; without a client the
// permit goes back at once.
rt::Task<codec::Result<Admitted, MediaFetchError>> acquire_media_fetch(MediaProxy& proxy) {
  // The permit is stored together with a shared reference to its semaphore, so it can be given
  // back even if the proxy is gone by then. `FetchPermit` declares the semaphore first, so the
  // permit is destroyed before it.
  auto semaphore = proxy.fetch_permits;
  auto permit = co_await semaphore->acquire(1);
  // The client is asked for after the wait, not before it: the wait can be long, and a client
  // replaced meanwhile must not be used for this fetch.
  auto client = proxy.options().clients ? proxy.options().clients() : nullptr;
  if (!client) co_return codec::fail(MediaFetchError(NoClient{}));
  co_return Admitted{FetchPermit{std::move(semaphore), std::move(permit)}, std::move(client)};
}

rt::Task<codec::Result<FetchedMedia, MediaFetchError>> fetch_upstream(MediaProxy& proxy, std::string url,
                                                                      std::optional<std::string> range,
                                                                      MediaKind kind) {
  // `admitted` lives until this coroutine ends, so the permit is held while the whole body is
  // received and is given back on each return path.
  auto admitted = co_await acquire_media_fetch(proxy);
  if (!admitted) co_return codec::fail(admitted.take_error());
  auto op = admitted->client->fetch(std::move(url), std::move(range), kind, kImageFetchLimit);
  auto fetched = co_await std::move(op);
  if (!fetched) {
    auto error = fetched.take_error();
    // The client's own size error becomes `TooLarge`, the alternative `find_image` checks to
    // switch an image to relaying. Left as an `ApiError` it would be recorded as an ordinary
    // failure.
    if (std::holds_alternative<api_client::api_error::MediaTooLarge>(error.value))
      co_return codec::fail(MediaFetchError(TooLarge{}));
    co_return codec::fail(MediaFetchError(std::move(error)));
  }
  co_return std::move(fetched).value();
}

// The upstream's own answer, its body handed on as it came.
MediaAnswer relay_upstream_answer(FetchedMedia fetched, bool head) {
  // Redirects and statuses outside 100 to 599 are not passed on: a 304 becomes 502, while a 404
  // keeps its status and body.
  if (fetched.status < 100 || fetched.status > 599 || (fetched.status >= 300 && fetched.status <= 399))
    return media_status_response(502);
  auto body = slice_of(std::make_shared<const std::string>(std::move(fetched.body)));
  auto answer = full_answer(fetched.content_type, std::move(body), fetched.status, head, true);
  // These values come from the upstream, so each is checked before it is copied into a header. One
  // that fails the check is left out and the rest of the answer still goes.
  if (fetched.content_range && is_valid_header_value(*fetched.content_range))
    answer.headers.emplace_back("content-range", *fetched.content_range);
  if (fetched.accept_ranges && is_valid_header_value(*fetched.accept_ranges))
    answer.headers.emplace_back("accept-ranges", *fetched.accept_ranges);
  return answer;
}

// Maps a fetch error to a status: 503 without a client, 400 for an invalid request, 504 for a
// timeout and 502 for the rest, a body over the limit included. The first two return before the
// log line, and the line names the host rather than the full address.
Answer fetch_failure_response(MediaProxy& proxy, const MediaFetchError& error, const RemoteMedia& media) {
  if (std::holds_alternative<NoClient>(error)) return media_status_response(503);
  if (is_kind_invalid_request(error)) return media_status_response(400);
  proxy.options().log("[media] fetch failed for " + media.host + ": " + media_error_text(error));
  return media_status_response(is_kind_timeout(error) ? 504 : 502);
}

// An image relayed as the upstream answers it, one window at most, never kept.
rt::Task<MediaAnswer> relay_image(MediaProxy& proxy, const RemoteMedia& media, const RangeAsk& range, bool head) {
  // The range goes upstream as the request gave it, and the image size limit applies to what comes
  // back. A request whose answer is still over that limit ends as 502 here.
  auto fetched = co_await fetch_upstream(proxy, media.url, range.upstream, MediaKind::image);
  if (!fetched) co_return fetch_failure_response(proxy, fetched.error(), media);
  co_return relay_upstream_answer(std::move(*fetched), head);
}

// ---------------------------------------------------------------- caches

rt::Task<std::optional<MediaBody>> cached_media(std::shared_ptr<MediaProxy> proxy, MediaEnv env, std::string key) {
  {
    // The lock is released before the disk is read, so a slow disk does not hold up requests that
    // memory can answer.
    auto guard = co_await proxy->memory_mu.lock();
    if (auto hit = proxy->memory.get(key)) co_return hit;
  }
  if (!proxy->has_disk_cache()) co_return std::nullopt;
  auto slot = proxy->disk;
  // The job holds the slot itself, which keeps the disk state alive while the job is queued.
  auto read = [slot, key]() -> std::optional<MediaBody> {
    std::lock_guard lock(slot->mu);
    // Checked again here because the cache may have been poisoned between the call to
    // `has_disk_cache` and the start of this job.
    if (slot->poisoned || !slot->cache) return std::nullopt;
    return media_cache_read(*slot->cache, key);
  };
  std::optional<MediaBody> found;
  try {
    found = co_await rt::spawn_blocking(env.blocking, std::move(read));
  } catch (...) {
    // A disk read that throws counts as a miss, so the caller goes on to fetch the image.
    found.reset();
  }
  if (!found) co_return std::nullopt;
  {
    auto guard = co_await proxy->memory_mu.lock();
    // A disk hit is copied up into memory, so the next request for this key can skip the disk.
    proxy->memory.put(key, *found);
  }
  co_return found;
}

// Queues the write and returns without waiting, so the answer is not delayed by the disk. The job
// carries its own copies of the key, the value and the logger because it can outlive the request.
void persist_media(const std::shared_ptr<MediaProxy>& proxy, const MediaEnv& env, const std::string& key,
                   const MediaBody& value) {
  if (!is_disk_worthy(value) || !proxy->has_disk_cache()) return;
  auto job = [slot = proxy->disk, key, value, log = proxy->options().log] {
    std::lock_guard lock(slot->mu);
    if (slot->poisoned || !slot->cache) return;
    try {
      write_disk_cache_entry(*slot->cache, key, value, log);
    } catch (...) {
      // After a write that threw, the state of the cache is unknown, so the slot is marked and the
      // reads, writes and purges here pass it by. The lock was taken outside the `try` and is
      // still held at this point.
      slot->poisoned = true;
    }
  };
  rt::post_blocking(env.blocking, std::move(job));
}

rt::Task<bool> is_stream_only(MediaProxy& proxy, const std::string& key) {
  auto guard = co_await proxy.stream_only_mu.lock();
  co_return proxy.stream_only.contains(key);
}

rt::Task<rt::AsyncMutex::Guard> join_media_flight(MediaProxy& proxy, const std::string& key,
                                                  std::shared_ptr<rt::AsyncMutex>& lock_out) {
  {
    auto guard = co_await proxy.flights_mu.lock();
    // A count of 1 means the map alone refers to the lock, so nobody holds it or waits for it.
    // References are handed out under `flights_mu`, so the count cannot rise during this sweep.
    std::erase_if(proxy.flights, [](const auto& entry) { return entry.second.use_count() == 1; });
    auto& slot = proxy.flights[key];
    if (!slot) slot = std::make_shared<rt::AsyncMutex>();
    // The copy is made before `flights_mu` is released; without it another request's sweep could
    // erase the entry while this one is about to wait on it.
    lock_out = slot;
  }
  // The wait happens outside `flights_mu`, so a long fetch of one key does not stop requests for
  // other keys.
  co_return co_await lock_out->lock();
}

rt::Task<void> record_failure(MediaProxy& proxy, const std::string& key, MediaFailure failure) {
  auto guard = co_await proxy.failures_mu.lock();
  proxy.failures.record(key, std::move(failure));
}

// An image that goes past the caches: every request is relayed as it asks.
struct StreamOnly {};
// What became of an image: its body (from a cache, or the one fetch all who asked at once
// share), none to keep, the upstream's own answer to relay, or why there is none.
using ImageOutcome = std::variant<MediaBody, StreamOnly, FetchedMedia, MediaFetchError>;

// Finds out what to answer an image request with. The caches and the stream-only mark are checked
// once without the flight, so known images need no queueing, and once more after joining it.
rt::Task<ImageOutcome> find_image(std::shared_ptr<MediaProxy> proxy, MediaEnv env, const RemoteMedia& media) {
  const auto& key = media.key;
  if (auto hit = co_await cached_media(proxy, env, key)) co_return std::move(*hit);
  if (co_await is_stream_only(*proxy, key)) co_return StreamOnly{};

  // The flight's lock is held to the end: those waiting behind it find the body cached.
  std::shared_ptr<rt::AsyncMutex> flight;
  // `flight` is declared before `guard` and so destroyed after it: the mutex must outlive the
  // guard that unlocks it.
  auto guard = co_await join_media_flight(*proxy, key, flight);
  if (auto hit = co_await cached_media(proxy, env, key)) co_return std::move(*hit);
  // The request ahead in the flight may have found the image too large and marked it. Without this
  // second look each waiter would repeat the oversized fetch.
  if (co_await is_stream_only(*proxy, key)) co_return StreamOnly{};

  // No range is sent even if the request had one, because the caches keep whole bodies;
  // `serve_image` cuts the asked part out afterwards.
  auto fetched = co_await fetch_upstream(*proxy, media.url, std::nullopt, MediaKind::image);
  // Nothing but a 200 is kept. Any other status, a 206 included, is recorded as a failure below
  // and relayed.
  if (fetched && fetched->status == 200) {
    MediaBody body{std::move(fetched->content_type), std::make_shared<const std::string>(std::move(fetched->body))};
    {
      auto memory = co_await proxy->memory_mu.lock();
      // The body enters memory while the flight's lock is still held, so the next waiter finds it
      // on its second lookup. The disk write may come later.
      proxy->memory.put(key, body);
    }
    persist_media(proxy, env, key, body);
    {
      auto failures = co_await proxy->failures_mu.lock();
      // A success removes the key's earlier failure, so `media_failure_of` stops reporting it.
      proxy->failures.remove(key);
    }
    co_return std::move(body);
  }
  if (fetched) {
    auto record = media_failure_record(FailureKind::status, media.url, unix_now(proxy->clock()));
    record.status = fetched->status;
    co_await record_failure(*proxy, key, std::move(record));
    co_return std::move(fetched).value();
  }
  auto error = fetched.take_error();
  if (std::holds_alternative<TooLarge>(error)) {
    // A body over the limit is not recorded as a failure. With the limit of 16,777,216 bytes, an
    // image of 20,000,000 gets a mark here, and from then on requests for it are relayed with
    // their own ranges.
    proxy->options().log("[media] " + media.host + " falls back to windowed: " + media_error_text(error));
    auto marks = co_await proxy->stream_only_mu.lock();
    proxy->stream_only.insert(key);
    co_return StreamOnly{};
  }
  co_await record_failure(*proxy, key, failure_of(error, media.url, proxy->clock()));
  // A failure leaves neither a body nor a mark behind, so the next request waiting in the flight
  // makes its own attempt.
  co_return std::move(error);
}

rt::Task<MediaAnswer> serve_image(std::shared_ptr<MediaProxy> proxy, MediaEnv env, RemoteMedia media, RangeAsk range,
                                  bool head) {
  auto outcome = co_await find_image(proxy, env, media);
  if (auto* body = std::get_if<MediaBody>(&outcome))
    co_return range_answer(*body, range.parsed, head, !media.long_cache);
  // The flight's lock and the first permit were released when `find_image` returned, so several
  // relays of one key can run side by side, each with a permit of its own.
  if (std::holds_alternative<StreamOnly>(outcome)) co_return co_await relay_image(*proxy, media, range, head);
  if (auto* fetched = std::get_if<FetchedMedia>(&outcome)) co_return relay_upstream_answer(std::move(*fetched), head);
  co_return fetch_failure_response(*proxy, std::get<MediaFetchError>(outcome), media);
}

// ---------------------------------------------------------------- local files

// Opens <data>/<dir>/<name> without following a link at either level, and only when it
// is a regular file: a link planted in a media folder never reaches another file.
codec::Result<int, int> open_media_file(const fs::path& data, const LocalTarget& target) {
  int dir = ::open((data / target.dir).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return codec::fail(errno);
  // Opening relative to the folder's descriptor ties the name to the folder just checked, even if
  // its path is replaced in between.
  int fd = ::openat(dir, target.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // `close` may overwrite `errno`, so the value from `openat` is saved first.
  int err = errno;
  ::close(dir);
  if (fd < 0) return codec::fail(err);
  struct stat st {};
  // The type is taken from the open descriptor, not from the path, so it describes the very file
  // that will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return codec::fail(EINVAL);
  }
  return fd;
}

// The file's bytes are read once, into the buffer the answer then carries.
MediaAnswer read_local_media(const fs::path& data, const LocalTarget& target, const ByteRange& range, bool head) {
  auto opened = open_media_file(data, target);
  if (!opened) {
    const int err = opened.error();
    // A missing file or folder is 404. Other errors are 500, including the `EINVAL` reported for
    // something that is not a regular file.
    return media_status_response(err == ENOENT || err == ENOTDIR ? 404 : 500);
  }
  platform::OwnedFd file{*opened};
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return media_status_response(500);
  const auto total = static_cast<std::uint64_t>(st.st_size);
  const auto type = target.mime.value_or(std::string(kDefaultContentType));
  // A HEAD reads no bytes and reports the size of the whole file with status 200, whatever range
  // it asked for.
  if (head) {
    Answer a;
    a.status = 200;
    a.headers = {{"content-type", type},
                 {"content-length", std::to_string(total)},
                 {"accept-ranges", "bytes"},
                 {"cache-control", "no-store"}};
    return a;
  }
  // `pread` may return fewer bytes than asked, so the loop goes on from `done` until `count` is
  // reached, and a call interrupted by a signal is repeated. A count of 0 succeeds without
  // reading.
  auto read_exact = [&](std::uint64_t offset, std::uint64_t count, std::string& out) {
    out.resize(count);
    std::uint64_t done = 0;
    while (done < count) {
      auto n = ::pread(file.fd, out.data() + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // an error, or the file shrank under us
      done += static_cast<std::uint64_t>(n);
    }
    return true;
  };
  if (!target.windowed) {
    std::string bytes;
    if (!read_exact(0, total, bytes)) return media_status_response(500);
    MediaBody body{target.mime, std::make_shared<const std::string>(std::move(bytes))};
    // `head` is passed as false because HEAD requests have already returned above.
    return range_answer(body, range, false, true);
  }
  // Without a range these values stand, so the answer is a window from the start of the file, cut
  // by `kWindowLimit` below.
  std::uint64_t first = 0, wanted = UINT64_MAX;
  if (auto* f = std::get_if<range::From>(&range)) first = f->start;
  else if (auto* ft = std::get_if<range::FromTo>(&range)) {
    // The end is inclusive: 100 to 199 gives 199 - 100 + 1 = 100 bytes.
    first = ft->start;
    // Saturating: a range that ends at the largest position is a window from its start.
    wanted = ft->end - ft->start == UINT64_MAX ? UINT64_MAX : ft->end - ft->start + 1;
  } else if (auto* s = std::get_if<range::Suffix>(&range)) {
    // For a file of 1000 bytes, a suffix of 300 starts at 700 and wants 300, and a suffix of 5000
    // starts at 0 and wants 1000. The comparison also keeps the subtraction from wrapping.
    first = s->length >= total ? 0 : total - s->length;
    wanted = std::min(s->length, total);
  }
  // Covers an empty file as well, where `first` and `total` are both 0. Past this check `total -
  // first` is at least 1 and cannot wrap.
  if (first >= total || wanted == 0) return window_not_satisfiable(total);
  const auto count = std::min({wanted, total - first, kWindowLimit});
  std::string bytes;
  if (!read_exact(first, count, bytes)) return media_status_response(500);
  MediaWindow window{total, first, {slice_of(std::make_shared<const std::string>(std::move(bytes)))}, target.mime};
  return window_answer(std::move(window), false);
}

}  // namespace

rt::Task<MediaAnswer> serve_local_media(std::shared_ptr<MediaProxy> proxy, MediaEnv env, LocalTarget target,
                                        RangeAsk range, bool head) {
  // A missing `app_data` function is treated like one that reports an error, and both give 400.
  auto data = proxy->options().app_data ? proxy->options().app_data() : codec::Result<fs::path>(codec::fail("none"));
  if (!data) co_return media_status_response(400);
  // The file is opened and read on the blocking pool, so a slow disk does not occupy the executor
  // that runs the request tasks.
  auto job = [data = *data, target = std::move(target), range = std::move(range.parsed), head] {
    return read_local_media(data, target, range, head);
  };
  try {
    co_return co_await rt::spawn_blocking(env.blocking, std::move(job));
  } catch (...) {
  }
  co_return media_status_response(500);
}

// Defined in sessions.cpp and declared here because the shared header does not list it. It must
// stay outside the unnamed namespace, and both signatures must match.
rt::Task<MediaAnswer> serve_video(std::shared_ptr<MediaProxy> proxy, MediaEnv env, RemoteMedia media, RangeAsk range,
                                  bool head);

rt::Task<MediaAnswer> serve_remote_media(std::shared_ptr<MediaProxy> proxy, MediaEnv env, RemoteMedia media,
                                         RangeAsk range, bool head) {
  const bool video = media.video;
  if (video) co_return co_await serve_video(std::move(proxy), std::move(env), std::move(media), std::move(range), head);
  co_return co_await serve_image(std::move(proxy), std::move(env), std::move(media), std::move(range), head);
}

// ---------------------------------------------------------------- entry

namespace {

rt::Task<MediaAnswer> route(std::shared_ptr<MediaProxy> proxy, MediaEnv env, shell::SchemeRequest request) {
  // The caller is checked before anything of the request is parsed, so another webview gets 403
  // whatever it asks for.
  if (request.webview_label != "main") co_return media_status_response(403);
  if (request.method != "GET" && request.method != "HEAD") co_return media_status_response(405);
  auto read = read_media_request(request);
  if (!read) co_return media_status_response(400);
  if (auto* local = std::get_if<LocalTarget>(&read->address))
    co_return co_await serve_local_media(std::move(proxy), std::move(env), std::move(*local), std::move(read->range),
                                         read->head);
  co_return co_await serve_remote_media(std::move(proxy), std::move(env),
                                        std::get<RemoteMedia>(std::move(read->address)), std::move(read->range),
                                        read->head);
}

}  // namespace

rt::Task<MediaAnswer> serve_media(std::shared_ptr<MediaProxy> proxy, MediaEnv env, shell::SchemeRequest request) {
  MediaAnswer answer;
  try {
    // Exceptions from any path below end here and become a 500, so the task that answers the
    // scheme still has something to respond with.
    answer = co_await route(std::move(proxy), std::move(env), std::move(request));
  } catch (...) {
    answer = media_status_response(500);
  }
  // Set after the `try`, so refusals and the 500 carry the header too.
  set_header(answer, "content-security-policy", "sandbox");
  co_return answer;
}

rt::Task<Answer> serve_media_request(std::shared_ptr<MediaProxy> proxy, MediaEnv env, shell::SchemeRequest request) {
  co_return joined(co_await serve_media(std::move(proxy), std::move(env), std::move(request)));
}

namespace {
// Takes its arguments by value because the task is detached: the handler has returned long before
// a slow answer is ready.
rt::Task<void> answer_request(std::shared_ptr<MediaProxy> proxy, MediaEnv env, shell::SchemeRequest request,
                              shell::SchemeResponder responder) {
  auto answer = co_await serve_media_request(std::move(proxy), std::move(env), std::move(request));
  responder.respond(std::move(answer));
}
}  // namespace

shell::SchemeHandler media_scheme_handler(std::shared_ptr<MediaProxy> proxy) {
  return [proxy](shell::App& app, shell::SchemeRequest request, shell::SchemeResponder responder) {
    MediaEnv env{app.runtime().executor(), app.runtime().blocking_executor()};
    rt::spawn(env.executor, answer_request(proxy, env, std::move(request), std::move(responder)));
  };
}

// ---------------------------------------------------------------- purge, failures

rt::Task<void> purge_media_proxy(std::shared_ptr<MediaProxy> proxy, rt::Executor blocking) {
  // Sessions go first, so requests that arrive during the waits below start from fresh ones. Each
  // later step takes a single lock and releases it before the next, which avoids any lock order
  // between them.
  abort_media_sessions(*proxy);
  {
    auto guard = co_await proxy->memory_mu.lock();
    proxy->memory.clear();
  }
  if (proxy->has_disk_cache()) {
    auto job = [slot = proxy->disk] {
      std::lock_guard lock(slot->mu);
      if (!slot->poisoned && slot->cache) media_cache_clear(*slot->cache);
    };
    try {
      // An error while clearing the disk is swallowed so that the marks, failures and flights are
      // still emptied.
      co_await rt::spawn_blocking(blocking, std::move(job));
    } catch (...) {
    }
  }
  {
    auto guard = co_await proxy->stream_only_mu.lock();
    proxy->stream_only.clear();
  }
  {
    auto guard = co_await proxy->failures_mu.lock();
    proxy->failures.clear();
  }
  {
    auto guard = co_await proxy->flights_mu.lock();
    // This drops the map's references alone. A request inside a flight keeps its lock through its
    // own reference, while a later request for the same key gets a new one.
    proxy->flights.clear();
  }
}

rt::Task<nlohmann::ordered_json> media_failure_of(std::shared_ptr<MediaProxy> proxy, std::string src) {
  auto path = proxied_path(src);
  if (!path) co_return nullptr;
  auto target = parse_remote_target(*path);
  if (!target) co_return nullptr;
  // The key must be derived as it was when the failure was recorded, from the target's address, or
  // the lookup would miss.
  auto key = media_cache_key(target->url);
  std::optional<MediaFailure> found;
  {
    auto guard = co_await proxy->failures_mu.lock();
    found = proxy->failures.find(key);
  }
  if (!found) co_return nullptr;
  co_return failure_json(*found);
}

}  // namespace qarvo::app::media_proxy
