#include "webview_host/detail/command_listener.hpp"

#include "webview_host/loopback.hpp"

#include <openssl/crypto.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <strings.h>
#include <mutex>
#include <thread>

namespace qarvo::webview_host::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Owned by the listener and by the answers still to come, so an answer that comes after
// the listener stopped finds the context it would have resumed on still there.
struct CommandListener::State : std::enable_shared_from_this<State> {
  explicit State(Serve s) : serve(std::move(s)) {}
  Serve serve;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::string secret;
  std::uint16_t port = 0;
  std::thread thread;
  std::mutex mu;
  bool stopped = false;  // guarded by mu: no answer is handed to the context after it
};

namespace {

constexpr auto kIdle = std::chrono::seconds(120);
constexpr std::string_view kHost = "ipc.localhost";
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using Request = http::request<http::vector_body<std::uint8_t>>;
using Response = http::response<http::vector_body<std::uint8_t>>;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

beast::string_view name_of(std::string_view s) { return {s.data(), s.size()}; }

// The ipc host, bare or with this listener's own port (the browser is sent here by
// rewriting each paused request's address to that port).
bool our_host(const CommandListener::State& st, std::string_view host) {
  return iequals(host, kHost) || iequals(host, std::string(kHost) + ":" + std::to_string(st.port));
}

// Only our own browser gets in: the ipc host, and the run's secret exactly once.
bool trusted(const CommandListener::State& st, const Request& req) {
  if (req.count(http::field::host) != 1 || !our_host(st, req[http::field::host])) return false;
  if (req.count(name_of(kLoopbackSecretHeader)) != 1) return false;
  auto got = req[name_of(kLoopbackSecretHeader)];
  return got.size() == st.secret.size() && CRYPTO_memcmp(got.data(), st.secret.data(), got.size()) == 0;
}

LoopbackCall call_of(Request& req) {
  LoopbackCall call;
  call.method = std::string(req.method_string());
  call.target = std::string(req.target());
  for (const auto& field : req) {
    auto name = field.name_string();
    auto value = std::string(field.value());
    if (iequals(name, kLoopbackLabelHeader)) call.label = std::move(value);
    else if (iequals(name, kLoopbackOriginHeader)) call.origin = std::move(value);
    else if (iequals(name, kLoopbackFrameHeader)) call.main_frame = value == "main";
    else if (!iequals(name, kLoopbackSecretHeader) && !iequals(name, "host"))
      call.headers.emplace_back(std::string(name), std::move(value));
  }
  call.body = std::move(req.body());
  return call;
}

Response http_response(shell::SchemeResponse answer, unsigned version, bool keep_alive) {
  Response res{static_cast<http::status>(answer.status), version};
  for (auto& [name, value] : answer.headers) {
    if (iequals(name, "content-length") || iequals(name, "transfer-encoding") || iequals(name, "connection")) continue;
    bool printable = true;
    for (unsigned char c : value) printable = printable && (c == '\t' || (c >= 0x20 && c <= 0x7e));
    if (printable) res.insert(name_of(name), name_of(value));
  }
  res.body() = std::move(answer.body);
  res.prepare_payload();
  res.keep_alive(keep_alive);
  return res;
}

// Resumes a connection with the engine's answer. The state is a member declared before
// the handler so that it outlives it: dropping a handler unwinds its coroutine through
// the context.
template <class Handler>
struct Resume {
  std::shared_ptr<CommandListener::State> st;
  std::shared_ptr<Handler> handler;
  void operator()(shell::SchemeResponse r) const {
    std::lock_guard lock(st->mu);
    if (st->stopped) return;
    asio::post(st->io, [h = handler, r = std::move(r)]() mutable { std::move (*h)(std::move(r)); });
  }
};

// Hands the call to the engine and resumes with its answer, whichever thread gives it.
asio::awaitable<shell::SchemeResponse> serve_call(CommandListener::State* st, LoopbackCall call) {
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(shell::SchemeResponse)>(
      [st, &call](auto handler) {
        using Handler = decltype(handler);
        st->serve(std::move(call),
                  Resume<Handler>{st->shared_from_this(), std::make_shared<Handler>(std::move(handler))});
      },
      asio::use_awaitable);
}

asio::awaitable<void> serve_connection(CommandListener::State* st, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::vector_body<std::uint8_t>> parser;
    parser.header_limit(64 * 1024);
    // Command bodies have no size limit of their own; only the run's browser gets here.
    parser.body_limit(boost::none);
    stream.expires_after(kIdle);
    // The header first, so the secret is checked before a body is taken in.
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
    static_cast<void>(hn);
    if (hec || !trusted(*st, parser.get())) break;
    stream.expires_never();
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    static_cast<void>(n);
    if (ec) break;
    auto req = parser.release();
    const auto version = req.version();
    const bool keep = req.keep_alive();
    auto answer = co_await serve_call(st, call_of(req));
    auto res = http_response(std::move(answer), version, keep);
    stream.expires_after(kIdle);
    auto [wec, wn] = co_await http::async_write(stream, res, use_tuple);
    static_cast<void>(wn);
    if (wec || !keep) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> accept_connections(CommandListener::State* st) {
  for (;;) {
    auto [ec, socket] = co_await st->acceptor.async_accept(use_tuple);
    if (ec) {
      if (ec == asio::error::operation_aborted || !st->acceptor.is_open()) co_return;
      continue;
    }
    asio::co_spawn(st->io, serve_connection(st, std::move(socket)), asio::detached);
  }
}

}  // namespace

std::optional<std::unique_ptr<CommandListener>> CommandListener::start(Serve serve) {
  auto st = std::make_shared<State>(std::move(serve));
  st->secret = make_loopback_secret();
  if (st->secret.empty()) return std::nullopt;
  beast::error_code ec;
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
  st->acceptor.open(at.protocol(), ec);
  if (!ec) st->acceptor.bind(at, ec);
  if (!ec) st->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::nullopt;
  st->port = st->acceptor.local_endpoint().port();
  asio::co_spawn(st->io, accept_connections(st.get()), asio::detached);
  st->thread = std::thread([io = &st->io] { io->run(); });
  return std::unique_ptr<CommandListener>(new CommandListener(std::move(st)));
}

CommandListener::~CommandListener() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
  }
  state_->io.stop();
  // The last owner of the engine may let it go in an answer on the listener's own thread.
  if (state_->thread.get_id() == std::this_thread::get_id()) state_->thread.detach();
  else if (state_->thread.joinable()) state_->thread.join();
}

std::uint16_t CommandListener::port() const { return state_->port; }
const std::string& CommandListener::secret() const { return state_->secret; }

}  // namespace qarvo::webview_host::detail
