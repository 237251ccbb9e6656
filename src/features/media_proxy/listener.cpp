/*
 * Accepts loopback connections, checks each request, passes it to the MediaServe callback and
 * writes the answer back. One accept loop admits connections and spawns a task for each, which
 * handles its requests one after another until an error or the end of keep-alive. The listener and
 * all its tasks share one State by pointer, so the State lives until the last of them ends. The
 * secret and port are set before the accept loop is spawned and are read without the lock
 * afterwards; the connection slots and the stop flag need it.
 */
#include "src/features/media_proxy/listener.hpp"

#include "codec/text.hpp"

#include <openssl/crypto.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace qarvo::app::media_proxy {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Media requests have no bodies; a larger one is refused before it is read.
constexpr std::uint64_t kBodyLimit = 65'536;

using codec::text::ascii_iequals;

}  // namespace

struct MediaListener::State {
  State(MediaServe s, rt::Executor e, ListenerLimits l)
      : serve(std::move(s)), executor(e), acceptor(e), limits(l), connections(l.max_connections) {}
  MediaServe serve;
  rt::Executor executor;
  tcp::acceptor acceptor;
  ListenerLimits limits;
  std::string secret;
  std::uint16_t port = 0;
  mutable std::mutex mu;
  // Under mu, and never reset. The accept loop tests it under the same lock before adding a
  // connection, so none slips in after stop() has ended the others.
  bool stopped = false;
  std::optional<rt::TaskHandle> accepting;
  webview_host::ConnectionSlots connections;  // under mu
};

namespace {

// An answer's body as Beast writes it: the slices where they lie, gathered into one
// write, never joined into a buffer of the listener's own.
struct SlicesBody {
  using value_type = BodySlices;

  static std::uint64_t size(const value_type& body) {
    std::uint64_t n = 0;
    for (const auto& slice : body) n += slice.size;
    return n;
  }

  // Keeps only a reference to the body, so the response must stay alive until the write completes;
  // serve_connection holds it in a local across the await.
  class writer {
   public:
    using const_buffers_type = std::vector<asio::const_buffer>;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(beast::error_code& ec) { ec = {}; }

    // Hands over all slices at once; the false says that nothing follows. Empty slices are left
    // out, so sizes 10, 0 and 5 give two buffers, and a body with no bytes gives none.
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (done_) return boost::none;
      done_ = true;
      const_buffers_type buffers;
      buffers.reserve(body_.size());
      for (const auto& slice : body_)
        if (slice.size > 0) buffers.emplace_back(slice.data.get(), slice.size);
      if (buffers.empty()) return boost::none;
      return std::make_pair(std::move(buffers), false);
    }

   private:
    const value_type& body_;
    bool done_ = false;
  };
};

using Request = http::request<http::vector_body<std::uint8_t>>;
using Response = http::response<SlicesBody>;

// The tzmedia host, bare or with this listener's own port (the browser is sent here by
// port, the name resolving to loopback by itself).
bool our_host(const MediaListener::State& st, std::string_view host) {
  // With port 50000, "tzmedia.localhost" and "TZMEDIA.localhost:50000" match, while any other port
  // does not.
  if (ascii_iequals(host, kMediaHost)) return true;
  const std::string with_port = std::string(kMediaHost) + ":" + std::to_string(st.port);
  return ascii_iequals(host, with_port);
}

// Only our own browser gets in: the tzmedia host, and the run's secret exactly once.
bool trusted(const MediaListener::State& st, const Request& req) {
  // A repeated Host or secret header is refused outright, so there is no question of which copy
  // counts.
  if (req.count(http::field::host) != 1 || !our_host(st, req[http::field::host])) return false;
  const auto name = webview_host::kLoopbackSecretHeader;
  if (req.count(beast::string_view(name.data(), name.size())) != 1) return false;
  auto got = req[beast::string_view(name.data(), name.size())];
  // The length test must come first, as CRYPTO_memcmp reads the same count from both sides. Its
  // running time does not reveal where the bytes differ.
  return got.size() == st.secret.size() && CRYPTO_memcmp(got.data(), st.secret.data(), got.size()) == 0;
}

