#include "api_client/realtime/connection.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <variant>

#include "api_client/device.hpp"
#include "api_client/realtime/proxy.hpp"
#include "net/byte_stream.hpp"

namespace qarvo::api_client::realtime {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Status = codec::Status<ApiError>;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Plain or TLS: the websocket code is compiled once for both.
using Ws = websocket::stream<net::ByteStream>;

Status ok() { return Status(codec::Done{}); }
Status failed(std::string text) { return codec::fail(http_error(std::move(text))); }

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

struct WsTarget {
  bool tls = true;
  std::string host;  // without brackets
  std::string port;
  std::string target;
};

std::optional<WsTarget> parse_ws_url(std::string_view url) {
  WsTarget t;
  if (url.starts_with("wss://")) url.remove_prefix(6);
  else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
    t.tls = false;
  } else return std::nullopt;
  auto slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  t.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view port;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    t.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
  } else {
    auto colon = authority.rfind(':');
    t.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (t.host.empty()) return std::nullopt;
  t.port = port.empty() ? (t.tls ? "443" : "80") : std::string(port);
  return t;
}

// The address a libcurl-style "host:port:address" entry pins the host to.
std::optional<std::string> pinned_address(const std::vector<std::string>& entries, const WsTarget& t) {
  for (std::string_view e : entries) {
    if (e.starts_with("+") || e.starts_with("-")) e.remove_prefix(1);
    auto first = e.find(':');
    if (first == std::string_view::npos) continue;
    auto second = e.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    if (lower(e.substr(0, first)) == lower(t.host) && e.substr(first + 1, second - first - 1) == t.port) {
      std::string address(e.substr(second + 1));
      if (address.starts_with("[") && address.ends_with("]")) address = address.substr(1, address.size() - 2);
      return address;
    }
  }
  return std::nullopt;
}

