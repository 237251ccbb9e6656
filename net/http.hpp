#pragma once
// The HTTP client every subsystem talks through: HTTP/1.1 and HTTP/2 on libcurl.
//
// One `HttpClient` is one connection pool. Its transfers run on a transfer thread of
// its own (libcurl's multi interface); callers await answers from the async runtime
// and never block a runtime worker. Streamed request bodies are read on the runtime's
// blocking pool.
//
// - The method must be an RFC 9110 token and the URL is parsed once (`Url`); the same
//   parse is what the transfer uses, so a host check on it cannot disagree with the
//   host that is contacted.
// - Headers go out in exactly the order given. libcurl adds only what the framing
//   needs (host, and content-length for a body unless the caller placed it); it adds
//   no accept, expect, content-type or accept-encoding of its own.
// - The answer head comes first; the body follows whole or piece by piece, and the
//   transfer pauses while the reader lags behind.
// - Redirects are never followed by libcurl; `send_following` follows them hop by
//   hop, asking a policy first.
// - Proxies come from the environment (`http_proxy`, `https_proxy`, `no_proxy`, …).
//
// Websockets are not carried here: the realtime connection upgrades with Boost.Beast
// over its own TLS stream. A client built with `http2 = false` is the one whose
// settings such an upgrade path mirrors (it offers only "http/1.1" in TLS).

#include "codec/result.hpp"
#include "runtime/runtime.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qarvo::net {

using codec::Result;

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

enum class ErrorKind {
  invalid_request,  // refused before anything was sent
  connect,          // no connection: refused, unresolvable, TLS handshake or verification
  timeout,          // see `TimeoutPhase`
  too_large,        // the answer body is above the caller's limit
  other,            // anything else, including a failing request-body source
};

enum class TimeoutPhase {
  none,
  connect,  // the connection was not up within the connect timeout
  send,     // the server stopped reading the request body
  head,     // the request went out but no answer head came
  body,     // the answer stalled after its head
  overall,  // the request's deadline passed
};

struct HttpError {
  ErrorKind kind = ErrorKind::other;
  TimeoutPhase phase = TimeoutPhase::none;
  std::string text;         // the underlying text (libcurl's, the source's, ours)
  std::uint64_t limit = 0;  // with `too_large`: the limit that was passed
};

std::string_view to_string(ErrorKind kind);
std::string_view to_string(TimeoutPhase phase);

// True for an RFC 9110 token (what a method or a header name must be).
bool is_token(std::string_view text);

// An absolute http or https URL, parsed once with libcurl's URL parser. Copies share
// the parse; it is never changed after `parse`.
class Url {
 public:
  Url() = default;
  // Refuses control bytes, spaces, schemes other than http and https, and anything
  // libcurl's parser refuses.
  static Result<Url, HttpError> parse(std::string_view text);
  // `reference` (a redirect's location, absolute or relative) resolved against this URL.
  Result<Url, HttpError> resolve(std::string_view reference) const;

  bool empty() const { return !parsed_; }
  const std::string& text() const;
  const std::string& scheme() const;  // lower case
  const std::string& host() const;    // as parsed (IPv6 in brackets)
  std::uint16_t port() const;         // the explicit port or the scheme's default
  bool same_origin(const Url& other) const;

  struct Parsed;
  const std::shared_ptr<const Parsed>& parsed() const { return parsed_; }

 private:
  // Takes ownership of a libcurl URL handle (CURLU*).
  static Result<Url, HttpError> adopt(void* handle);
  std::shared_ptr<const Parsed> parsed_;
};

// A request body read on the blocking pool, piece by piece.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Blocking. Fills up to `buffer.size()` bytes and returns how many; 0 at the end.
  // An error ends the request with `ErrorKind::other` and this text.
  virtual Result<std::size_t, std::string> read(std::span<char> buffer) = 0;
};

// A body of a declared length; a source that ends early or runs long fails the request.
struct StreamedBody {
  std::shared_ptr<BodySource> source;
  std::uint64_t length = 0;
};

using Body = std::variant<std::monostate, std::string, StreamedBody>;

struct Request {
  std::string method = "GET";
  Url url;
  std::vector<Header> headers;  // sent in this order
  Body body;
  // Decodes a gzip answer. Asking the server for it is the caller's header to place.
  bool decode_gzip = false;
  // From sending to the last body byte; the client's `deadline` when unset.
  std::optional<std::chrono::milliseconds> deadline;
  // Overrides the client's `read_timeout` for this request.
  std::optional<std::chrono::milliseconds> read_timeout;
};

enum class HttpVersion { http1_0, http1_1, http2, other };

