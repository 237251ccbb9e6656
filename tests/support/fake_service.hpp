#pragma once

// A real HTTP/1.1 and websocket server on 127.0.0.1 that tests script and inspect.
//
// Point code under test at it by constructor injection: `base_url()` for the address,
// `ca_file()` or `ca_pem()` for the extra trusted authority, and short timeouts of the
// test's own choosing. Handlers run on the service's own thread and must not block; to
// hold an answer until the test says so, put a `Gate` in the reply.

#include "tests/support/test_certificates.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::testing {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

// One request as it arrived.
struct RecordedRequest {
  std::string method;               // as sent, so extension methods and odd case survive
  std::string target;               // path and query
  std::string path;                 // target without the query
  std::string query;                // after '?', without it
  unsigned version = 11;            // 10 or 11
  std::vector<Header> headers;      // wire order, names in the case sent
  std::string body;                 // empty when the route only counts body bytes
  std::uint64_t body_bytes = 0;     // body bytes read, stored or not
  bool body_complete = true;        // false when the answer came before the whole body
  bool websocket = false;           // an upgrade to a websocket
  std::uint64_t connection_id = 0;  // equal ids mean one reused connection
  bool tls = false;
  std::chrono::system_clock::time_point received_at;

  // The first value of a header, matched without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
};

// Lets a test release held answers. Open once; waiting answers then proceed.
class Gate {
 public:
  void open();
  bool is_open() const;
  // Calls `f` once the gate is open, at once if it already is. Any thread.
  void on_open(std::function<void()> f);

 private:
  mutable std::mutex mutex_;
  bool open_ = false;
  std::vector<std::function<void()>> waiting_;
};

// A part of a streamed body, sent after `delay`.
struct Piece {
  std::chrono::milliseconds delay{0};
  std::string bytes;
};

// What the service does with one request. The default is an empty 200.
struct Reply {
  enum class Then {
    next_request,  // keep the connection for the next request (unless either side asked to close)
    stall,         // keep the connection open and never send or read anything more
    close,         // close the connection right after what was sent
  };

  unsigned status = 200;
  std::vector<Header> headers;  // sent in this order, after the date header
  std::string body;
  // Sent after the head when not empty (then `body` is ignored): one chunk per piece with
  // `chunked`, otherwise raw bytes under a content-length of their sum.
  std::vector<Piece> pieces;
  bool chunked = false;
  // A declared length other than the bytes sent, e.g. for a body that stops midway.
  std::optional<std::uint64_t> content_length;
  bool gzip = false;                   // gzip-encode `body` (or every piece together) and say so
  std::chrono::milliseconds delay{0};  // wait before the head
  std::shared_ptr<Gate> gate;          // and wait for this to open, too
  bool send_head = true;               // false: send nothing at all
  Then then = Then::next_request;
  // The `date` header: the service clock by default, this text when set.
  std::optional<std::string> date;
  bool omit_date = false;

  static Reply text(unsigned status, std::string body, std::string content_type = "text/plain");
  static Reply json(unsigned status, std::string body);
  static Reply redirect(unsigned status, std::string location);
  // Accepts the request and never answers.
  static Reply black_hole();
  // Closes the connection without an answer.
  static Reply close_without_answer();
  // Sends the head promising `content_length` bytes, then nothing more.
  static Reply head_then_stall(std::uint64_t content_length = 1024);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// Answers each request with the next reply of `replies`, repeating the last one
// (e.g. a 401 once, then 200s).
Handler replies_in_turn(std::vector<Reply> replies);

struct RouteOptions {
  // When set, the handler runs after this many body bytes have been read and the service
  // stops reading there: 0 answers on the head alone (e.g. a 413 before the upload),
  // and a black-hole reply leaves the uploader stalled. The connection closes after such
  // an answer, since the rest of the body is never read.
  std::optional<std::uint64_t> answer_after_body_bytes;
  // False: count body bytes without keeping them (large uploads).
  bool store_body = true;
};

// One open websocket. Every method may be called from any thread.
class WebSocketPeer {
 public:
  virtual ~WebSocketPeer() = default;
  virtual void send_text(std::string text) = 0;
  virtual void send_binary(std::string bytes) = 0;
  // Sends a close frame after the frames already queued.
  virtual void close(std::uint16_t code, std::string reason = {}) = 0;
  virtual const RecordedRequest& upgrade_request() const = 0;
};

struct WebSocketMessage {
  bool binary = false;
  std::string data;
};

struct WebSocketHandler {
  // A reply here refuses the upgrade with that answer.
  std::function<std::optional<Reply>(const RecordedRequest&)> on_upgrade;
  std::function<void(const std::shared_ptr<WebSocketPeer>&)> on_open;
  // Unset: echo every message back.
  std::function<void(const std::shared_ptr<WebSocketPeer>&, const WebSocketMessage&)> on_message;
  // Never read after the handshake: pings and closes go unanswered.
  bool silent = false;
};

struct FakeServiceOptions {
  bool tls = true;
  // Names the server certificate covers besides "localhost" and 127.0.0.1, for code that
  // talks to fixed host names resolved to 127.0.0.1 (see `resolve_entry`).
  std::vector<std::string> extra_dns_names;
  enum class Certificate { valid, expired, untrusted } certificate = Certificate::valid;
};

// The fake service. Listens on 127.0.0.1 with an ephemeral port from construction to
// destruction; the destructor closes every connection, stalled ones included.
class FakeService {
 public:
  explicit FakeService(FakeServiceOptions options = {});
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // False when the service could not start; `error()` says why.
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  bool tls() const { return options_.tls; }
  std::uint16_t port() const { return port_; }
  std::string base_url() const;                       // "https://127.0.0.1:<port>"
  std::string host_url(std::string_view host) const;  // "https://<host>:<port>"
  // A libcurl CURLOPT_RESOLVE entry sending `host` to this service.
  std::string resolve_entry(std::string_view host) const;

  // The authority that signed the server certificate, for the client's trust store.
  const std::string& ca_pem() const;
  const std::string& ca_file() const;  // the same as a file in a temporary folder
  TestCertificateAuthority& authority();

  // Routes. A later route with the same method and path replaces the earlier one.
  // Method "*" matches any method. Paths match exactly (query aside); prefix routes
  // match any path that starts with the prefix, the longest prefix winning. Anything
  // unmatched gets 404.
  void route(std::string method, std::string path, Handler handler, RouteOptions options = {});
  void route_prefix(std::string method, std::string prefix, Handler handler, RouteOptions options = {});
  void websocket(std::string path, WebSocketHandler handler = {});

  // Shifts the `date` header from the real clock.
  void set_clock_skew(std::chrono::seconds skew);
  std::string date_now() const;  // the text the next answer will carry

  // Recorded requests in arrival order (websocket upgrades included).
  std::vector<RecordedRequest> requests() const;
  // Waits until at least `n` requests are recorded; false on timeout.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void clear();
  // Connections accepted so far (not cleared by `clear`).
  std::uint64_t accepted_connections() const;
  // An outage: down closes every connection (websockets included) and refuses new ones;
  // up listens again on the same port. False when the port could not be had again.
  bool set_down(bool down);

  struct Impl;

 private:
  FakeServiceOptions options_;
  std::string error_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Impl> impl_;
};

// gzip bytes, as a server would send them under `content-encoding: gzip`.
std::string gzip_encode(std::string_view bytes);
// The IMF-fixdate form of a time, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string imf_fixdate(std::chrono::system_clock::time_point t);

}  // namespace qarvo::testing