shell::SchemeRequest scheme_request(Request& req) {
  shell::SchemeRequest out;
  out.method = std::string(req.method_string());
  out.uri = "tzmedia://localhost" + std::string(req.target());
  for (const auto& field : req) {
    auto name = std::string(field.name_string());
    if (ascii_iequals(name, webview_host::kLoopbackLabelHeader)) {
      out.webview_label = std::string(field.value());
      continue;
    }
    if (ascii_iequals(name, webview_host::kLoopbackSecretHeader) || ascii_iequals(name, "host")) continue;
    out.headers.emplace_back(std::move(name), std::string(field.value()));
  }
  out.body = std::move(req.body());
  return out;
}

Response http_response(MediaAnswer answer, unsigned version, bool keep_alive) {
  Response res{static_cast<http::status>(answer.status), version};
  bool has_length = false;
  for (auto& [name, value] : answer.headers) {
    // A header whose value fails the check is dropped and the answer still goes out. A dropped
    // Content-Length does not count as present, so the length is computed below.
    if (!is_valid_header_value(value)) continue;
    if (ascii_iequals(name, "content-length")) has_length = true;
    res.insert(beast::string_view(name), beast::string_view(value));
  }
  // A HEAD answer names the length of the body it leaves out; anything else without
  // one gets the length of what it carries.
  if (!has_length) res.content_length(answer.body_size());
  // Moved only after body_size() has been read.
  res.body() = std::move(answer.body);
  res.keep_alive(keep_alive);
  return res;
}

// For answers made here without the callback, which must therefore bring their own sandbox policy.
Answer refusal(std::uint16_t status) {
  auto a = media_status_response(status);
  set_header(a, "content-security-policy", "sandbox");
  return a;
}

rt::Task<void> serve_connection(std::shared_ptr<MediaListener::State> st, tcp::socket socket,
                                std::shared_ptr<std::atomic<bool>> waiting) {
  beast::tcp_stream stream(std::move(socket));
  // Lives outside the loop because one read may already bring in the start of the next request.
  // The parser, by contrast, serves a single message and is made anew each round.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::vector_body<std::uint8_t>> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(kBodyLimit);
    // True from here until a request has been read, false while it is being answered. The flag is
    // shared with the connection's entry in the slots.
    waiting->store(true);
    // One deadline covers both the idle wait and the arrival of the whole request. It is lifted
    // while the callback works, so a slow answer does not end the connection.
    stream.expires_after(st->limits.idle);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    static_cast<void>(n);
    stream.expires_never();
    waiting->store(false);
    MediaAnswer answer;
    bool keep = false;
    // Stands for HTTP/1.1, used when the request could not be parsed and has no version to echo.
    unsigned version = 11;
    if (ec) {
      // A connection that closed, idled out or was ended between requests gets nothing;
      // a request the parser refused gets a 400 before the connection closes.
      if (!parser.got_some() || ec == asio::error::operation_aborted || ec == beast::error::timeout ||
          ec == http::error::end_of_stream || ec == asio::error::connection_reset || ec == asio::error::eof)
        co_return;
      answer = refusal(400);
    } else {
      auto req = parser.release();
      version = req.version();
      keep = req.keep_alive();
      if (!trusted(*st, req)) {
        answer = refusal(403);
        // A request that fails the checks also loses its connection, whatever keep-alive it asked
        // for.
        keep = false;
      } else if (req.target().empty() || req.target().front() != '/') {
        answer = refusal(400);
      } else {
        try {
          answer = co_await st->serve(scheme_request(req));
        } catch (...) {
          // An exception from the callback costs only this request; the connection may carry on.
          answer = refusal(500);
        }
      }
    }
    auto res = http_response(std::move(answer), version, keep);
    // The deadline spans the complete answer, not each single write.
    stream.expires_after(st->limits.write);
    auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    static_cast<void>(wn);
    if (wec || !keep) {
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }
  }
}

