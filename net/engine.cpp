/*
 * Runs HTTP exchanges on a libcurl multi handle and hands their answers to readers in batches.
 * Commands queued by start and cancel run on the transfer thread, where add builds an easy handle
 * and remove takes it down. A round of run executes commands, drives libcurl, collects finished
 * transfers, resumes paused ones, expires timers and wakes readers before it sleeps. Callbacks
 * fill the exchange's pending event under its mutex; a streamed request body flows the other way,
 * from produce on the blocking pool through the UploadQueue to on_read. A full or empty buffer
 * pauses a transfer rather than blocking the thread.
 */
#include "net/detail/engine.hpp"

#include "codec/text.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace qarvo::net::detail {
namespace {

using Clock = std::chrono::steady_clock;

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const Header& h) { return codec::text::ascii_iequals(h.name, name); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Prefers the transfer's own error buffer, which stays an empty string when libcurl wrote nothing
// there, and falls back to the generic text for the code.
HttpError error_from_curl(CURLcode code, const char* detail) {
  HttpError e;
  e.text = (detail && *detail) ? std::string(detail) : std::string(curl_easy_strerror(code));
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: e.kind = ErrorKind::connect; break;
    case CURLE_OPERATION_TIMEDOUT:
      // The only libcurl limit set is the connect timeout; the others are ours.
      e.kind = ErrorKind::timeout;
      e.phase = TimeoutPhase::connect;
      break;
    default: e.kind = ErrorKind::other; break;
  }
  return e;
}

HttpVersion version_of(long v) {
  switch (v) {
    case CURL_HTTP_VERSION_1_0: return HttpVersion::http1_0;
    case CURL_HTTP_VERSION_1_1: return HttpVersion::http1_1;
    case CURL_HTTP_VERSION_2_0: return HttpVersion::http2;
    default: return HttpVersion::other;
  }
}

// Called with one header line at a time. Lines gather in head_headers until the blank line that
// ends the head. Returning anything but len would make libcurl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t len = size * count;
  std::string_view line(data, len);
  ex.touch();
  if (ex.head_sent) return len;  // trailers
  if (line.starts_with("HTTP/")) {
    ex.head_headers.clear();  // a new head (after a 1xx)
    return len;
  }
  if (trim(line).empty()) {
    long code = 0;
    curl_easy_getinfo(ex.easy, CURLINFO_RESPONSE_CODE, &code);
    // The blank line after an interim answer ends only that head: for a 103 followed by a 200, the
    // fields of the 103 are dropped and the reader gets the head of the 200.
    if (code >= 200) ex.emit_head();
    else ex.head_headers.clear();
    return len;
  }
  // A line that starts with a blank continues the previous field: "X: a" followed by " b" gives
  // the value "a b".
  if ((line.front() == ' ' || line.front() == '\t') && !ex.head_headers.empty()) {
    auto& last = ex.head_headers.back().value;
    last += ' ';
    last += trim(line);
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  ex.head_headers.push_back({std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
  return len;
}

// Takes body bytes from libcurl or pauses the transfer when the reader is behind. The limit is
// checked before the piece is added, so buffered may pass it by one piece: with a limit of 65536
// and 65535 held, a piece of 16384 is still taken, giving 81919.
size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t len = size * count;
  if (!ex.head_sent) ex.emit_head();
  // A count other than len makes libcurl abort, which is wanted once the reader has been given the
  // end.
  if (ex.done_sent) return 0;
  if (ex.buffered.load() >= ex.engine->settings().receive_buffer) {
    ex.recv_paused.store(true);
    // libcurl keeps a refused piece and delivers it again after the resume, so it must not be
    // counted or appended here.
    return CURL_WRITEFUNC_PAUSE;
  }
  ex.touch();
  if (len == 0) return 0;
  ex.buffered.fetch_add(len);
  ex.append(data, len);
  return len;
}

// Supplies request-body bytes, at most room of them. A return of 0 means the end of the body to
// libcurl, so a streamed body whose next piece is not ready has to pause instead.
size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t room = size * count;
  if (!ex.streamed) {
    const auto& bytes = std::get<std::string>(ex.request.body);
    const size_t n = std::min(room, bytes.size() - ex.body_offset);
    std::memcpy(buffer, bytes.data() + ex.body_offset, n);
    ex.body_offset += n;
    ex.body_given += n;
    return n;
  }
  auto& q = *ex.upload;
  std::unique_lock lock(q.mu);
  size_t n = 0;
  // Fills the buffer across piece borders: with room for 10 and pieces of 6 and 8, it takes 6 and
  // 4 and leaves offset at 4 in the second. Pieces are never empty, as produce does not queue
  // those.
  while (n < room && !q.chunks.empty()) {
    auto& front = q.chunks.front();
    const size_t take = std::min(room - n, front.size() - q.offset);
    std::memcpy(buffer + n, front.data() + q.offset, take);
    n += take;
    q.offset += take;
    if (q.offset == front.size()) {
      q.chunks.pop_front();
      q.offset = 0;
    }
  }
  // Queued bytes go out before an error or the end is looked at, so what was read ahead of a
  // failure is still sent.
  if (n > 0) {
    lock.unlock();
    q.room.notify_one();
    ex.body_given += n;
    return n;
  }
  if (q.error) {
    HttpError e;
    e.kind = ErrorKind::other;
    e.text = *q.error;
    // libcurl will report just an aborted callback; collect_done prefers this text, which names
    // the cause.
    ex.failure = std::move(e);
    return CURL_READFUNC_ABORT;
  }
  if (q.eof) return 0;
  // No wakeup is lost here: produce queues its piece under the same mutex and wakes the engine
  // afterwards, and the following round finds the piece in resume_paused.
  ex.send_paused = true;
  return CURL_READFUNC_PAUSE;
}