std::string accept_key_for(std::string_view key) {
  std::string input = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  unsigned char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

// The first failed check of the upgrade answer, in the order the protocol lists them.
std::optional<std::string> upgrade_answer_fault(const websocket::response_type& res, std::string_view sent_key) {
  if (res.version() != 10 && res.version() != 11)
    return "unsupported version: HTTP/" + std::to_string(res.version() / 10) + "." + std::to_string(res.version() % 10);
  if (res.result_int() != 101) return "unexpected status code: " + res.body();
  auto connection = res.find(http::field::connection);
  if (connection == res.end() || lower(connection->value()).find("upgrade") == std::string::npos)
    return std::string("missing connection header");
  auto upgrade = res.find(http::field::upgrade);
  if (upgrade == res.end() || upgrade->value() != "websocket") return std::string("invalid upgrade header");
  auto accept = res.find(http::field::sec_websocket_accept);
  if (accept == res.end()) return std::string("missing accept key");
  if (accept->value() != accept_key_for(sent_key)) return "invalid accept key: " + std::string(accept->value());
  if (res.find(http::field::sec_websocket_protocol) != res.end()) return std::string("invalid protocol");
  return std::nullopt;
}

// When the life last heard from the server. Written by the reader and by the stream's
// control callback, read by the keep-alive: all on the life's strand.
struct Liveness {
  rt::Clock::Instant last_received{};
};

// A wait that only cancellation ends: for a watch whose sender is gone, which can never
// end the life again.
asio::awaitable<void> park_forever() {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer never(executor, asio::steady_timer::time_point::max());
  co_await never.async_wait(asio::use_awaitable);
}

// The loops below are the branches of one race set up per life, not per frame: each runs
// until it has a reason to end the life and closes the socket before saying so, which
// makes the socket operations of the others complete at once (the type-erased stream
// does not pass cancellation on to them).

// Reads until the server ends the socket or it fails; every accepted text goes straight
// to the broadcast.
asio::awaitable<Status> read_loop(Ws& ws, Liveness& live, rt::Clock& clock,
                                  rt::BroadcastSender<InboundWsFrame>& inbound) {
  beast::flat_buffer buffer;
  for (;;) {
    buffer.consume(buffer.size());
    auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
    static_cast<void>(n);
    if (ec) {
      // A close frame from the server counts as its close even when the TLS teardown that
      // follows it fails.
      const bool closed = ec == websocket::error::closed || ws.reason().code != websocket::close_code::none ||
                          ec == asio::error::eof || ec == ssl::error::stream_truncated ||
                          ec == http::error::end_of_stream;
      ws.next_layer().close();
      co_return failed(closed ? std::string("WS connection closed by server") : ec.message());
    }
    live.last_received = clock.now();
    if (!ws.got_text()) continue;
    const auto data = buffer.data();
    if (auto frame = accept_inbound_text(std::string_view(static_cast<const char*>(data.data()), data.size())))
      inbound.send(std::move(*frame));
  }
}

// Writes the queued frames in order, each with the token of the moment; a busy queue is
// drained without waiting in between. A put wakes the loop through a channel of its own,
// which resumes it on the life's strand in one hop.
asio::awaitable<Status> write_loop(Ws& ws, LifeInputs& in) {
  using Wake = asio::experimental::concurrent_channel<void(error_code)>;
  // One place: puts while the loop is busy writing leave one wake behind, never a lost one.
  auto wake = std::make_shared<Wake>(co_await asio::this_coro::executor, 1);
  in.outgoing->set_waker([wake] { static_cast<void>(wake->try_send(error_code{})); });
  struct Unset {
    OutgoingQueue* queue;
    ~Unset() { queue->set_waker(nullptr); }
  } unset{in.outgoing};
  for (;;) {
    while (auto frame = in.outgoing->try_take()) {
      auto token = ws_current_token(*in.session);
      if (!token) {
        ws.next_layer().close();
        co_return ok();
      }
      auto text = outgoing_wire_text(*frame, *token);
      auto [ec, n] = co_await ws.async_write(asio::buffer(text), use_tuple);
      static_cast<void>(n);
      if (ec) {
        ws.next_layer().close();
        co_return failed(ec.message());
      }
    }
    // The waker was set before the queue was first found empty, so a put since then has
    // left a wake in the channel.
    if (in.outgoing->finished()) {
      ws.next_layer().close();
      co_return ok();
    }
    auto [ec] = co_await wake->async_receive(use_tuple);
    if (ec) {
      // Cancelled: another branch ended the life.
      ws.next_layer().close();
      co_return ok();
    }
  }
}

// Pings every period and ends the life once the server has been silent for too long.
asio::awaitable<Status> keep_alive(Ws& ws, const Liveness& live, rt::Clock& clock) {
  auto next_tick = clock.now() + kPingPeriod;
  for (;;) {
    co_await clock.sleep_until(next_tick);
    auto now = clock.now();
    auto silent = now - live.last_received;
    if (silent > kSilenceLimit) {
      ws.next_layer().close();
      co_return failed("WS silent for " + debug_seconds(silent) + ", reconnecting");
    }
    // A tick served late moves the following ones instead of bunching them.
    next_tick = now - next_tick > std::chrono::milliseconds(5) ? now + kPingPeriod : next_tick + kPingPeriod;
    auto [ec] = co_await ws.async_ping({}, use_tuple);
    if (ec) {
      ws.next_layer().close();
      co_return failed(ec.message());
    }
  }
}

// Ends the life in order once the watched value reads false (signed out, inactive).
template <class T>
asio::awaitable<Status> until_false(Ws& ws, rt::WatchReceiver<T>& rx) {
  bool holds = true;
  while (holds) {
    const bool open = co_await rx.changed();
    if (open) holds = static_cast<bool>(rx.borrow());
    else co_await park_forever();
  }
  ws.next_layer().close();
  co_return ok();
}

// Serves an open websocket until something ends the life.
asio::awaitable<Status> serve(std::shared_ptr<Ws> ws, LifeInputs& in) {
  using namespace asio::experimental::awaitable_operators;
  rt::Clock& clock = *in.session->env().clock;
  auto live = std::make_shared<Liveness>();
  live->last_received = clock.now();
  ws->control_callback([live, clock = &clock](websocket::frame_type, beast::string_view) {
    // Pings are answered by the stream itself; every control frame counts as a sign of life.
    live->last_received = clock->now();
  });
  ws->text(true);
  // Set up once per life. The race waits for every branch to end, so they may hold
  // references to this frame. Each branch is made outside the co_await: g++ 12 destroys
  // the arguments of a coroutine called inside one twice.
  auto reading = rt::boxed(read_loop(*ws, *live, clock, *in.inbound));
  auto writing = rt::boxed(write_loop(*ws, in));
  auto pinging = rt::boxed(keep_alive(*ws, *live, clock));
  auto signed_in = rt::boxed(until_false(*ws, *in.session_rx));
  auto active = rt::boxed(until_false(*ws, *in.active_rx));
  auto race =
      std::move(reading) || std::move(writing) || std::move(pinging) || std::move(signed_in) || std::move(active);
  auto ended = co_await std::move(race);
  ws->next_layer().close();
  co_return std::visit([](auto& result) { return std::move(*result); }, ended);
}

// Beast draws the upgrade key from a per-thread ChaCha20 whose block counter advances only
// once every 16 blocks (Boost 1.81, still so upstream), so one thread's keys come round
// again after four upgrades: reconnects and the next sign-in sent keys already used. The
// key is Beast's own and cannot be replaced, as Beast checks the answer against it; so
// after each key this draws 16 blocks' worth of words on the same thread, which moves the
// generator to a counter it has never produced, and the next upgrade's key is new. Once
// Beast's counter steps per block this only costs a few microseconds per upgrade.
void move_past_sent_key() {
  auto next_word = websocket::detail::make_prng(true);
  for (int i = 0; i < 16 * 16; ++i) static_cast<void>(next_word());
}

struct Prepared {
  ContextRef context;
  HeaderList headers;
  WsTarget target;
};

asio::awaitable<Status> upgrade_and_serve(std::shared_ptr<Ws> ws, const Prepared& p, LifeInputs& in) {
  const bool offer = *in.offer_deflate;
  auto sent_key = std::make_shared<std::string>();
  ws->set_option(
      websocket::stream_base::decorator([headers = p.headers, offer, sent_key](websocket::request_type& req) {
        // The REST default headers in their order, then the compression offer.
        for (const auto& h : headers) req.erase(h.name);
        for (const auto& h : headers) req.insert(h.name, h.value);
        req.erase("sec-websocket-extensions");
        if (offer) req.insert("sec-websocket-extensions", "permessage-deflate");
        *sent_key = std::string(req[http::field::sec_websocket_key]);
        move_past_sent_key();
      }));
  ws->set_option(websocket::stream_base::timeout{p.context->http1.settings().connect_timeout,
                                                 websocket::stream_base::none(), false});
  ws->read_message_max(kMaxInboundMessage);
  ws->write_buffer_bytes(kSocketBuffer);
  ws->auto_fragment(false);

  std::string host_header = p.target.host.find(':') != std::string::npos ? "[" + p.target.host + "]" : p.target.host;
  if (!((p.target.tls && p.target.port == "443") || (!p.target.tls && p.target.port == "80")))
    host_header += ":" + p.target.port;
  websocket::response_type res;
  auto [ec] = co_await ws->async_handshake(res, host_header, p.target.target, use_tuple);
  const bool answered = res.result_int() != 0;
  if (!answered && ec) co_return failed("WS connect failed: " + ec.message());
  if (offer && res.find(http::field::sec_websocket_extensions) != res.end()) {
    *in.offer_deflate = false;
    co_return failed("server negotiated permessage-deflate; retrying without the offer");
  }
  if (auto fault = upgrade_answer_fault(res, *sent_key)) co_return failed("WS upgrade failed: " + *fault);
  if (ec) co_return failed("WS upgrade failed: " + ec.message());

  in.connected->send(true);
  if (!ws_current_token(*in.session)) {
    ws->next_layer().close();
    co_return ok();
  }
  co_return co_await serve(ws, in);
}

// A TCP connection to the target, through the proxy the environment names for it.
asio::awaitable<codec::Result<tcp::socket, std::string>> connect_tcp(const WsTarget& t,
                                                                     const net::ClientSettings& settings) {
  auto executor = co_await asio::this_coro::executor;
  beast::tcp_stream stream(executor);
  stream.expires_after(settings.connect_timeout);
  auto proxy = proxy_for(t.tls, t.host, platform_environment_reader());
  std::string host = proxy ? proxy->host : t.host;
  std::string port = proxy ? proxy->port : t.port;
  std::optional<std::string> pinned = proxy ? std::nullopt : pinned_address(settings.resolve, t);
  tcp::resolver resolver(executor);
  auto [rec, endpoints] = co_await resolver.async_resolve(
      pinned ? *pinned : host, port, pinned ? tcp::resolver::numeric_host : tcp::resolver::flags(), use_tuple);
  if (rec) co_return codec::fail("resolving " + host + ": " + rec.message());
  auto [cec, endpoint] = co_await stream.async_connect(endpoints, use_tuple);
  static_cast<void>(endpoint);
  if (cec) co_return codec::fail("connecting to " + host + ":" + port + ": " + cec.message());
  if (proxy) {
    std::string authority = (t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host) + ":" + t.port;
    http::request<http::empty_body> req{http::verb::connect, authority, 11};
    req.set(http::field::host, authority);
    if (!proxy->authorization.empty()) req.set(http::field::proxy_authorization, proxy->authorization);
    auto [wec, wn] = co_await http::async_write(stream, req, use_tuple);
    static_cast<void>(wn);
    if (wec) co_return codec::fail("proxy CONNECT: " + wec.message());
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    parser.skip(true);  // an answer to CONNECT has no body
    auto [rdec, rn] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
    static_cast<void>(rn);
    if (rdec) co_return codec::fail("proxy CONNECT: " + rdec.message());
    auto status = parser.get().result_int();
    if (status < 200 || status > 299) co_return codec::fail("proxy CONNECT answered " + std::to_string(status));
    if (buffer.size() != 0) co_return codec::fail("proxy CONNECT: unexpected bytes after the answer");
  }
  stream.expires_never();
  co_return stream.release_socket();
}

asio::awaitable<Status> open_and_serve(const Prepared& p, LifeInputs& in) {
  const auto& settings = p.context->http1.settings();
  auto socket = co_await connect_tcp(p.target, settings);
  if (!socket) co_return failed("WS connect failed: " + socket.error());
  if (!p.target.tls) {
    auto ws = std::make_shared<Ws>(net::ByteStream(beast::tcp_stream(std::move(socket).value())));
    co_return co_await upgrade_and_serve(ws, p, in);
  }
  ssl::context tls(ssl::context::tls_client);
  tls.set_default_verify_paths();
  if (!settings.extra_ca_pem.empty()) {
    error_code ec;
    tls.add_certificate_authority(asio::buffer(settings.extra_ca_pem), ec);
    if (ec) co_return failed("WS connect failed: extra authority: " + ec.message());
  }
  tls.set_verify_mode(ssl::verify_peer);
  net::ByteStream::Tls tls_stream(beast::tcp_stream(std::move(socket).value()), tls);
  tls_stream.set_verify_callback(ssl::host_name_verification(p.target.host));
  error_code ip_ec;
  asio::ip::make_address(p.target.host, ip_ec);
  if (ip_ec && !SSL_set_tlsext_host_name(tls_stream.native_handle(), p.target.host.c_str()))
    co_return failed("WS connect failed: cannot set the server name");
  static const unsigned char alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_set_alpn_protos(tls_stream.native_handle(), alpn, sizeof(alpn));
  auto ws = std::make_shared<Ws>(net::ByteStream(std::move(tls_stream)));
  ws->next_layer().tcp().expires_after(settings.connect_timeout);
  auto [hec] = co_await ws->next_layer().async_handshake(ssl::stream_base::client, use_tuple);
  if (hec) co_return failed("WS connect failed: TLS: " + hec.message());
  ws->next_layer().tcp().expires_never();
  co_return co_await upgrade_and_serve(ws, p, in);
}

}  // namespace

