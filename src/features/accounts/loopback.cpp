#include "src/features/accounts/loopback.hpp"

#include "api_client/session/signin.hpp"
#include "codec/text.hpp"
#include "url/url.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace qarvo::app::accounts {

namespace {

namespace net = boost::asio;
using net::ip::tcp;
namespace session = api_client::session;

constexpr std::size_t kHeadLimit = 16383;
constexpr std::size_t kReadChunk = 1024;
constexpr std::string_view kDonePage = "You can close this window and go back to the app.";

// A form value: "+" is a space, then the escapes ("%2B" stays a plus).
std::string form_decode(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced)
    if (c == '+') c = ' ';
  return codec::text::utf8_lossy(codec::text::percent_decode(spaced));
}

// The length of the Unicode white space character at `i`, 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Looks only at the bytes starting at `i`. Every multi-byte pattern below begins with a UTF-8
  // lead byte, so a caller stepping byte by byte cannot match in the middle of another character.
  const auto b = static_cast<unsigned char>(s[i]);
  if ((b >= 0x09 && b <= 0x0D) || b == 0x20) return 1;
  auto rest = s.substr(i);
  if (rest.starts_with("\xC2\x85") || rest.starts_with("\xC2\xA0")) return 2;
  if (rest.starts_with("\xE1\x9A\x80") || rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9") ||
      rest.starts_with("\xE2\x80\xAF") || rest.starts_with("\xE2\x81\x9F") || rest.starts_with("\xE3\x80\x80"))
    return 3;
  if (rest.size() >= 3 && rest.starts_with("\xE2\x80") && static_cast<unsigned char>(rest[2]) >= 0x80 &&
      static_cast<unsigned char>(rest[2]) <= 0x8A)
    return 3;
  return 0;
}

// Runs of white space count as one separator and give no empty pieces: " GET  /google " yields
// "GET" and "/google". The pieces are views into `line`, so its storage must outlive them.
std::vector<std::string_view> split_on_space(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0, start = 0;
  bool in_piece = false;
  while (i < line.size()) {
    if (auto n = space_at(line, i)) {
      if (in_piece) pieces.push_back(line.substr(start, i - start));
      in_piece = false;
      i += n;
    } else {
      if (!in_piece) start = i;
      in_piece = true;
      ++i;
    }
  }
  if (in_piece) pieces.push_back(line.substr(start));
  return pieces;
}

bool host_is_loopback(std::string_view head) {
  // Starting at the first line feed skips the request line. The first Host header decides, an
  // empty line ends the search, and a head without a Host header passes.
  std::size_t pos = head.find('\n');
  while (pos != std::string_view::npos && pos + 1 < head.size()) {
    const auto next = head.find('\n', pos + 1);
    auto line = head.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon != std::string_view::npos && codec::text::ascii_iequals(line.substr(0, colon), "host")) {
      auto value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      if (value == "127.0.0.1") return true;
      if (!value.starts_with("127.0.0.1:") || value.size() == 10) return false;
      for (char c : value.substr(10))
        if (c < '0' || c > '9') return false;
      return true;
    }
    pos = next;
  }
  return true;
}

// Returns nothing on why it stopped: a full head, too many bytes, an error or the peer's end all
// leave what arrived in `buffer` for the caller to judge. The size is checked before each read, so
// the buffer can pass kHeadLimit by up to one chunk.
rt::Task<void> read_head(tcp::socket& socket, std::string& buffer) {
  char chunk[kReadChunk];
  for (;;) {
    if (buffer.size() >= 4 && buffer.find("\r\n\r\n") != std::string::npos) co_return;
    if (buffer.size() > kHeadLimit) co_return;
    auto [ec, n] = co_await socket.async_read_some(net::buffer(chunk), net::as_tuple(net::use_awaitable));
    if (ec || n == 0) co_return;
    buffer.append(chunk, n);
  }
}

rt::Task<void> drain(tcp::socket& socket) {
  char chunk[kReadChunk];
  for (std::size_t total = 0; total < 65536;) {
    auto [ec, n] = co_await socket.async_read_some(net::buffer(chunk), net::as_tuple(net::use_awaitable));
    if (ec || n == 0) co_return;
    total += n;
  }
}

// Writes every byte, then ends the sending direction. Unread bytes are read away
// briefly before the connection closes, so the peer's copy of the answer is not lost
// to a reset.
rt::Task<void> write_all_to_socket(tcp::socket& socket, std::string bytes) {
  // `bytes` is taken by value so that it lives in this coroutine's frame while the write is
  // suspended; net::buffer only points at it.
  auto [ec, n] = co_await net::async_write(socket, net::buffer(bytes), net::as_tuple(net::use_awaitable));
  static_cast<void>(n);
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  // Draining is bounded both by this second and by the byte count in drain, so a peer that keeps
  // sending cannot hold up the next accept for long. After a failed write there is no answer left
  // to protect.
  if (!ec) co_await rt::timeout(std::chrono::seconds(1), drain(socket));
  socket.close(ignored);
}

