/*
 * Runs the caller's side of an HTTP exchange on top of an engine that moves the bytes. A request
 * is checked, wrapped in a shared exchange and handed to the engine; the awaiting coroutine then
 * takes the head out of the exchange's pending event and wraps it in an answer that later pulls
 * the body from the same place. Pending data is read under the exchange's mutex, and a wake
 * channel tells the reader to look again. The head has to be taken before the body, and an answer
 * dropped early cancels its transfer. Redirect following is a loop over single sends, with URLs
 * parsed and resolved here as well.
 */
#include "net/http.hpp"

#include "codec/text.hpp"
#include "net/detail/engine.hpp"

#include <algorithm>
#include <cctype>

namespace qarvo::net {
namespace {

HttpError invalid(std::string text) {
  return HttpError{ErrorKind::invalid_request, TimeoutPhase::none, std::move(text), 0};
}

bool has_control_or_space(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Plain char may be signed, and a byte such as 0xC3 would then be negative and pass for a
    // control byte; the cast keeps bytes from 0x80 on allowed.
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7f;
  });
}

// A header value may hold visible characters, spaces and tabs, and bytes from 0x80 on.
bool is_field_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    // Carriage return and line feed fall in the refused range, so a value cannot end its header
    // line and begin another. An empty value passes.
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

// Gives an empty string both when the part is absent and when libcurl fails, so callers test for
// emptiness. libcurl allocates the text, which is why it is copied and then released with
// curl_free.
std::string part(CURLU* h, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(h, which, &out, flags) != CURLUE_OK || !out) return {};
  std::string text(out);
  curl_free(out);
  return text;
}

}  // namespace

std::string_view to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid_request: return "invalid request";
    case ErrorKind::connect: return "connect";
    case ErrorKind::timeout: return "timeout";
    case ErrorKind::too_large: return "too large";
    case ErrorKind::other: return "other";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "other";
}

std::string_view to_string(TimeoutPhase phase) {
  switch (phase) {
    case TimeoutPhase::none: return "none";
    case TimeoutPhase::connect: return "connect";
    case TimeoutPhase::send: return "send";
    case TimeoutPhase::head: return "head";
    case TimeoutPhase::body: return "body";
    case TimeoutPhase::overall: return "overall";
  }
  return "none";
}

bool is_token(std::string_view text) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  // The emptiness test is needed because all_of is true for an empty range.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
  });
}

// ---------------------------------------------------------------- Url