// Upload progress counts as activity for the read timeout. libcurl also calls this when nothing
// has moved, hence the comparison with the last count. A return other than 0 would abort the
// transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto& ex = *static_cast<Exchange*>(user);
  if (ulnow != ex.last_upload) {
    ex.last_upload = ulnow;
    ex.touch();
  }
  return 0;
}

int on_resolver_start(void*, void*, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  ex.engine->count_lookup(ex);
  return 0;
}

// Counts attempts, not successes: the count goes up before the socket is made, and a transfer that
// tries several addresses counts more than once. SOCK_CLOEXEC keeps the descriptor out of programs
// the process executes.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& ex = *static_cast<Exchange*>(user);
  ex.engine->count_connect(ex);
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

curl_slist* append(curl_slist* list, const std::string& line, bool& ok) {
  auto* next = curl_slist_append(list, line.c_str());
  if (!next) {
    ok = false;
    // On failure curl_slist_append leaves the old list intact, so it is kept for the exchange's
    // destructor to free.
    return list;
  }
  return next;
}

}  // namespace

Exchange::Exchange() {
  auto [t, r] = rt::unbounded_channel<rt::Unit>();
  wake_tx.emplace(std::move(t));
  wake_rx.emplace(std::move(r));
}

// libcurl does not copy these lists, so they have to outlive the easy handle. It is cleaned up in
// remove or in add's failure path, while the exchange is still held.
Exchange::~Exchange() {
  curl_slist_free_all(header_list);
  curl_slist_free_all(resolve_list);
}

// Publishes the head at most once, and not after the end. It queries the easy handle, so it has to
// run before remove cleans that up.
void Exchange::emit_head() {
  if (head_sent || done_sent) return;
  head_sent = true;
  ResponseHead head;
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  head.status = static_cast<unsigned>(code);
  head.headers = std::move(head_headers);
  // libcurl reports -1 for an unknown length; content_length then stays unset, which keeps it
  // apart from a stated length of 0.
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    head.content_length = static_cast<std::uint64_t>(length);
  // Decoded bytes outnumber a compressed length; it stays a fair first size for the buffer.
  body_expected = head.content_length;
  long version = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
  head.version = version_of(version);
  char* url = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.url = url;
  long connects_made = 0;
  curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects_made);
  head.new_connection = connects_made > 0;
  head.lookups = lookups;
  head.connects = connects;
  std::lock_guard lock(mu);
  pending.head = std::move(head);
}