struct ResponseHead {
  unsigned status = 0;
  std::vector<Header> headers;                  // in arrival order
  std::optional<std::uint64_t> content_length;  // as declared (before any decoding)
  HttpVersion version = HttpVersion::other;
  std::string url;              // the URL this answer came from
  bool new_connection = false;  // false: a pooled connection was reused
  std::uint64_t lookups = 0;    // name lookups this request started
  std::uint64_t connects = 0;   // connection attempts this request made

  // The first value of a header, the name matched without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

namespace detail {
struct Exchange;
class Engine;
}  // namespace detail

// An answer whose head has arrived. Dropping it before the body's end cancels the
// transfer (and closes its connection if HTTP/1.1).
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  const ResponseHead& head() const { return head_; }
  unsigned status() const { return head_.status; }

  // The next piece of the body; nothing at its end. Pieces not yet taken hold the
  // transfer back once they pass `ClientSettings::receive_buffer`.
  rt::Task<Result<std::optional<std::string>, HttpError>> next_chunk();
  // The rest of the body. A declared length above `limit` fails at once without
  // reading; otherwise the read stops as soon as the bytes pass `limit`.
  rt::Task<Result<std::string, HttpError>> read_all(std::uint64_t limit = UINT64_MAX);
  // True once the rest of the body and its end have arrived: reading them will not wait.
  bool fully_arrived() const;
  // Stops the transfer now.
  void cancel();

 private:
  friend class HttpClient;
  Response(std::shared_ptr<detail::Engine> engine, std::shared_ptr<detail::Exchange> exchange, ResponseHead head);
  std::shared_ptr<detail::Engine> engine_;
  std::shared_ptr<detail::Exchange> exchange_;
  ResponseHead head_;
  bool ended_ = false;
};

// Called on the transfer thread; must be quick and must not call back into the client.
struct ClientHooks {
  std::function<void(std::string_view host)> on_lookup;   // a name lookup starts
  std::function<void(std::string_view host)> on_connect;  // a connection attempt starts
};

struct ClientSettings {
  std::chrono::milliseconds connect_timeout{30'000};
  // Inactivity limit: waiting for the head, between body pieces, and while the server
  // does not take request-body bytes. Unset: no limit.
  std::optional<std::chrono::milliseconds> read_timeout;
  // Default overall limit per request. Unset: none.
  std::optional<std::chrono::milliseconds> deadline;
  std::chrono::seconds idle_connection_age{300};
  // Idle connections kept in the pool over all hosts (libcurl keeps no per-host cap).
  unsigned max_idle_connections = 20;
  // False: TLS offers only "http/1.1", and HTTP/2 is never spoken.
  bool http2 = true;
  // Extra trusted authorities (PEM), added to the system's roots.
  std::string extra_ca_pem;
  // libcurl CURLOPT_RESOLVE entries ("host:port:address"), for tests and pinning.
  std::vector<std::string> resolve;
  // Answer-body bytes buffered ahead of the reader before the transfer pauses.
  std::size_t receive_buffer = 1 << 20;
  // Request-body pieces read ahead on the blocking pool, and their size.
  std::size_t upload_chunks = 2;
  std::size_t upload_chunk_size = 64 * 1024;
  ClientHooks hooks;
};

struct ClientCounters {
  std::uint64_t lookups = 0;
  std::uint64_t connects = 0;
};

struct RedirectAttempt {
  unsigned status = 0;
  const Url& from;
  const Url& to;
  // Every URL requested so far in this chain, the first one included.
  const std::vector<Url>& chain;
};

enum class RedirectAction { follow, stop };
using RedirectPolicy = std::function<RedirectAction(const RedirectAttempt&)>;

// A handle: copies share one client and one pool.
class HttpClient {
 public:
  // `blocking` runs streamed-body reads (the runtime's blocking executor).
  static Result<HttpClient, HttpError> create(rt::Executor blocking, ClientSettings settings);

  // Sends `request` and waits for the answer head. Any status is an answer.
  rt::Task<Result<Response, HttpError>> send(Request request);

  // Like `send`, following redirects (301, 302, 303, 307, 308 with a location) for at
  // most `max_hops` hops, each only when `policy` says so. A redirect that is not
  // followed is the answer. 303, and 301/302 after a POST, continue as a GET without
  // body; 307/308 resend the body, which a streamed body cannot do (the redirect is
  // then the answer). Credentials (authorization, cookie, proxy-authorization) are
  // not carried to another origin.
  rt::Task<Result<Response, HttpError>> send_following(Request request, RedirectPolicy policy, unsigned max_hops);

  // A new client with the same settings and a fresh pool (new connections, new
  // name cache). This one keeps working until its last copy is gone.
  Result<HttpClient, HttpError> rebuild() const;

  ClientCounters counters() const;
  const ClientSettings& settings() const;

 private:
  explicit HttpClient(std::shared_ptr<detail::Engine> engine) : engine_(std::move(engine)) {}
  std::shared_ptr<detail::Engine> engine_;
};

}  // namespace qarvo::net