std::string ws_url(std::string_view api_base) {
  std::string base = clean_base(api_base);
  if (base.starts_with("https://")) base = "wss://" + base.substr(8);
  else if (base.starts_with("http://")) base = "ws://" + base.substr(7);
  return base + api_path("") + "/ws";
}

std::optional<std::string> ws_current_token(const session::SessionState& session) {
  auto current = session.current_session();
  if (!current || !current->token) return std::nullopt;
  return current->token->session_id;
}

std::string debug_seconds(std::chrono::nanoseconds d) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  auto nanos = (d - secs).count();
  std::string out = std::to_string(secs.count());
  if (nanos > 0) {
    std::string frac = std::to_string(nanos);
    frac.insert(0, 9 - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "s";
}

namespace {

// The deepest nesting of brackets outside strings. Measured before parsing because the
// JSON library's per-event callback, the other way to see depth, rescans the parent
// container after every value it closes: a message of many small objects took time
// quadratic in its length.
bool nesting_within(std::string_view text, int limit) {
  int level = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++level > limit) return false;
    } else if (c == '}' || c == ']') {
      --level;
    }
  }
  return true;
}

}  // namespace

std::optional<InboundWsFrame> accept_inbound_text(std::string_view text) {
  if (!nesting_within(text, kMaxInboundDepth)) return std::nullopt;
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto type = value.find("type");
  if (type == value.end() || !type->is_string()) return std::nullopt;
  std::string frame_type = type->get<std::string>();
  return InboundWsFrame{std::move(frame_type), value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

std::string outgoing_wire_text(const OutgoingFrame& frame, std::string_view token) {
  // The members in sorted order, written straight after one another: building a document
  // around them first would copy the frame's data.
  auto text = [](std::string_view s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  return R"({"data":)" + frame.data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + R"(,"ref":)" +
         text(frame.ref) + R"(,"token":)" + text(token) + R"(,"type":)" + text(frame.type) + "}";
}

rt::Task<codec::Status<ApiError>> ws_run_connection(LifeInputs in) {
  auto token_op = in.session->fresh_access_token();
  auto token = co_await std::move(token_op);
  if (!token) co_return codec::fail(token.take_error());
  if (token.value().token.empty()) co_return codec::fail(auth_error("not signed in"));
  const std::string authorization = "Bearer " + token.value().token;

  Prepared p;
  // The reader keeps a reference to the handle until it is awaited.
  const ApiClient reader{in.core, nullptr};
  auto context_op = read_client_context(reader);
  p.context = co_await std::move(context_op);
  auto headers = default_headers(p.context->device_info, p.context->user_agent, authorization, "[FREE]");
  if (!headers) co_return codec::fail(headers.take_error());
  p.headers = std::move(headers).value();
  auto target = parse_ws_url(ws_url(in.core->options.endpoint.api_base));
  if (!target) co_return failed("WS connect failed: unsupported URL scheme");
  p.target = std::move(*target);
  co_return co_await open_and_serve(p, in);
}

}  // namespace qarvo::api_client::realtime