void Exchange::append(const char* data, std::size_t len) {
  std::lock_guard lock(mu);
  auto& out = pending.data;
  // The first bytes of a body of stated length get a buffer for all of it (when it fits
  // the receive buffer): a small answer then grows no doubling chain of copies, and a
  // reader that keeps this first piece appends the rest without moving it again.
  if (body_received == 0 && body_expected && *body_expected <= engine->settings().receive_buffer)
    out.reserve(std::max(len, static_cast<std::size_t>(*body_expected)));
  body_received += len;
  out.append(data, len);
}

// Ends the exchange for its reader; a second call changes nothing, so the first outcome stands.
// The flush has to come before the sender is dropped, or a waiting reader would miss its wake.
void Exchange::finish(std::optional<HttpError> error) {
  if (done_sent) return;
  done_sent = true;
  {
    std::lock_guard lock(mu);
    pending.done = true;
    pending.error = std::move(error);
  }
  flush();
  // A reader that waits from here on finds the channel closed and the end pending.
  wake_tx.reset();
}

// Clearing reader_waiting under the mutex that guards pending ties one wake to one wait. The send
// itself happens outside the lock, so the woken reader does not run into it.
void Exchange::flush() {
  if (!wake_tx) return;
  {
    std::lock_guard lock(mu);
    if (!reader_waiting || pending.empty()) return;
    reader_waiting = false;
  }
  (void)wake_tx->try_send(rt::Unit{});
}

Result<std::shared_ptr<Engine>, HttpError> Engine::create(rt::Executor blocking, ClientSettings settings) {
  // libcurl's global setup must happen once per process and before its other calls, however many
  // engines are created and from whichever threads.
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURLM* multi = curl_multi_init();
  if (!multi) return codec::fail(HttpError{ErrorKind::other, TimeoutPhase::none, "cannot create a transfer pool", 0});
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(settings.max_idle_connections));
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, settings.http2 ? CURLPIPE_MULTIPLEX : CURLPIPE_NOTHING);
  std::shared_ptr<Engine> engine(new Engine(std::move(blocking), std::move(settings), multi));
  return engine;
}

Engine::Engine(rt::Executor blocking, ClientSettings settings, CURLM* multi)
    : blocking_(std::move(blocking)), settings_(std::move(settings)), multi_(multi) {
  // Started in the body, when all members are initialised, because run uses them at once.
  thread_ = std::thread([this] { run(); });
}

// The thread is joined before the multi handle is cleaned up, since run still removes the
// remaining transfers from it on its way out. Their readers receive an error as their end.
Engine::~Engine() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  thread_.join();
  curl_multi_cleanup(multi_);
}

void Engine::post(std::function<void()> command) {
  bool sleeping = false;
  {
    std::lock_guard lock(mu_);
    commands_.push_back(std::move(command));
    // Taking the flag while clearing it lets just the first of several posts make the system call.
    // A post during a working round needs none, because run checks commands_ before it sleeps.
    sleeping = std::exchange(sleeping_, false);
  }
  if (sleeping) curl_multi_wakeup(multi_);
}

void Engine::wake() {
  bool sleeping = false;
  {
    std::lock_guard lock(mu_);
    sleeping = std::exchange(sleeping_, false);
    // wake leaves no command behind, so a working thread needs this mark to do another round
    // instead of sleeping past the change.
    if (!sleeping) woken_ = true;
  }
  if (sleeping) curl_multi_wakeup(multi_);
}

void Engine::count_lookup(Exchange& ex) {
  ++ex.lookups;
  lookups_.fetch_add(1);
  if (settings_.hooks.on_lookup) settings_.hooks.on_lookup(ex.request.url.host());
}

void Engine::count_connect(Exchange& ex) {
  ++ex.connects;
  connects_.fetch_add(1);
  if (settings_.hooks.on_connect) settings_.hooks.on_connect(ex.request.url.host());
}