rt::Task<std::optional<OAuthCallback>> serve(tcp::acceptor& acceptor, ListenerLimits limits) {
  using namespace net::experimental::awaitable_operators;
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(net::as_tuple(net::use_awaitable));
    // Closing or cancelling the acceptor ends the loop here; other accept errors just lead to
    // another try.
    if (ec == net::error::operation_aborted) co_return std::nullopt;
    if (ec) continue;
    boost::system::error_code peer_ec;
    auto peer = socket.remote_endpoint(peer_ec);
    if (peer_ec || !peer.address().is_loopback()) continue;
    std::string buffer;
    buffer.reserve(2048);
    const auto request_deadline = limits.clock->now() + limits.per_request;
    // Whichever side finishes first cancels the other. The buffer lives outside read_head, so
    // bytes received before the deadline are still parsed below.
    co_await (read_head(socket, buffer) || limits.clock->sleep_until(request_deadline));
    auto callback = parse_callback_request(codec::text::utf8_lossy(buffer));
    if (!callback) {
      co_await write_all_to_socket(socket, std::string(kNotFoundAnswer));
      continue;
    }
    co_await write_all_to_socket(socket, callback_answer(*callback));
    co_return callback;
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (true) {
    // Empty pieces are skipped and a name without "=" gets an empty value: "a=1&&b" gives ("a",
    // "1") and ("b", ""). Splitting comes before decoding, so an escaped "%26" stays inside its
    // value.
    const auto amp = query.find('&');
    auto piece = query.substr(0, amp);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      auto name = piece.substr(0, eq);
      auto value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs.emplace_back(form_decode(name), form_decode(value));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

std::optional<std::string> find_done_param(const std::vector<std::pair<std::string, std::string>>& pairs) {
  for (const auto& pair : pairs)
    if (pair.first == "done") return session::to_owned_string(pair);
  return std::nullopt;
}

std::optional<OAuthCallback> parse_callback_request(std::string_view text) {
  const auto lf = text.find('\n');
  // Text without a line feed is still taken as a request line if it is short enough; the second
  // check covers a long line that does have its line feed.
  if (lf == std::string_view::npos && text.size() > kHeadLimit) return std::nullopt;
  auto line = text.substr(0, lf);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() > kHeadLimit) return std::nullopt;
  const auto pieces = split_on_space(line);
  if (pieces.size() < 2 || pieces[0] != "GET") return std::nullopt;
  if (!host_is_loopback(text)) return std::nullopt;
  // The request target is only a path and query, so a fixed origin is put in front to make it a
  // full URL: "/google?code=x" then parses into path "/google" and query "code=x".
  auto parsed = url::parse("http://127.0.0.1" + std::string(pieces[1]));
  if (!parsed) return std::nullopt;
  session::CallbackProvider provider;
  if (parsed.value().path == "/google") provider = session::CallbackProvider::Google;
  else if (parsed.value().path == "/apple") provider = session::CallbackProvider::Apple;
  else return std::nullopt;
  const auto pairs = parse_form_pairs(parsed.value().query.value_or(""));
  auto values = session::parse_callback_query(provider, pairs);
  if (!values) return std::nullopt;
  // The provider, code and error are moved out of `values`, while the return address is looked up
  // in `pairs` and goes through valid_done_url. Its result decides between redirect and plain page
  // in callback_answer.
  return OAuthCallback{std::move(values->provider), std::move(values->code), std::move(values->error),
                       session::valid_done_url(find_done_param(pairs))};
}

std::string callback_answer(const OAuthCallback& callback) {
  if (callback.done)
    return "HTTP/1.1 302 Found\r\nLocation: " + *callback.done +
           "\r\nCache-Control: no-store\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  // The length is computed from kDonePage, so the text can change without touching the header. It
  // counts bytes, as Content-Length requires.
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: " +
         std::to_string(kDonePage.size()) + "\r\nConnection: close\r\n\r\n" + std::string(kDonePage);
}

std::optional<tcp::acceptor> bind_loopback_listener(const rt::Executor& executor) {
  boost::system::error_code ec;
  tcp::acceptor acceptor(executor);
  // Port 0 lets the system pick a free port; the caller reads the actual one from the acceptor's
  // local endpoint. The check of that endpoint below makes a failure show up here as an empty
  // result.
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (!ec) acceptor.local_endpoint(ec);
  if (ec) {
    acceptor.close(ec);
    return std::nullopt;
  }
  return acceptor;
}

rt::Task<void> oauth_loopback_server(tcp::acceptor acceptor, std::function<void(const OAuthCallback&)> on_callback,
                                     ListenerLimits limits) {
  using namespace net::experimental::awaitable_operators;
  const auto deadline = limits.clock->now() + limits.overall;
  // Index 0 means serve finished first, index 1 that the deadline passed, in which case
  // on_callback is not called. serve borrows the acceptor by reference, which holds because this
  // coroutine owns it and awaits the race before closing it.
  auto result = co_await (serve(acceptor, limits) || limits.clock->sleep_until(deadline));
  boost::system::error_code ignored;
  acceptor.close(ignored);
  if (result.index() != 0) co_return;
  auto& callback = std::get<0>(result);
  if (callback && on_callback) on_callback(*callback);
}

}  // namespace qarvo::app::accounts