rt::Task<void> accept_connections(std::shared_ptr<MediaListener::State> st) {
  webview_host::AcceptBackoff backoff;
  asio::steady_timer pause(st->executor);
  for (;;) {
    auto [ec, socket] = co_await st->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    // A cancelled accept or a closed acceptor ends the loop; other errors fall through to the
    // pause.
    if (ec && (ec == asio::error::operation_aborted || !st->acceptor.is_open())) co_return;
    // A connection that would eat into the descriptor reserve is closed at once and treated as if
    // descriptors had run out, so the loop backs off.
    if (!ec && !webview_host::leaves_reserve(socket.native_handle(), st->limits.reserve)) {
      beast::error_code ignored;
      socket.close(ignored);
      ec = asio::error::no_descriptors;
    }
    if (ec) {
      // Out of descriptors (or any other failure) stays so for a while; retrying at once
      // spins a core.
      pause.expires_after(backoff.failed());
      auto [wait_ec] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      if (wait_ec == asio::error::operation_aborted) co_return;
      continue;
    }
    backoff.succeeded();
    // Held from the stopped test to the add, so stop() sees either no connection or a registered
    // one. Nothing below may co_await while it is held.
    std::lock_guard lock(st->mu);
    if (st->stopped) co_return;
    if (!st->connections.make_room()) {
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    // Starts as true, since a new connection has not sent a request yet.
    auto waiting = std::make_shared<std::atomic<bool>>(true);
    // Read before the socket is moved into the task.
    const int fd = socket.native_handle();
    auto task = rt::spawn(st->executor, serve_connection(st, std::move(socket), waiting));
    st->connections.add(webview_host::ConnectionSlots::Connection{[task] { return task.is_finished(); },
                                                                  [task]() mutable { task.abort(); }, waiting, fd});
  }
}

// The acceptor closes here, on the loop's own strand, however the loop ended (a stop
// cancels it mid-accept): no one else touches it while an accept may be pending.
rt::Task<void> accept_loop(std::shared_ptr<MediaListener::State> st) {
  // Swallows whatever ended the accepting, so the close below runs in every case.
  try {
    co_await accept_connections(st);
  } catch (...) {
  }
  beast::error_code ignored;
  st->acceptor.close(ignored);
}

}  // namespace

// The callable owns the proxy and a copy of env; State keeps it alive for as long as any
// connection task runs.
MediaServe media_serve(std::shared_ptr<MediaProxy> proxy, MediaEnv env) {
  return [proxy = std::move(proxy), env = std::move(env)](shell::SchemeRequest request) {
    return serve_media(proxy, env, std::move(request));
  };
}

codec::Result<std::unique_ptr<MediaListener>> MediaListener::start(MediaServe serve, rt::Executor executor,
                                                                   ListenerLimits limits) {
  auto st = std::make_shared<State>(std::move(serve), executor, limits);
  st->secret = webview_host::make_loopback_secret();
  if (st->secret.empty()) return codec::fail(std::string("media listener: no random secret"));
  beast::error_code ec;
  // Port 0 lets the system choose a free port, which is read back once the socket is bound.
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
  st->acceptor.open(at.protocol(), ec);
  if (!ec) st->acceptor.bind(at, ec);
  // Each step runs only if the one before succeeded, so ec holds the first failure.
  if (!ec) st->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return codec::fail("media listener: " + ec.message());
  st->port = st->acceptor.local_endpoint().port();
  // Spawned last, because the loop may run at once on another thread and needs the secret, the
  // port and a listening acceptor.
  st->accepting = rt::spawn(executor, accept_loop(st));
  return std::unique_ptr<MediaListener>(new MediaListener(std::move(st)));
}

MediaListener::~MediaListener() { stop(); }

std::size_t MediaListener::open_connections() const {
  std::lock_guard lock(state_->mu);
  return state_->connections.open();
}

std::uint16_t MediaListener::port() const { return state_->port; }
const std::string& MediaListener::secret() const { return state_->secret; }

webview_host::LoopbackScheme MediaListener::browser_side() const {
  return webview_host::LoopbackScheme{"tzmedia", state_->port, state_->secret};
}

// Safe to repeat; the destructor calls it as well. It only requests the end and does not wait:
// tasks still unwinding hold their own reference to State, and the accept loop closes the acceptor
// itself.
void MediaListener::stop() {
  std::lock_guard lock(state_->mu);
  if (state_->stopped) return;
  state_->stopped = true;
  if (state_->accepting) state_->accepting->abort();
  state_->connections.end_all();
}

}  // namespace qarvo::app::media_proxy