namespace {

// Reads a streamed body ahead of the transfer, a few pieces at a time.
void produce(std::shared_ptr<UploadQueue> q, std::shared_ptr<BodySource> source, std::uint64_t length,
             std::size_t chunk_size, std::size_t max_chunks, std::weak_ptr<Engine> engine) {
  auto wake = [&engine] {
    if (auto e = engine.lock()) e->wake();
  };
  std::uint64_t total = 0;
  while (total < length) {
    {
      std::unique_lock lock(q->mu);
      // Waits while max_chunks pieces are queued, which bounds the memory of a slow upload. The
      // test for cancelled lets remove free this pool thread when the transfer ends early.
      q->room.wait(lock, [&] { return q->cancelled || q->chunks.size() < max_chunks; });
      if (q->cancelled) return;
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, length - total));
    std::string piece(want, '\0');
    Result<std::size_t, std::string> got = std::size_t{0};
    try {
      // Reads without holding the lock, so a slow source does not block on_read on the transfer
      // thread.
      got = source->read(std::span<char>(piece.data(), piece.size()));
    } catch (const std::exception& e) {
      got = codec::fail(std::string("request body: ") + e.what());
    }
    std::unique_lock lock(q->mu);
    if (!got) {
      q->error = got.error();
    } else if (*got == 0) {
      q->error =
          "request body ended after " + std::to_string(total) + " of " + std::to_string(length) + " declared bytes";
    } else {
      // A short read is fine, and the loop asks for the rest; the min keeps a count larger than
      // the request from growing the piece.
      piece.resize(std::min(*got, want));
      total += piece.size();
      q->chunks.push_back(std::move(piece));
      lock.unlock();
      wake();
      continue;
    }
    lock.unlock();
    wake();
    return;
  }
  {
    std::lock_guard lock(q->mu);
    q->eof = true;
  }
  wake();
}

}  // namespace

// Fills in the exchange on the caller's thread and posts the add last, so the queue's mutex makes
// these fields visible to the transfer thread. The producer may start reading before the transfer
// exists. It holds a weak pointer, so a long upload does not keep the engine alive.
void Engine::start(std::shared_ptr<Exchange> ex, const std::shared_ptr<Engine>& self) {
  ex->engine = this;
  if (auto* streamed = std::get_if<StreamedBody>(&ex->request.body)) {
    ex->streamed = true;
    ex->body_length = streamed->length;
    ex->upload = std::make_shared<UploadQueue>();
    rt::post_blocking(blocking_,
                      [q = ex->upload, source = streamed->source, length = streamed->length,
                       chunk = std::max<std::size_t>(settings_.upload_chunk_size, 1),
                       chunks = std::max<std::size_t>(settings_.upload_chunks, 1),
                       weak = std::weak_ptr<Engine>(self)] { produce(q, source, length, chunk, chunks, weak); });
  } else if (auto* bytes = std::get_if<std::string>(&ex->request.body)) {
    ex->body_length = bytes->size();
  }
  post([this, ex] { add(ex); });
}

// Commands run in the order they were posted, so a cancel after start finds the exchange already
// added. If the transfer has ended by then, remove returns early and the first outcome stays.
void Engine::cancel(std::shared_ptr<Exchange> ex) {
  post([this, ex] {
    HttpError e;
    e.text = "cancelled";
    remove(ex, std::move(e));
  });
}