Result<Url, HttpError> Url::adopt(void* handle) {
  auto* h = static_cast<CURLU*>(handle);
  auto parsed = std::make_shared<Parsed>();
  // Stored before the checks below, so their early returns leave the handle with its owner and
  // need no cleanup here.
  parsed->handle = h;  // owned from here on
  parsed->scheme = part(h, CURLUPART_SCHEME);
  std::transform(parsed->scheme.begin(), parsed->scheme.end(), parsed->scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return codec::fail(invalid("unsupported URL scheme \"" + parsed->scheme + "\""));
  parsed->host = part(h, CURLUPART_HOST);
  if (parsed->host.empty()) return codec::fail(invalid("URL without a host"));
  const std::string port = part(h, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  parsed->port = static_cast<std::uint16_t>(std::strtoul(port.c_str(), nullptr, 10));
  parsed->text = part(h, CURLUPART_URL);
  Url url;
  url.parsed_ = std::move(parsed);
  return url;
}

Result<Url, HttpError> Url::parse(std::string_view text) {
  if (text.empty()) return codec::fail(invalid("empty URL"));
  if (has_control_or_space(text)) return codec::fail(invalid("URL holds a space or a control byte"));
  CURLU* h = curl_url();
  if (!h) return codec::fail(invalid("cannot parse the URL"));
  // libcurl wants a null-terminated string, which a string_view does not promise.
  const std::string copy(text);
  if (CURLUcode rc = curl_url_set(h, CURLUPART_URL, copy.c_str(), 0); rc != CURLUE_OK) {
    // The handle has no owner until adopt takes it, so this failure path must release it itself.
    curl_url_cleanup(h);
    return codec::fail(invalid(std::string("bad URL: ") + curl_url_strerror(rc)));
  }
  return adopt(h);
}

Result<Url, HttpError> Url::resolve(std::string_view reference) const {
  if (!parsed_) return codec::fail(invalid("no base URL"));
  if (reference.empty()) return codec::fail(invalid("empty URL"));
  if (has_control_or_space(reference)) return codec::fail(invalid("URL holds a space or a control byte"));
  CURLU* h = curl_url_dup(parsed_->handle);
  if (!h) return codec::fail(invalid("cannot parse the URL"));
  const std::string copy(reference);
  if (CURLUcode rc = curl_url_set(h, CURLUPART_URL, copy.c_str(), 0); rc != CURLUE_OK) {
    curl_url_cleanup(h);
    return codec::fail(invalid(std::string("bad URL: ") + curl_url_strerror(rc)));
  }
  return adopt(h);
}

namespace {
// The accessors return references, so an empty Url needs a string that outlives the call.
const std::string kEmpty;
}

const std::string& Url::text() const { return parsed_ ? parsed_->text : kEmpty; }
const std::string& Url::scheme() const { return parsed_ ? parsed_->scheme : kEmpty; }
const std::string& Url::host() const { return parsed_ ? parsed_->host : kEmpty; }
std::uint16_t Url::port() const { return parsed_ ? parsed_->port : 0; }

bool Url::same_origin(const Url& other) const {
  // Two empty URLs are not the same origin.
  return !empty() && !other.empty() && scheme() == other.scheme() && codec::text::ascii_iequals(host(), other.host()) &&
         port() == other.port();
}

// ---------------------------------------------------------------- answers

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  // The returned view points into this head's own storage and is valid only while that header
  // stays in place.
  for (const auto& h : headers)
    if (codec::text::ascii_iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

Response::Response(std::shared_ptr<detail::Engine> engine, std::shared_ptr<detail::Exchange> exchange,
                   ResponseHead head)
    : engine_(std::move(engine)), exchange_(std::move(exchange)), head_(std::move(head)) {}

Response::Response(Response&&) noexcept = default;

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    // The transfer held so far must be stopped before its pointers are overwritten, or nothing
    // here could cancel it any more.
    cancel();
    engine_ = std::move(other.engine_);
    exchange_ = std::move(other.exchange_);
    head_ = std::move(other.head_);
    ended_ = other.ended_;
  }
  return *this;
}

Response::~Response() { cancel(); }

bool Response::fully_arrived() const {
  // A moved-from answer has no exchange and counts as arrived, matching next_chunk, which returns
  // the end at once in that case.
  if (ended_ || !exchange_) return true;
  std::lock_guard lock(exchange_->mu);
  return exchange_->pending.done;
}

void Response::cancel() {
  if (exchange_ && engine_ && !ended_) engine_->cancel(exchange_);
  // Set even when there was nothing to cancel, so a second cancel or the destructor does nothing
  // and next_chunk reports the end.
  ended_ = true;
}

namespace detail {

// Waits until something is pending and takes it: with `with_head` the head (body bytes
// and the end that came with it stay for the reader), otherwise all body bytes so far,
// or the end once no bytes are left. Nothing: the transfer ended and its end was
// already taken.
rt::Task<std::optional<Event>> take_pending(Exchange& ex, bool with_head) {
  for (bool closed = false;;) {
    std::optional<Event> taken;
    {
      // The lock covers only this block; it must be released before the co_await below, since the
      // coroutine may stay suspended for long.
      std::lock_guard lock(ex.mu);
      auto& p = ex.pending;
      if (with_head && p.head) {
        taken.emplace();
        taken->head = std::exchange(p.head, std::nullopt);
      } else if (!with_head && !p.data.empty()) {
        taken.emplace();
        taken->data = std::exchange(p.data, std::string());
      } else if (p.done && (with_head || p.data.empty())) {
        // Takes the whole event, error included, and leaves a fresh one with its done flag
        // cleared. That is how a later call finds the end already taken. When waiting for a head,
        // this branch means the transfer ended without one.
        taken = std::exchange(p, Event{});
      } else if (!closed) {
        // Raised under the same lock that found nothing to take, so no other holder of the lock
        // can add something between the check and the flag.
        ex.reader_waiting = true;
      }
    }
    if (taken || closed) co_return taken;
    // A unit is a wake (possibly a stale one from an abandoned wait); a closed channel
    // means the end is pending, or was already taken: one last look.
    auto woken = co_await ex.wake_rx->recv();
    closed = !woken;
  }
}

}  // namespace detail

rt::Task<Result<std::optional<std::string>, HttpError>> Response::next_chunk() {
  using Chunk = std::optional<std::string>;
  if (ended_ || !exchange_) co_return Chunk{};
  // Body bytes come out before the end, so an error that follows received data is reported only by
  // a later call.
  std::optional<detail::Event> event = co_await detail::take_pending(*exchange_, false);
  if (!event) {
    ended_ = true;
    co_return codec::fail(HttpError{ErrorKind::other, TimeoutPhase::none, "the transfer ended without a result", 0});
  }
  if (!event->data.empty()) {
    const std::size_t n = event->data.size();
    // fetch_sub returns the count before the subtraction, so before - n is what remains buffered.
    // With a receive_buffer of 1048576, a paused transfer is woken once 524288 bytes or fewer are
    // left, not after each small read.
    const std::size_t before = exchange_->buffered.fetch_sub(n);
    // Let a transfer held back for this reader go on.
    if (exchange_->recv_paused.load() && before - n <= engine_->settings().receive_buffer / 2) engine_->wake();
    co_return Chunk(std::move(event->data));
  }
  // Set before the error is looked at: the transfer is over either way, so the destructor has
  // nothing to cancel and the error is given once.
  ended_ = true;
  if (event->error) co_return codec::fail(std::move(*event->error));
  co_return Chunk{};
}

rt::Task<Result<std::string, HttpError>> Response::read_all(std::uint64_t limit) {
  auto too_large = [limit] {
    return HttpError{ErrorKind::too_large, TimeoutPhase::none,
                     "the answer body is larger than " + std::to_string(limit) + " bytes", limit};
  };
  // Only an early exit: the length is the declared one, before decoding, so a gzip answer can pass
  // here and still exceed the limit in the loop.
  if (head_.content_length && *head_.content_length > limit) {
    cancel();
    co_return codec::fail(too_large());
  }
  std::string body;
  for (;;) {
    auto chunk = co_await next_chunk();
    if (!chunk) co_return codec::fail(chunk.take_error());
    if (!chunk.value()) co_return body;
    // body.size() never exceeds limit, so the subtraction cannot wrap, while adding the sizes
    // could when limit is near the maximum. With limit 10 and 8 bytes held, a piece of 2 is
    // accepted and a piece of 3 fails.
    if (chunk.value()->size() > limit - body.size()) {
      cancel();
      co_return codec::fail(too_large());
    }
    // The first piece is moved in, so a body that arrives in one piece is not copied.
    if (body.empty()) body = std::move(*chunk.value());
    else body += *chunk.value();
  }
}

// ---------------------------------------------------------------- client

Result<HttpClient, HttpError> HttpClient::create(rt::Executor blocking, ClientSettings settings) {
  auto engine = detail::Engine::create(std::move(blocking), std::move(settings));
  if (!engine) return codec::fail(engine.take_error());
  return HttpClient(std::move(engine).value());
}

// Goes through create with the current engine's executor and settings, so it can fail the same way
// and leaves this client untouched.
Result<HttpClient, HttpError> HttpClient::rebuild() const { return create(engine_->blocking(), engine_->settings()); }

ClientCounters HttpClient::counters() const { return engine_->counters(); }
const ClientSettings& HttpClient::settings() const { return engine_->settings(); }

namespace {

// Returns the first problem found, or nothing if the request may be sent. Header order and
// duplicates are not checked.
std::optional<HttpError> validate(const Request& r) {
  if (!is_token(r.method)) return invalid("method is not a token");
  if (r.url.empty()) return invalid("no URL");
  for (const auto& h : r.headers) {
    if (!is_token(h.name)) return invalid("header name is not a token");
    if (!is_field_value(h.value)) return invalid("header value holds a control byte");
  }
  if (const auto* s = std::get_if<StreamedBody>(&r.body); s && !s->source)
    return invalid("streamed body without a source");
  return std::nullopt;
}

// Cancels the transfer if the awaiting task goes away before the head arrives.
struct PendingExchange {
  std::shared_ptr<detail::Engine> engine;
  std::shared_ptr<detail::Exchange> exchange;
  ~PendingExchange() {
    // Clearing the exchange pointer disarms this, which send does once an event has been taken.
    if (exchange) engine->cancel(exchange);
  }
};

// Other 3xx statuses, such as 304, go back to the caller as ordinary answers.
bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void drop_headers(std::vector<Header>& headers, std::initializer_list<std::string_view> names) {
  // Removes every header with a matching name and keeps the order of the rest, which is the order
  // they are sent in.
  std::erase_if(headers, [&](const Header& h) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view n) { return codec::text::ascii_iequals(h.name, n); });
  });
}

}  // namespace

