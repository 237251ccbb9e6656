#include "webview_host/detail/command_listener.hpp"

#include "webview_host/listener_guard.hpp"
#include "webview_host/loopback.hpp"

#include "codec/text.hpp"

#include <openssl/crypto.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <charconv>
#include <map>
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
  State(Serve s, ListenerLimits l) : serve(std::move(s)), limits(l), connections(l.max_connections) {}
  Serve serve;
  ListenerLimits limits;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  // Only on the listener's thread.
  ConnectionSlots connections;
  std::string secret;
  std::uint16_t port = 0;
  std::thread thread;
  std::mutex mu;
  bool stopped = false;  // guarded by mu: no answer is handed to the context after it
  struct Waiting {
    std::string secret;
    std::chrono::steady_clock::time_point until;
    Pass pass;
  };
  std::map<std::uint64_t, Waiting> passes;  // guarded by mu, by number
  std::uint64_t next_pass = 1;
};

namespace {

constexpr std::string_view kHost = "ipc.localhost";
constexpr std::string_view kPassPath = "/.pass/";
constexpr auto kPassLife = std::chrono::seconds(60);
constexpr std::size_t kMostPasses = 16;
// Beast reads a body in pieces no larger than the buffer's free room (and never over
// 64 KiB), and a buffer left at the size the header needed took a 20 MB body in pieces
// of about a kilobyte, each its own trip through the context.
constexpr std::size_t kBodyReadRoom = 64 * 1024;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using Request = http::request<http::vector_body<std::uint8_t>>;
using Response = http::response<http::vector_body<std::uint8_t>>;

using codec::text::ascii_iequals;

beast::string_view name_of(std::string_view s) { return {s.data(), s.size()}; }

// The ipc host, bare or with this listener's own port (the browser is sent here by
// rewriting each paused request's address to that port).
bool our_host(const CommandListener::State& st, std::string_view host) {
  return ascii_iequals(host, kHost) || ascii_iequals(host, std::string(kHost) + ":" + std::to_string(st.port));
}

// Only our own browser gets in: the ipc host, and the run's secret exactly once.
bool trusted(const CommandListener::State& st, const Request& req) {
  if (req.count(http::field::host) != 1 || !our_host(st, req[http::field::host])) return false;
  if (req.count(name_of(kLoopbackSecretHeader)) != 1) return false;
  auto got = req[name_of(kLoopbackSecretHeader)];
  return got.size() == st.secret.size() && CRYPTO_memcmp(got.data(), st.secret.data(), got.size()) == 0;
}

// The headers the engine adds are the engine's alone: a request that shows a pass has
// them dropped with the host.
bool engine_header(std::string_view name) {
  return ascii_iequals(name, kLoopbackSecretHeader) || ascii_iequals(name, kLoopbackLabelHeader) ||
         ascii_iequals(name, kLoopbackOriginHeader) || ascii_iequals(name, kLoopbackFrameHeader) ||
         ascii_iequals(name, "host");
}

// "<number>-<secret>": the pass is found by its number and proven by its secret.
std::optional<Pass> take_pass(CommandListener::State& st, std::string_view token) {
  const auto dash = token.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(token.data(), token.data() + dash, number);
  if (error != std::errc() || end != token.data() + dash) return std::nullopt;
  const auto secret = token.substr(dash + 1);
  std::lock_guard lock(st.mu);
  auto it = st.passes.find(number);
  if (it == st.passes.end()) return std::nullopt;
  const auto& want = it->second.secret;
  if (secret.size() != want.size() || CRYPTO_memcmp(secret.data(), want.data(), want.size()) != 0) return std::nullopt;
  auto waiting = std::move(it->second);
  st.passes.erase(it);
  if (std::chrono::steady_clock::now() > waiting.until) return std::nullopt;
  return std::move(waiting.pass);
}

// The call a pass stands for, with what the request itself brought.
LoopbackCall call_of(Pass pass, Request& req) {
  LoopbackCall call = std::move(pass.call);
  call.method = std::string(req.method_string());
  call.headers.clear();
  for (const auto& field : req)
    if (!engine_header(field.name_string())) call.headers.emplace_back(std::string(field.name_string()), field.value());
  call.body = std::move(req.body());
  return call;
}

LoopbackCall call_of(Request& req) {
  LoopbackCall call;
  call.method = std::string(req.method_string());
  call.target = std::string(req.target());
  for (const auto& field : req) {
    auto name = field.name_string();
    auto value = std::string(field.value());
    if (ascii_iequals(name, kLoopbackLabelHeader)) call.label = std::move(value);
    else if (ascii_iequals(name, kLoopbackOriginHeader)) call.origin = std::move(value);
    else if (ascii_iequals(name, kLoopbackFrameHeader)) call.main_frame = value == "main";
    else if (!ascii_iequals(name, kLoopbackSecretHeader) && !ascii_iequals(name, "host"))
      call.headers.emplace_back(std::string(name), std::move(value));
  }
  call.body = std::move(req.body());
  return call;
}

Response http_response(shell::SchemeResponse answer, unsigned version, bool keep_alive) {
  Response res{static_cast<http::status>(answer.status), version};
  for (auto& [name, value] : answer.headers) {
    if (ascii_iequals(name, "content-length") || ascii_iequals(name, "transfer-encoding") ||
        ascii_iequals(name, "connection"))
      continue;
    bool printable = true;
    for (unsigned char c : value) printable = printable && (c == '\t' || (c >= 0x20 && c <= 0x7e));
    if (printable) res.insert(name_of(name), name_of(value));
  }
  // Each answer is one call's, and a pass is spent once fetched: cached, every answer was
  // also written to the browser's disk cache in the profile, which halved the speed a page
  // read a large one at, and left a copy of it there.
  res.set(http::field::cache_control, "no-store");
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

// One connection's coroutine: `finished` is set when it ends, however it ends.
struct Finished {
  std::shared_ptr<std::atomic<bool>> flag;
  ~Finished() { flag->store(true); }
};

asio::awaitable<void> serve_connection(CommandListener::State* st, std::shared_ptr<beast::tcp_stream> held,
                                       std::shared_ptr<std::atomic<bool>> waiting,
                                       std::shared_ptr<std::atomic<bool>> finished) {
  Finished mark{std::move(finished)};
  beast::tcp_stream& stream = *held;
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::vector_body<std::uint8_t>> parser;
    parser.header_limit(64 * 1024);
    // Command bodies have no size limit of their own; only the run's browser gets here.
    parser.body_limit(boost::none);
    stream.expires_after(st->limits.idle);
    waiting->store(true);
    // The header first, so the secret or the pass is checked before a body is taken in.
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
    static_cast<void>(hn);
    waiting->store(false);
    if (hec) break;
    std::optional<Pass> pass;
    if (const auto& head = parser.get(); std::string_view(head.target()).starts_with(kPassPath)) {
      if (head.count(http::field::host) != 1 || !our_host(*st, head[http::field::host])) break;
      pass = take_pass(*st, std::string_view(head.target()).substr(kPassPath.size()));
      if (!pass) break;
      // A call is the calling document's alone: another origin showing its token gets nothing.
      if (!pass->answer && head.count(http::field::origin) == 1 &&
          std::string_view(head[http::field::origin]) != pass->call.origin)
        break;
    } else if (!trusted(*st, head)) {
      break;
    }
    stream.expires_never();
    if (buffer.capacity() - buffer.size() < kBodyReadRoom) buffer.reserve(buffer.size() + kBodyReadRoom);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    static_cast<void>(n);
    if (ec) break;
    auto req = parser.release();
    const auto version = req.version();
    const bool keep = req.keep_alive();
    shell::SchemeResponse answer;
    if (pass && pass->answer) answer = std::move(*pass->answer);
    else if (pass) answer = co_await serve_call(st, call_of(std::move(*pass), req));
    else answer = co_await serve_call(st, call_of(req));
    auto res = http_response(std::move(answer), version, keep);
    stream.expires_after(st->limits.write);
    auto [wec, wn] = co_await http::async_write(stream, res, use_tuple);
    static_cast<void>(wn);
    if (wec || !keep) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

// Anyone on the machine may connect, so connections are capped, idle ones make room for
// newer ones, and a failing accept backs off (listener_guard.hpp).
asio::awaitable<void> accept_connections(CommandListener::State* st) {
  AcceptBackoff backoff;
  asio::steady_timer pause(st->io);
  for (;;) {
    auto [ec, socket] = co_await st->acceptor.async_accept(use_tuple);
    if (ec && (ec == asio::error::operation_aborted || !st->acceptor.is_open())) co_return;
    if (!ec && !leaves_reserve(socket.native_handle(), st->limits.reserve)) {
      beast::error_code ignored;
      socket.close(ignored);
      ec = asio::error::no_descriptors;
    }
    if (ec) {
      // Out of descriptors stays so for a while: retrying at once spun a core.
      pause.expires_after(backoff.failed());
      auto [wait_ec] = co_await pause.async_wait(use_tuple);
      if (wait_ec == asio::error::operation_aborted || !st->acceptor.is_open()) co_return;
      continue;
    }
    backoff.succeeded();
    if (!st->connections.make_room()) {
      beast::error_code ignored;
      socket.close(ignored);
      continue;
    }
    const int fd = socket.native_handle();
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    auto waiting = std::make_shared<std::atomic<bool>>(true);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // Ended from this thread only, while it waits for a request: its read ends aborted.
    std::weak_ptr<beast::tcp_stream> weak = stream;
    st->connections.add(ConnectionSlots::Connection{[finished] { return finished->load(); },
                                                    [weak] {
                                                      if (auto s = weak.lock()) {
                                                        beast::error_code ignored;
                                                        s->socket().close(ignored);
                                                      }
                                                    },
                                                    waiting, fd});
    asio::co_spawn(st->io, serve_connection(st, std::move(stream), std::move(waiting), std::move(finished)),
                   asio::detached);
  }
}

}  // namespace

std::optional<std::unique_ptr<CommandListener>> CommandListener::start(Serve serve, ListenerLimits limits) {
  auto st = std::make_shared<State>(std::move(serve), limits);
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

std::string CommandListener::issue(Pass&& pass) {
  auto secret = make_loopback_secret();
  if (secret.empty()) return {};
  std::lock_guard lock(state_->mu);
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(state_->passes, [&](const auto& p) { return p.second.until < now; });
  while (state_->passes.size() >= kMostPasses) state_->passes.erase(state_->passes.begin());
  const auto number = state_->next_pass++;
  auto token = std::to_string(number) + "-" + secret;
  state_->passes.emplace(number, State::Waiting{std::move(secret), now + kPassLife, std::move(pass)});
  return token;
}

std::optional<Pass> CommandListener::take(std::string_view token) { return take_pass(*state_, token); }

std::string CommandListener::pass_url(std::string_view token) const {
  return "http://" + std::string(kHost) + ":" + std::to_string(state_->port) + std::string(kPassPath) +
         std::string(token);
}

std::uint16_t CommandListener::port() const { return state_->port; }
const std::string& CommandListener::secret() const { return state_->secret; }

}  // namespace qarvo::webview_host::detail