void Engine::add(const std::shared_ptr<Exchange>& ex) {
  // Undoes a partial setup. The exchange is not in active_ yet, so remove would ignore it; the
  // reader's end, the producer's release and the handle's cleanup all have to happen here.
  auto fail = [&](std::string text) {
    ex->finish(HttpError{ErrorKind::other, TimeoutPhase::none, std::move(text), 0});
    if (ex->upload) {
      std::lock_guard lock(ex->upload->mu);
      ex->upload->cancelled = true;
    }
    if (ex->upload) ex->upload->room.notify_all();
    if (ex->easy) curl_easy_cleanup(ex->easy);
    ex->easy = nullptr;
  };
  ex->easy = curl_easy_init();
  if (!ex->easy) return fail("cannot create a transfer");
  CURL* h = ex->easy;
  const auto& req = ex->request;
  const auto& s = settings_;
  bool ok = true;
  // Gathers failures so that the long run of options needs a single check before the transfer is
  // added.
  auto set = [&ok](CURLcode c) {
    if (c != CURLE_OK) ok = false;
  };

  // The transfer gets its own copy of the caller's parse, never a re-parse of the text.
  set(curl_easy_setopt(h, CURLOPT_CURLU, req.url.parsed()->handle));
  set(curl_easy_setopt(h, CURLOPT_PRIVATE, ex.get()));
  set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, ex->error_text));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, s.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1));
  // Lets a transfer wait for a connection that is still being set up, to share it if it can
  // multiplex, rather than opening another one.
  if (s.http2) set(curl_easy_setopt(h, CURLOPT_PIPEWAIT, 1L));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count())));
  set(curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(s.idle_connection_age.count())));
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, ex.get()));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, ex.get()));
  set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress));
  set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, ex.get()));
  set(curl_easy_setopt(h, CURLOPT_RESOLVER_START_FUNCTION, on_resolver_start));
  set(curl_easy_setopt(h, CURLOPT_RESOLVER_START_DATA, ex.get()));
  set(curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket));
  set(curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, ex.get()));
  if (!s.extra_ca_pem.empty()) {
    curl_blob blob{const_cast<char*>(s.extra_ca_pem.data()), s.extra_ca_pem.size(), CURL_BLOB_COPY};
    set(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob));
  }
  for (const auto& entry : s.resolve) ex->resolve_list = append(ex->resolve_list, entry, ok);
  if (ex->resolve_list) set(curl_easy_setopt(h, CURLOPT_RESOLVE, ex->resolve_list));
  if (req.decode_gzip) set(curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip"));

  const bool has_body = !std::holds_alternative<std::monostate>(req.body);
  for (const auto& hd : req.headers) {
    // "name;" is libcurl's way of sending a header with an empty value.
    ex->header_list = append(ex->header_list, hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value, ok);
  }
  // Headers libcurl would add on its own; an empty "name:" entry suppresses one.
  if (!has_header(req.headers, "accept")) ex->header_list = append(ex->header_list, "Accept:", ok);
  if (!has_header(req.headers, "expect")) ex->header_list = append(ex->header_list, "Expect:", ok);
  if (has_body && !has_header(req.headers, "content-type"))
    ex->header_list = append(ex->header_list, "Content-Type:", ok);
  // Decoding was switched on above, which would also make libcurl send this header. Suppressing it
  // leaves the request with just the headers the caller listed.
  if (req.decode_gzip && !has_header(req.headers, "accept-encoding"))
    ex->header_list = append(ex->header_list, "Accept-Encoding:", ok);
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, ex->header_list));

  // NOBODY also tells libcurl not to wait for a body after the head, which a changed method name
  // alone would not do.
  if (req.method == "HEAD" && !has_body) {
    set(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
  } else if (has_body) {
    set(curl_easy_setopt(h, CURLOPT_POST, 1L));
    set(curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read));
    set(curl_easy_setopt(h, CURLOPT_READDATA, ex.get()));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex->body_length)));
    // CURLOPT_POST sets up the sending of a body; this replaces just the method's name, so a PUT
    // runs as a POST with another word on the request line.
    if (req.method != "POST") set(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str()));
  } else if (req.method != "GET") {
    set(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str()));
  }
  if (!ok) return fail("cannot set up the transfer");

  // The request's own value wins over the client's, and 0 turns the timer off. A request's
  // explicit 0 therefore disables a limit the client sets.
  ex->read_timeout = req.read_timeout.value_or(s.read_timeout.value_or(std::chrono::milliseconds{0}));
  ex->deadline = req.deadline.value_or(s.deadline.value_or(std::chrono::milliseconds{0}));
  // The deadline counts from here, on the transfer thread, so the time spent in the command queue
  // is not part of it.
  ex->started = Clock::now();
  ex->touch();
  if (curl_multi_add_handle(multi_, h) != CURLM_OK) return fail("cannot start the transfer");
  active_.emplace(h, ex);
}