rt::Task<Result<Response, HttpError>> HttpClient::send(Request request) {
  if (auto bad = validate(request)) co_return codec::fail(std::move(*bad));
  auto exchange = std::make_shared<detail::Exchange>();
  exchange->request = std::move(request);
  // Armed before the start, so destroying the coroutine while it is suspended below cancels the
  // transfer.
  PendingExchange pending{engine_, exchange};
  engine_->start(exchange, engine_);
  auto event = co_await detail::take_pending(*exchange, true);
  if (!event)
    co_return codec::fail(HttpError{ErrorKind::other, TimeoutPhase::none, "the transfer ended without a result", 0});
  // From here the Response is responsible for cancelling, or the transfer has already ended. Left
  // armed, the guard would cancel the transfer whose answer is being returned.
  pending.exchange.reset();
  if (event->head) co_return Response(engine_, std::move(exchange), std::move(*event->head));
  if (event->error) co_return codec::fail(std::move(*event->error));
  co_return codec::fail(HttpError{ErrorKind::other, TimeoutPhase::none, "no answer", 0});
}

rt::Task<Result<Response, HttpError>> HttpClient::send_following(Request request, RedirectPolicy policy,
                                                                 unsigned max_hops) {
  std::vector<Url> chain{request.url};
  for (unsigned hops = 0;; ++hops) {
    // send consumes its request, so a copy goes out and the original stays to be adapted for the
    // next hop.
    Request attempt = request;
    auto sent = co_await send(std::move(attempt));
    if (!sent) co_return sent;
    Response answer = std::move(sent).value();
    const unsigned status = answer.status();
    // hops counts the redirects already followed: with max_hops 2 at most three requests are sent,
    // and with 0 the first answer is returned as it is.
    if (!is_redirect(status) || hops >= max_hops) co_return answer;
    const auto location = answer.head().header("location");
    if (!location) co_return answer;
    // Resolved against the URL just requested, not the first of the chain. A location that cannot
    // be parsed makes the redirect itself the answer.
    auto next = request.url.resolve(*location);
    if (!next) co_return answer;
    // A POST answered with 302 goes on as a GET, while a PUT answered with 302 keeps its method
    // and body.
    const bool as_get = status == 303 || ((status == 301 || status == 302) && request.method == "POST");
    // A streamed body was read once and cannot be sent again.
    if (!as_get && std::holds_alternative<StreamedBody>(request.body)) co_return answer;
    // Holds references to locals of this loop, so a policy must copy whatever it wants to keep
    // after returning.
    const RedirectAttempt ask{status, request.url, next.value(), chain};
    if (!policy || policy(ask) != RedirectAction::follow) co_return answer;
    // Read the small redirect body so that its connection can serve the next hop.
    auto drained = co_await answer.read_all(64 * 1024);
    (void)drained;
    // Must run before request.url is replaced below. The headers are removed from the kept
    // request, so they stay gone even if a later hop returns to the first origin.
    if (!request.url.same_origin(next.value()))
      drop_headers(request.headers, {"authorization", "cookie", "proxy-authorization"});
    if (as_get) {
      // A HEAD stays a HEAD, since turning it into a GET would fetch a body the caller did not ask
      // for.
      if (request.method != "HEAD") request.method = "GET";
      request.body = std::monostate{};
      // These describe the body that was just removed and would be false for a request without
      // one.
      drop_headers(request.headers, {"content-length", "content-type", "content-encoding"});
    }
    request.url = next.value();
    chain.push_back(request.url);
  }
}

}  // namespace qarvo::net
