// Windowed video sessions: one per video, with at most two open upstream bodies that
// later requests reuse when they read at or a little beyond what a body has buffered.

#include "src/features/media_proxy/proxy.hpp"

#include <algorithm>
#include <limits>

namespace qarvo::app::media_proxy {

namespace {

using Instant = rt::Clock::Instant;
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// The test subtracts instead of adding, so it cannot itself wrap.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

// `op`'s value, or none when `limit` passes on `clock` first (the op is then cancelled).
template <class T>
rt::Task<std::optional<T>> within(rt::Clock& clock, rt::Clock::Duration limit, rt::Task<T> op) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto boxed = rt::boxed(std::move(op));
  auto sleeper = clock.sleep_for(limit);
  // Whichever side finishes first cancels the other. Index 0 is the operation's result, and the
  // other index means that the time ran out.
  auto result = co_await (std::move(boxed) || std::move(sleeper));
  if (result.index() == 0) co_return std::move(std::get<0>(result));
  co_return std::nullopt;
}

struct StatusOutcome {
  std::uint16_t status;
};
struct Failed {
  std::string text;
};
// Kept apart from `Failed` because a timeout is answered with 504 and a failure with 502.
struct TimedOut {
  std::string text;
};
// The read must open a body and holds no permit: the caller gets one without the lock.
struct NeedPermit {};
using ReadOutcome = std::variant<MediaWindow, StatusOutcome, Failed, TimedOut, NeedPermit>;

// `first` is the position of the body's first byte. It may lie before the offset asked for, and
// the reader then skips the difference.
struct Usable {
  std::uint64_t first;
  std::optional<std::uint64_t> total;
};

// Accepts digits alone: empty text, a sign, a space or the "*" of an unknown size gives none.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying whether `v * 10 + d` would pass the largest value, so an overlong
    // number is refused instead of wrapping to a small one.
    if (v > (kMax - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Decides whether an opened body can serve `offset`, and from which position its bytes start. A
// refusal carries either the status to answer with or a text for the log.
std::variant<Usable, StatusOutcome, Failed> check_answer(const UpstreamBody& body, std::uint64_t offset) {
  if (body.status == 200) {
    if (offset == 0) {
      std::optional<std::uint64_t> total;
      // A length of 0 is treated as unknown, so the session does not take 0 as the video's size.
      if (body.content_length && *body.content_length != 0) total = body.content_length;
      return Usable{0, total};
    }
    if (!body.content_length) return Failed{"unsized answer to a seek"};
    // The upstream ignored the range and sends the whole video. That still works: its bytes start
    // at 0 and the reader throws away those before `offset`.
    if (offset < *body.content_length) return Usable{0, body.content_length};
    return StatusOutcome{416};
  }
  if (body.status == 206) {
    if (!body.content_range || !body.content_range->starts_with("bytes ")) return StatusOutcome{502};
    std::string_view range = *body.content_range;
    auto dash = range.find('-');
    auto slash = range.find('/');
    // "bytes " takes six characters, so the first number starts at 6 and a dash before that is
    // malformed. In "bytes 100-199/1000" the dash is at 9, which gives 100 as start and 1000 as
    // total.
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash < 6) return StatusOutcome{502};
    auto a = decimal(range.substr(6, dash - 6));
    auto t = decimal(range.substr(slash + 1));
    // The body may begin before the offset but not after it, since the bytes between would be
    // missing.
    if (!a || !t || !(*a <= offset && offset < *t)) return StatusOutcome{502};
    return Usable{*a, *t};
  }
  // 200 and 206 were handled above. Other 2xx, 4xx and 5xx statuses pass through, and the rest,
  // redirects included, become 502.
  if ((body.status >= 200 && body.status <= 299) || (body.status >= 400 && body.status <= 599))
    return StatusOutcome{body.status};
  return StatusOutcome{502};
}

// Frees buffered pieces that end at least `kKeptBehind` bytes before `position`. At 3,000,000 the
// floor is 902,848: a piece ending at 900,000 goes, one ending at 910,000 stays whole. `start` and
// `buffered` move together, so the buffer's end does not change.
void trim_behind(SessionReader& reader, std::uint64_t position) {
  const std::uint64_t floor = position >= kKeptBehind ? position - kKeptBehind : 0;
  while (!reader.chunks.empty() && reader.start + reader.chunks.front().size <= floor) {
    reader.start += reader.chunks.front().size;
    reader.buffered -= reader.chunks.front().size;
    reader.chunks.pop_front();
  }
}

// Erasing a reader closes its body and gives its permit back. Pointers to erased readers become
// invalid.
void drop_idle_readers(SessionState& state, Instant now) {
  std::erase_if(state.readers, [now](const auto& r) { return now - r->last_used >= kReaderIdle; });
}

// Picks the reader whose buffer end is nearest to `offset`, or null when none can serve it. One
// that starts after the offset is passed over, because a body cannot be read backwards.
SessionReader* choose_reader(SessionState& state, std::uint64_t offset) {
  SessionReader* best = nullptr;
  std::uint64_t best_distance = kMax;
  for (auto& r : state.readers) {
    const auto end = r->start + r->buffered;
    if (r->start > offset) continue;
    // Buffered bytes can be served without a body, but going past them needs an open one. With the
    // buffer ending at 3,000,000, an offset of 3,500,000 reads on through the gap, while 4,100,000
    // is beyond the reuse distance of 1,048,576.
    if (!(offset < end || (r->body && offset <= saturating_add(end, kReuseDistance)))) continue;
    const auto distance = end > offset ? end - offset : offset - end;
    if (!best || distance < best_distance) {
      best = r.get();
      best_distance = distance;
    }
  }
  return best;
}

// Reads one window and must be called with the session's lock held, as it changes `state` across
// waits. `permit` is moved into the reader when a body is opened and reset when opening fails; it
// stays with the caller if an existing reader serves the read. `deadline` limits the opening, not
// the reading of pieces.
rt::Task<ReadOutcome> media_session_read(std::shared_ptr<MediaProxy> proxy, SessionState& state, const std::string& url,
                                         std::uint64_t offset, std::uint64_t length, std::optional<FetchPermit>& permit,
                                         Instant deadline) {
  auto& clock = proxy->clock();
  if (state.total && offset >= *state.total) co_return StatusOutcome{416};
  SessionReader* reader = choose_reader(state, offset);
  if (!reader) {
    // Done before asking for a permit, so the permits of this session's idle readers are already
    // free when the caller starts to wait for one.
    drop_idle_readers(state, clock.now());
    if (!permit) co_return NeedPermit{};
    auto client = proxy->options().clients ? proxy->options().clients() : nullptr;
    if (!client) {
      permit.reset();
      co_return StatusOutcome{503};
    }
    std::optional<std::string> range;
    // The range is left open at the end, so the same body can serve the requests that follow this
    // window.
    if (offset > 0) range = "bytes=" + std::to_string(offset) + "-";
    const auto left = deadline > clock.now() ? deadline - clock.now() : rt::Clock::Duration::zero();
    auto open = client->open(url, std::move(range), MediaKind::video);
    auto opened = co_await within(clock, left, std::move(open));
    // Two layers: an empty optional means the time ran out, and a filled one may still hold the
    // client's error.
    if (!opened) {
      permit.reset();
      co_return TimedOut{"no headers within 45s"};
    }
    if (!*opened) {
      permit.reset();
      MediaFetchError error(opened->take_error());
      const auto& api = std::get<api_client::ApiError>(error).value;
      if (std::holds_alternative<api_client::api_error::InvalidRequest>(api)) co_return StatusOutcome{400};
      if (std::holds_alternative<api_client::api_error::Timeout>(api)) co_return TimedOut{media_error_text(error)};
      co_return Failed{media_error_text(error)};
    }
    auto body = std::move(*opened).value();
    auto checked = check_answer(*body, offset);
    if (auto* s = std::get_if<StatusOutcome>(&checked)) {
      permit.reset();
      co_return *s;
    }
    if (auto* f = std::get_if<Failed>(&checked)) {
      permit.reset();
      co_return *f;
    }
    auto usable = std::get<Usable>(checked);
    if (usable.total) state.total = usable.total;
    if (body->content_type) state.content_type = body->content_type;
    auto fresh = std::make_unique<SessionReader>();
    fresh->body = std::move(body);
    fresh->start = offset;
    // If the offset is 5000 and the upstream starts at 4096, 904 bytes are skipped. `start` is
    // already the offset, so skipped bytes are never counted as buffered.
    fresh->skip = offset - usable.first;
    fresh->last_used = clock.now();
    fresh->permit = std::move(permit);
    permit.reset();
    // Makes room by dropping the reader unused for longest. Its permit goes back with it.
    if (state.readers.size() >= kReadersPerSession) {
      auto oldest = std::min_element(state.readers.begin(), state.readers.end(),
                                     [](const auto& a, const auto& b) { return a->last_used < b->last_used; });
      state.readers.erase(oldest);
    }
    state.readers.push_back(std::move(fresh));
    reader = state.readers.back().get();
  }

  std::uint64_t target_end = saturating_add(offset, length);
  // Without this cap a request near the end would wait for bytes past the known size.
  if (state.total) target_end = std::min(target_end, *state.total);
  reader->last_used = clock.now();
  while (reader->start + reader->buffered < target_end && reader->body) {
    // The result has three layers, tested in turn below: no answer in time, an error from the
    // body, and an empty value for the end of the body.
    auto next = reader->body->next();
    auto piece = co_await within(clock, kChunkStall, std::move(next));
    if (!piece) {
      // A stalled read gives the session's other upstream bodies back, so a reader
      // waiting elsewhere for a permit can go on.
      for (auto& other : state.readers) {
        if (other.get() == reader) continue;
        // The body and permit go but the buffered pieces stay, so this reader can still answer
        // offsets inside its buffer.
        other->body.reset();
        other->permit.reset();
      }
      // This session is skipped there because the caller holds its lock, so `reader` stays valid.
      prune_idle_session_readers(*proxy);
      continue;
    }
    if (!*piece) {
      auto text = strip_url_from_error(api_client::api_error_display(piece->error()));
      // `reader` dangles after this, so the error text is taken first and the function returns at
      // once.
      std::erase_if(state.readers, [reader](const auto& r) { return r.get() == reader; });
      co_return Failed{std::move(text)};
    }
    if (!piece->value()) {
      // The end of the body is not an error: what was buffered is answered, and the missing body
      // stops later reads from running past it.
      reader->body.reset();
      break;
    }
    auto bytes = std::make_shared<const std::string>(std::move(*piece->value()));
    // The skip can span several pieces. With 904 to skip and pieces of 500 and 1000, the first is
    // dropped whole and the second loses 404 and keeps 596.
    const auto dropped = std::min<std::uint64_t>(reader->skip, bytes->size());
    reader->skip -= dropped;
    if (dropped < bytes->size()) {
      const auto kept = bytes->size() - dropped;
      reader->buffered += kept;
      reader->chunks.push_back(slice_of(std::move(bytes), dropped, kept));
    }
    // Trims by the offset, not by the buffer's end, so nothing this window needs is freed while a
    // long gap or window is being read.
    trim_behind(*reader, offset);
  }

  const auto end = std::min(reader->start + reader->buffered, target_end);
  // The body may have ended before reaching the offset, and the plain subtraction would then wrap.
  const auto n = end > offset ? end - offset : 0;
  // The window is the buffered pieces it spans, shared with the reader: nothing is copied.
  MediaWindow window{state.total, offset, {}, state.content_type};
  std::uint64_t position = reader->start;
  for (const auto& chunk : reader->chunks) {
    const auto chunk_end = position + chunk.size;
    // With pieces covering 0 to 100 and 100 to 300 and a window from 50 to 150, the first gives
    // its bytes 50 to 100 and the second its bytes 0 to 50.
    if (chunk_end > offset && position < end) {
      const auto from = std::max(position, offset) - position;
      const auto to = std::min(chunk_end, end) - position;
      window.body.push_back(slice_of(chunk, from, to - from));
    }
    position = chunk_end;
    if (position >= end) break;
  }
  // Trimming after the window is built does not harm it, because its slices share ownership of the
  // bytes.
  trim_behind(*reader, target_end);
  if (n == 0) co_return StatusOutcome{416};
  co_return window;
}

// Removes a session that stayed unused for `kSessionIdle`. It holds its own key and proxy
// reference because it runs detached from the request that started it.
rt::Task<void> session_reaper(std::shared_ptr<MediaProxy> proxy, std::string key) {
  co_await proxy->clock().sleep_for(kSessionIdle);
  std::optional<SessionEntry> gone;
  {
    std::lock_guard lock(proxy->sessions_mu);
    auto it = proxy->sessions.find(key);
    // A count of 1 means that no request is using the session. The time is checked as well, since
    // a request may have come and gone during the sleep.
    if (it != proxy->sessions.end() && it->second.session.use_count() == 1 &&
        proxy->clock().now() - it->second.last_used >= kSessionIdle) {
      gone = std::move(it->second);
      proxy->sessions.erase(it);
    }
  }
  // Closing the bodies happens outside the map's lock.
  gone.reset();
}

// Restarts the idle countdown and aborts the previous reaper, leaving one timer per session. If
// the entry is gone, the new task is not stored and checks the map by itself when it wakes.
void rearm_reaper(const std::shared_ptr<MediaProxy>& proxy, const MediaEnv& env, const std::string& key) {
  auto task = rt::spawn(env.executor, session_reaper(proxy, key));
  std::lock_guard lock(proxy->sessions_mu);
  auto it = proxy->sessions.find(key);
  if (it == proxy->sessions.end()) return;
  auto previous = std::exchange(it->second.reaper, task);
  if (previous) previous->abort();
}

}  // namespace

// Returns the key's session or makes one. The returned reference also protects it: eviction and
// the reaper pass over sessions with a count above 1.
std::shared_ptr<MediaSession> media_session_for(MediaProxy& proxy, const std::string& key) {
  std::optional<SessionEntry> evicted;
  std::shared_ptr<MediaSession> session;
  {
    std::lock_guard lock(proxy.sessions_mu);
    const auto now = proxy.clock().now();
    if (auto it = proxy.sessions.find(key); it != proxy.sessions.end()) {
      it->second.last_used = now;
      return it->second.session;
    }
    if (proxy.sessions.size() >= kSessionsBeforeEviction) {
      auto oldest = proxy.sessions.end();
      for (auto it = proxy.sessions.begin(); it != proxy.sessions.end(); ++it) {
        // Sessions in use are never evicted, so the map can grow past `kSessionsBeforeEviction`
        // while all of them are busy.
        if (it->second.session.use_count() != 1) continue;
        if (oldest == proxy.sessions.end() || it->second.last_used < oldest->second.last_used) oldest = it;
      }
      if (oldest != proxy.sessions.end()) {
        if (oldest->second.reaper) oldest->second.reaper->abort();
        // Moved to a variable declared outside the lock's scope, so the evicted session's bodies
        // are closed after the map is unlocked.
        evicted = std::move(oldest->second);
        proxy.sessions.erase(oldest);
      }
    }
    session = std::make_shared<MediaSession>();
    proxy.sessions.emplace(key, SessionEntry{session, std::nullopt, now});
  }
  return session;
}

// Gives back the permits of idle readers across sessions. The sessions are copied out first, so
// the map's lock is not held while readers are destroyed.
void prune_idle_session_readers(MediaProxy& proxy) {
  std::vector<std::shared_ptr<MediaSession>> all;
  {
    std::lock_guard lock(proxy.sessions_mu);
    for (const auto& [key, entry] : proxy.sessions) all.push_back(entry.session);
  }
  const auto now = proxy.clock().now();
  for (const auto& session : all) {
    // Tries without waiting: a locked session is being read, perhaps by the caller itself, and
    // waiting for it could block forever.
    auto guard = session->mu.try_lock();
    if (!guard) continue;
    drop_idle_readers(session->state, now);
  }
}

void abort_media_sessions(MediaProxy& proxy) {
  std::map<std::string, SessionEntry> taken;
  {
    std::lock_guard lock(proxy.sessions_mu);
    // Swapping empties the map at once, and the old entries are destroyed after the lock is
    // released. A request still reading keeps its session through its own reference, but new
    // requests no longer find it.
    taken.swap(proxy.sessions);
    for (auto& [key, entry] : taken)
      if (entry.reaper) entry.reaper->abort();
  }
}

// Each pass takes the session's lock and tries to read. If a body must be opened without a permit,
// the lock is released, a permit is awaited and the next pass starts over with whatever state the
// session then has.
rt::Task<MediaAnswer> serve_video(std::shared_ptr<MediaProxy> proxy, MediaEnv env, RemoteMedia media, RangeAsk range,
                                  bool head) {
  const auto& key = media.key;
  const auto& url = media.url;
  const auto& parsed = range.parsed;
  auto session = media_session_for(*proxy, key);
  auto& clock = proxy->clock();
  std::optional<FetchPermit> permit;
  std::optional<Instant> deadline;
  std::optional<ReadOutcome> outcome;
  std::optional<std::uint64_t> total;
  bool probed = false;
  while (!outcome) {
    bool need_permit = false;
    {
      auto guard = co_await session->mu.lock();
      auto& state = session->state;
      // The fallback serves the first pass, which has no permit and so cannot open a body. By the
      // time a permit is held, `deadline` is set and covers both the wait and the opening.
      const auto limit = deadline.value_or(clock.now() + kHeadDeadline);
      if (std::holds_alternative<range::Suffix>(parsed) && !state.total && !probed) {
        // A suffix counts from the end, so the size must be known first: reading one byte at 0
        // lets the upstream state it. `probed` prevents a second try when the answer gave no size.
        auto probe = co_await media_session_read(proxy, state, url, 0, 1, permit, limit);
        if (std::holds_alternative<NeedPermit>(probe)) need_permit = true;
        else probed = true;
      }
      if (!need_permit) {
        std::uint64_t offset = 0, length = kMax;
        bool unsatisfiable = false;
        if (auto* f = std::get_if<range::From>(&parsed)) offset = f->start;
        else if (auto* ft = std::get_if<range::FromTo>(&parsed)) {
          offset = ft->start;
          length = ft->end - ft->start == kMax ? kMax : ft->end - ft->start + 1;
        } else if (auto* s = std::get_if<range::Suffix>(&parsed)) {
          // The probe ran but learned no size, so the start cannot be worked out and the answer is
          // 416.
          if (!state.total) unsatisfiable = true;
          else {
            offset = s->length >= *state.total ? 0 : *state.total - s->length;
            length = std::min(s->length, *state.total);
          }
        }
        // An open-ended request gets one window at most, and the player asks again for what
        // follows.
        length = std::min(length, kWindowLimit);
        ReadOutcome read = StatusOutcome{416};
        if (!unsatisfiable && length > 0)
          read = co_await media_session_read(proxy, state, url, offset, length, permit, limit);
        if (std::holds_alternative<NeedPermit>(read)) need_permit = true;
        else {
          outcome = std::move(read);
          // Copied under the lock, because the 416 answer below is built after the session has
          // been let go.
          total = state.total;
        }
      }
    }
    if (!need_permit) break;
    // Waits for a permit without the session's lock, then reads again: another request
    // may have opened a body meanwhile, and the permit then goes back unused.
    if (!deadline) deadline = clock.now() + kHeadDeadline;
    // Frees permits held by idle readers of any unlocked session before joining the queue for one.
    prune_idle_session_readers(*proxy);
    // The deadline is set once and not renewed, so repeated passes share the same 45 seconds.
    const auto left = *deadline > clock.now() ? *deadline - clock.now() : rt::Clock::Duration::zero();
    auto semaphore = proxy->fetch_permits;
    auto acquire = semaphore->acquire(1);
    auto got = co_await within(clock, left, std::move(acquire));
    if (!got) {
      outcome = TimedOut{"no headers within 45s"};
      break;
    }
    permit = FetchPermit{semaphore, std::move(*got)};
  }
  // The permit and the session reference are dropped before the reaper is armed: an unused permit
  // should serve others, and the reaper removes a session when the map alone refers to it.
  permit.reset();
  session.reset();
  rearm_reaper(proxy, env, key);

  if (auto* window = std::get_if<MediaWindow>(&*outcome)) co_return window_answer(std::move(*window), head);
  if (auto* s = std::get_if<StatusOutcome>(&*outcome)) {
    // The total may be unknown here, so it is passed on as an optional.
    if (s->status == 416) co_return window_not_satisfiable(total);
    co_return media_status_response(s->status >= 100 && s->status <= 999 ? s->status : 502);
  }
  if (auto* f = std::get_if<Failed>(&*outcome)) {
    proxy->options().log("[media] video read failed for " + media.host + ": " + f->text);
    co_return media_status_response(502);
  }
  auto& t = std::get<TimedOut>(*outcome);
  proxy->options().log("[media] video read timed out for " + media.host + ": " + t.text);
  co_return media_status_response(504);
}

}  // namespace qarvo::app::media_proxy