// The one way out for a transfer in active_, whether it finished, failed, expired or was
// cancelled. A repeated call finds no easy handle and does nothing.
void Engine::remove(const std::shared_ptr<Exchange>& ex, std::optional<HttpError> error) {
  if (!ex->easy) return;
  auto it = active_.find(ex->easy);
  if (it == active_.end()) return;
  // Keeps the exchange alive after its map entry is gone, even if the caller's reference pointed
  // into the map.
  auto keep = it->second;
  active_.erase(it);
  // The easy handle has to leave the multi handle before it is cleaned up.
  curl_multi_remove_handle(multi_, ex->easy);
  curl_easy_cleanup(ex->easy);
  ex->easy = nullptr;
  if (ex->upload) {
    {
      std::lock_guard lock(ex->upload->mu);
      ex->upload->cancelled = true;
    }
    ex->upload->room.notify_all();
  }
  ex->finish(std::move(error));
}

void Engine::collect_done() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto it = active_.find(msg->easy_handle);
    if (it == active_.end()) continue;
    auto ex = it->second;
    // Copied now, since the message is no longer valid once remove takes the handle out of the
    // multi handle.
    const CURLcode code = msg->data.result;
    std::optional<HttpError> error;
    if (ex->failure) {
      error = ex->failure;
    } else if (code != CURLE_OK) {
      // An answer without a body never reaches on_write, and its head may not have been published
      // yet; the branch after this one does that while the easy handle still exists.
      error = error_from_curl(code, ex->error_text);
    } else if (!ex->head_sent) {
      ex->emit_head();
    }
    remove(ex, std::move(error));
  }
}

void Engine::resume_paused() {
  // Resuming at half the limit avoids a pause and a resume for every small read: with a buffer of
  // 65536, a paused transfer goes on once 32768 bytes or fewer are left.
  const std::size_t low_water = settings_.receive_buffer / 2;
  for (auto& [easy, ex] : active_) {
    bool changed = false;
    if (ex->recv_paused.load() && ex->buffered.load() <= low_water) {
      // Cleared before curl_easy_pause, which may deliver the held bytes through on_write at once
      // and so set the flag again.
      ex->recv_paused.store(false);
      changed = true;
    }
    if (ex->send_paused) {
      std::lock_guard lock(ex->upload->mu);
      if (!ex->upload->chunks.empty() || ex->upload->eof || ex->upload->error) {
        ex->send_paused = false;
        changed = true;
      }
    }
    if (changed) {
      // Time spent paused must not count against the read timeout, so its clock starts anew.
      ex->touch();
      // The call sets both directions together, so one that is still blocked has to be named
      // again: when the reader has caught up but the upload has no piece, the mask is
      // CURLPAUSE_SEND.
      const int mask = (ex->recv_paused.load() ? CURLPAUSE_RECV : 0) | (ex->send_paused ? CURLPAUSE_SEND : 0);
      curl_easy_pause(easy, mask);
    }
  }
}

void Engine::check_timers(Clock::time_point now) {
  // Expired exchanges are collected first, because remove erases from active_ and would invalidate
  // the loop's iterator.
  std::vector<std::pair<std::shared_ptr<Exchange>, HttpError>> expired;
  for (auto& [easy, ex] : active_) {
    if (ex->deadline.count() > 0 && now - ex->started >= ex->deadline) {
      expired.push_back(
          {ex, HttpError{ErrorKind::timeout, TimeoutPhase::overall,
                         "no complete answer within " + std::to_string(ex->deadline.count()) + " ms", 0}});
      continue;
    }
    if (ex->read_timeout.count() == 0) continue;
    if (!ex->connected) {
      // Until the request can go out, libcurl's connect timeout is the one that counts.
      curl_off_t pretransfer = 0;
      curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
      if (pretransfer <= 0) continue;
      ex->connected = true;
      // The read timeout starts when the connection is ready, so a slow connect does not use it
      // up.
      ex->last_activity = now;
    }
    // A reader that lags behind or a body source that is slow is not the server's stall.
    if (ex->recv_paused.load() || ex->send_paused) continue;
    if (now - ex->last_activity < ex->read_timeout) continue;
    HttpError e{ErrorKind::timeout, TimeoutPhase::head, {}, 0};
    if (ex->head_sent) {
      e.phase = TimeoutPhase::body;
      e.text = "the answer body stalled for ";
    } else if (ex->body_given < ex->body_length) {
      e.phase = TimeoutPhase::send;
      e.text = "the server stopped taking the request body for ";
    } else {
      e.text = "no answer head within ";
    }
    e.text += std::to_string(ex->read_timeout.count()) + " ms";
    expired.push_back({ex, std::move(e)});
  }
  for (auto& [ex, e] : expired) remove(ex, std::move(e));
}

long Engine::wait_ms(Clock::time_point now) {
  long curl_wait = -1;
  curl_multi_timeout(multi_, &curl_wait);
  // With nothing in flight there is nothing of ours to time: an idle client sleeps until
  // libcurl's own timer or a command, rather than waking every second for nothing.
  if (active_.empty()) return curl_wait;
  // With transfers active the thread wakes at least once a second. Before a connection is ready
  // the step is 50 ms, because check_timers learns of it only by asking libcurl.
  auto next = now + std::chrono::seconds(1);
  for (auto& [easy, ex] : active_) {
    if (ex->deadline.count() > 0) next = std::min(next, ex->started + ex->deadline);
    if (ex->read_timeout.count() > 0 && ex->connected && !ex->recv_paused.load() && !ex->send_paused)
      next = std::min(next, ex->last_activity + ex->read_timeout);
    else if (ex->read_timeout.count() > 0 && !ex->connected) next = std::min(next, now + std::chrono::milliseconds(50));
  }
  // Rounds up: 0.4 ms cut down to 0 would make run spin without sleeping until the timer is due. A
  // time already past gives 0, and then the next round starts at once.
  long ours = static_cast<long>(
      std::chrono::ceil<std::chrono::milliseconds>(std::max(next - now, Clock::duration::zero())).count());
  if (curl_wait >= 0) ours = std::min(ours, curl_wait);
  return ours;
}

void Engine::flush_round() {
  for (auto& [easy, ex] : active_) ex->flush();
}

// The order within a round matters: finished transfers leave before the timers are checked, so a
// completed answer is not reported as a timeout, and readers are woken last, with all the round
// has brought.
void Engine::run() {
  for (;;) {
    std::deque<std::function<void()>> commands;
    bool stop = false;
    {
      std::lock_guard lock(mu_);
      commands.swap(commands_);
      stop = stopping_;
    }
    // Commands run outside the lock, so other threads can go on posting meanwhile. They also run
    // before a stop is obeyed, so an exchange added in the last batch still gets its end below.
    for (auto& c : commands) c();
    if (stop) break;
    int running = 0;
    curl_multi_perform(multi_, &running);
    collect_done();
    resume_paused();
    check_timers(Clock::now());
    flush_round();
    {
      std::lock_guard lock(mu_);
      // Checked under the lock that post and wake take: a command is either seen here or its
      // sender finds sleeping_ set and calls curl_multi_wakeup. libcurl remembers that call, so
      // one made just before the poll ends it at once.
      if (!commands_.empty() || stopping_ || std::exchange(woken_, false)) continue;
      sleeping_ = true;
    }
    const long wait = wait_ms(Clock::now());
    if (wait < 0) curl_multi_poll(multi_, nullptr, 0, std::numeric_limits<int>::max(), nullptr);
    else if (wait > 0) curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::min(wait, 1000L)), nullptr);
    {
      std::lock_guard lock(mu_);
      sleeping_ = false;
    }
  }
  // Gives each remaining reader an end. The pointer is copied because remove erases the entry it
  // came from.
  while (!active_.empty()) {
    auto ex = active_.begin()->second;
    remove(ex, HttpError{ErrorKind::other, TimeoutPhase::none, "the client was closed", 0});
  }
}

}  // namespace qarvo::net::detail
