#include "tests/support/fake_service.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

namespace qarvo::testing {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ws = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.name, name); });
}

// Streaming gzip, flushed after every piece so a client can decode each piece on arrival.
class GzipStream {
 public:
  GzipStream() { ok_ = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~GzipStream() {
    if (ok_) deflateEnd(&z_);
  }
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  std::string feed(std::string_view in, bool last) {
    std::string out;
    if (!ok_) return out;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    std::array<char, 16384> buf;
    int rc;
    do {
      z_.next_out = reinterpret_cast<Bytef*>(buf.data());
      z_.avail_out = static_cast<uInt>(buf.size());
      rc = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
      out.append(buf.data(), buf.size() - z_.avail_out);
    } while (rc == Z_OK && (z_.avail_out == 0 || last));
    return out;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

// Header lines of a request head (already accepted by Beast's parser), in order.
std::vector<Header> wire_headers(std::string_view head) {
  std::vector<Header> headers;
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  std::size_t pos = head.find("\r\n");  // past the request line
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    pos += 2;
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos || end == pos) break;
    std::string_view line = head.substr(pos, end - pos);
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
      headers.back().value += ' ';
      headers.back().value += trim(line);  // an obsolete folded continuation
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      headers.push_back({std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
    }
    pos = end;
  }
  return headers;
}

struct Route {
  Handler handler;
  RouteOptions options;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Free helpers

std::string gzip_encode(std::string_view bytes) {
  GzipStream gz;
  return gz.feed(bytes, true);
}

std::string imf_fixdate(std::chrono::system_clock::time_point t) {
  static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals(h.name, name)) return h.value;
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.name);
  return names;
}

void Gate::open() {
  std::vector<std::function<void()>> run;
  {
    std::lock_guard lock(mutex_);
    open_ = true;
    run.swap(waiting_);
  }
  for (auto& f : run) f();
}

bool Gate::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void Gate::on_open(std::function<void()> f) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) {
      waiting_.push_back(std::move(f));
      return;
    }
  }
  f();
}

Reply Reply::text(unsigned status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.headers.push_back({"content-type", std::move(content_type)});
  r.body = std::move(body);
  return r;
}

Reply Reply::json(unsigned status, std::string body) { return text(status, std::move(body), "application/json"); }

Reply Reply::redirect(unsigned status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.push_back({"location", std::move(location)});
  return r;
}

Reply Reply::black_hole() {
  Reply r;
  r.send_head = false;
  r.then = Then::stall;
  return r;
}

Reply Reply::close_without_answer() {
  Reply r;
  r.send_head = false;
  r.then = Then::close;
  return r;
}

Reply Reply::head_then_stall(std::uint64_t content_length) {
  Reply r;
  r.content_length = content_length;
  r.then = Then::stall;
  return r;
}

Handler replies_in_turn(std::vector<Reply> replies) {
  struct State {
    std::mutex mutex;
    std::vector<Reply> replies;
    std::size_t next = 0;
  };
  auto state = std::make_shared<State>();
  state->replies = std::move(replies);
  return [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    if (state->replies.empty()) return Reply{};
    std::size_t i = std::min(state->next++, state->replies.size() - 1);
    return state->replies[i];
  };
}

// ---------------------------------------------------------------------------------------
// The service

namespace {

// Posts work to the service thread while the service lives; afterwards does nothing.
// Held by gates and websocket handles, which tests may keep longer than the service.
class Poster {
 public:
  explicit Poster(net::io_context& io) : io_(&io) {}
  void post(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    if (io_) net::post(*io_, std::move(f));
  }
  void disable() {
    std::lock_guard lock(mutex_);
    io_ = nullptr;
  }

 private:
  std::mutex mutex_;
  net::io_context* io_;
};

class Session {
 public:
  virtual ~Session() = default;
  virtual void start() = 0;
  virtual void shutdown() = 0;
};

}  // namespace

struct FakeService::Impl {
  net::io_context io{1};
  net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
  ssl::context ssl_ctx{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::shared_ptr<Poster> poster = std::make_shared<Poster>(io);
  std::thread thread;
  bool tls = false;

  TestCertificateAuthority ca;
  std::filesystem::path temp_dir;
  std::string ca_file;

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::map<std::pair<std::string, std::string>, Route> exact;
  std::map<std::pair<std::string, std::string>, Route> prefixes;
  std::map<std::string, WebSocketHandler> sockets;
  std::vector<RecordedRequest> recorded;

  std::atomic<std::int64_t> skew_seconds{0};
  std::atomic<std::uint64_t> accepted{0};

  // Live sessions, touched only on the service thread. Held strongly so that stalled
  // connections stay open until the service ends.
  std::map<std::uint64_t, std::shared_ptr<Session>> sessions;

  explicit Impl(std::string ca_name) : ca(std::move(ca_name)) {}

  std::string date_now() const {
    return imf_fixdate(std::chrono::system_clock::now() + std::chrono::seconds(skew_seconds.load()));
  }

  void record(const RecordedRequest& r) {
    {
      std::lock_guard lock(mutex);
      recorded.push_back(r);
    }
    arrived.notify_all();
  }

  std::optional<Route> find_route(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex);
    for (const char* m : {method.c_str(), "*"}) {
      if (auto it = exact.find({m, path}); it != exact.end()) return it->second;
    }
    const Route* best = nullptr;
    std::size_t best_len = 0;
    for (const auto& [key, route] : prefixes) {
      if ((key.first == method || key.first == "*") && path.starts_with(key.second) &&
          (best == nullptr || key.second.size() > best_len)) {
        best = &route;
        best_len = key.second.size();
      }
    }
    if (best) return *best;
    return std::nullopt;
  }

  std::optional<WebSocketHandler> find_socket(const std::string& path) const {
    std::lock_guard lock(mutex);
    if (auto it = sockets.find(path); it != sockets.end()) return it->second;
    return std::nullopt;
  }

  void accept_next();
  void forget(std::uint64_t id) { sessions.erase(id); }
};

namespace {

template <class Stream>
constexpr bool is_tls_stream = !std::is_same_v<Stream, beast::tcp_stream>;

// The websocket side of one connection, after the upgrade.
template <class Stream>
class WebSocketSession : public Session, public std::enable_shared_from_this<WebSocketSession<Stream>> {
 public:
  WebSocketSession(FakeService::Impl& svc, std::uint64_t id, Stream&& stream, RecordedRequest upgrade,
                   WebSocketHandler handler)
      : svc_(svc), id_(id), ws_(std::move(stream)), handler_(std::move(handler)) {
    upgrade_ = std::move(upgrade);
  }

  void accept(http::request<http::empty_body> req) {
    handle_ = std::make_shared<Handle>(svc_.poster, this->weak_from_this(), upgrade_);
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(ws::stream_base::timeout{std::chrono::seconds(30), ws::stream_base::none(), false});
    req_ = std::move(req);
    ws_.async_accept(req_, [self = this->shared_from_this()](error_code ec) { self->on_accept(ec); });
  }

  void start() override {}

  void shutdown() override {
    error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  void send(bool binary, std::string data) {
    queue_.push_back({binary, std::move(data)});
    if (!writing_) write_next();
  }

  void close(std::uint16_t code, std::string reason) {
    close_ = ws::close_reason(static_cast<ws::close_code>(code), reason);
    if (!writing_) write_next();
  }

 private:
  class Handle : public WebSocketPeer {
   public:
    Handle(std::shared_ptr<Poster> poster, std::weak_ptr<WebSocketSession> session, RecordedRequest upgrade)
        : poster_(std::move(poster)), session_(std::move(session)), upgrade_(std::move(upgrade)) {}
    void send_text(std::string text) override { post(false, std::move(text)); }
    void send_binary(std::string bytes) override { post(true, std::move(bytes)); }
    void close(std::uint16_t code, std::string reason) override {
      poster_->post([s = session_, code, reason = std::move(reason)]() mutable {
        if (auto live = s.lock()) live->close(code, std::move(reason));
      });
    }
    const RecordedRequest& upgrade_request() const override { return upgrade_; }

   private:
    void post(bool binary, std::string data) {
      poster_->post([s = session_, binary, data = std::move(data)]() mutable {
        if (auto live = s.lock()) live->send(binary, std::move(data));
      });
    }
    std::shared_ptr<Poster> poster_;
    std::weak_ptr<WebSocketSession> session_;
    RecordedRequest upgrade_;
  };

  void on_accept(error_code ec) {
    if (ec) return finish();
    if (handler_.on_open && !guarded([&] { handler_.on_open(handle_); })) return;
    if (!handler_.silent) read_next();
  }

  void read_next() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(error_code ec) {
    if (ec) return finish();
    WebSocketMessage message{!ws_.got_text(), beast::buffers_to_string(buffer_.data())};
    buffer_.consume(buffer_.size());
    if (!handler_.on_message) send(message.binary, std::move(message.data));
    else if (!guarded([&] { handler_.on_message(handle_, message); })) return;
    read_next();
  }

  // A throwing handler closes its socket with "internal error" instead of ending the thread.
  template <class F>
  bool guarded(F f) {
    try {
      f();
      return true;
    } catch (...) {
      close(static_cast<std::uint16_t>(ws::close_code::internal_error), "handler failed");
      return false;
    }
  }

  void write_next() {
    if (closed_) return;
    if (!queue_.empty()) {
      writing_ = true;
      ws_.binary(queue_.front().first);
      ws_.async_write(net::buffer(queue_.front().second),
                      [self = this->shared_from_this()](error_code ec, std::size_t) {
                        self->queue_.pop_front();
                        if (ec) return self->finish();
                        self->write_next();
                      });
      return;
    }
    if (close_) {
      writing_ = true;
      closed_ = true;
      ws_.async_close(*close_, [self = this->shared_from_this()](error_code) { self->writing_ = false; });
      return;
    }
    writing_ = false;
  }

  void finish() {
    closed_ = true;
    shutdown();
    svc_.forget(id_);
  }

  FakeService::Impl& svc_;
  std::uint64_t id_;
  ws::stream<Stream> ws_;
  WebSocketHandler handler_;
  RecordedRequest upgrade_;
  http::request<http::empty_body> req_;
  std::shared_ptr<Handle> handle_;
  beast::flat_buffer buffer_;
  std::deque<std::pair<bool, std::string>> queue_;
  std::optional<ws::close_reason> close_;
  bool writing_ = false;
  bool closed_ = false;
};

// One HTTP connection: reads requests, records them, and plays the scripted replies.
template <class Stream>
class HttpSession : public Session, public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(FakeService::Impl& svc, std::uint64_t id, Stream stream)
      : svc_(svc), id_(id), stream_(std::move(stream)), timer_(svc.io) {}

  void start() override {
    if constexpr (is_tls_stream<Stream>) {
      stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](error_code ec) {
        if (ec) return self->finish();
        self->read_head();
      });
    } else {
      read_head();
    }
  }

  void shutdown() override {
    error_code ec;
    timer_.cancel();
    beast::get_lowest_layer(stream_).socket().close(ec);
  }

 private:
  static constexpr std::size_t body_chunk = 64 * 1024;
  static constexpr std::size_t head_limit = 64 * 1024;

  // The head is read here rather than by Beast alone: Beast's fields group repeated names
  // together, and tests need the headers exactly in the order they came on the wire.
  void read_head() {
    parser_.emplace();
    parser_->header_limit(head_limit);
    parser_->body_limit(boost::none);
    parser_->eager(false);
    std::string_view seen(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (auto end = seen.find("\r\n\r\n"); end != std::string_view::npos) return on_head(end + 4);
    if (buffer_.size() > head_limit) return finish();
    stream_.async_read_some(buffer_.prepare(8192), [self = this->shared_from_this()](error_code ec, std::size_t n) {
      if (ec) return self->finish();
      self->buffer_.commit(n);
      self->read_head();
    });
  }

  void on_head(std::size_t head_size) {
    std::string raw(static_cast<const char*>(buffer_.data().data()), head_size);
    error_code ec;
    parser_->put(net::buffer(raw), ec);
    if (ec || !parser_->is_header_done()) {
      out_ =
          "HTTP/1.1 400 Bad Request\r\ndate: " + svc_.date_now() + "\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
      return write_out([](HttpSession& self) { self.close_now(); });
    }
    buffer_.consume(head_size);
    const auto& req = parser_->get();
    rec_ = RecordedRequest{};
    rec_.method = std::string(req.method_string());
    rec_.target = std::string(req.target());
    auto q = rec_.target.find('?');
    rec_.path = rec_.target.substr(0, q);
    rec_.query = q == std::string::npos ? std::string() : rec_.target.substr(q + 1);
    rec_.version = req.version();
    rec_.headers = wire_headers(raw);
    rec_.connection_id = id_;
    rec_.tls = is_tls_stream<Stream>;
    rec_.received_at = std::chrono::system_clock::now();

    if (ws::is_upgrade(req)) {
      if (auto socket = svc_.find_socket(rec_.path)) return upgrade(std::move(*socket));
    }

    auto route = svc_.find_route(rec_.method, rec_.path);
    if (route) {
      handler_ = std::move(route->handler);
      options_ = route->options;
    } else {
      handler_ = [](const RecordedRequest&) { return Reply::text(404, "not found"); };
      options_ = {};
    }

    if (parser_->is_done()) return answer(false);
    if (options_.answer_after_body_bytes == std::uint64_t{0}) return answer(true);
    if (auto expect = rec_.header("expect"); expect && iequals(*expect, "100-continue")) {
      out_ = "HTTP/1.1 100 Continue\r\n\r\n";
      return net::async_write(stream_, net::buffer(out_),
                              [self = this->shared_from_this()](error_code ec, std::size_t) {
                                if (ec) return self->finish();
                                self->read_body();
                              });
    }
    read_body();
  }

  void read_body() {
    std::uint64_t room = body_chunk;
    if (options_.answer_after_body_bytes) room = std::min(room, *options_.answer_after_body_bytes - rec_.body_bytes);
    if (room == 0) return answer(true);
    body_buf_.resize(body_chunk);
    parser_->get().body().data = body_buf_.data();
    parser_->get().body().size = static_cast<std::size_t>(room);
    parser_->get().body().more = true;
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this(), room](error_code ec, std::size_t) { self->on_body(ec, room); });
  }

  void on_body(error_code ec, std::uint64_t room) {
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return finish();
    std::size_t got = static_cast<std::size_t>(room) - parser_->get().body().size;
    rec_.body_bytes += got;
    if (options_.store_body) rec_.body.append(body_buf_.data(), got);
    if (parser_->is_done()) return answer(false);
    read_body();
  }

  void answer(bool early) {
    rec_.body_complete = !early;
    svc_.record(rec_);
    early_ = early;
    keep_alive_ = !early && parser_->get().keep_alive();
    head_request_ = rec_.method == "HEAD";
    Reply reply;
    try {
      reply = handler_(rec_);
    } catch (const std::exception& e) {
      reply = Reply::text(500, std::string("handler failed: ") + e.what());
    } catch (...) {
      reply = Reply::text(500, "handler failed");
    }
    play(std::move(reply));
  }

  void play(Reply reply) {
    reply_ = std::move(reply);
    if (reply_.then != Reply::Then::next_request) keep_alive_ = false;
    if (reply_.gate) {
      auto gate = std::move(reply_.gate);
      std::weak_ptr<HttpSession> weak = this->shared_from_this();
      gate->on_open([poster = svc_.poster, weak] {
        poster->post([weak] {
          if (auto self = weak.lock()) self->after_gate();
        });
      });
      return;
    }
    after_gate();
  }

  void after_gate() {
    if (reply_.delay.count() > 0) {
      timer_.expires_after(reply_.delay);
      timer_.async_wait([self = this->shared_from_this()](error_code ec) {
        if (ec) return;
        self->send_head();
      });
      return;
    }
    send_head();
  }

  void send_head() {
    if (!reply_.send_head) {
      if (reply_.then == Reply::Then::stall) return;  // held in the session table until the end
      return close_now();
    }
    const bool no_body = reply_.status < 200 || reply_.status == 204 || reply_.status == 304;
    const bool streamed = !reply_.pieces.empty();
    const bool user_framing =
        has_header(reply_.headers, "content-length") || has_header(reply_.headers, "transfer-encoding");

    if (reply_.gzip) {
      GzipStream gzip_;
      if (streamed) {
        for (std::size_t i = 0; i < reply_.pieces.size(); ++i)
          reply_.pieces[i].bytes = gzip_.feed(reply_.pieces[i].bytes, i + 1 == reply_.pieces.size());
      } else {
        reply_.body = gzip_.feed(reply_.body, true);
      }
    }
    std::uint64_t total = 0;
    if (streamed)
      for (const auto& p : reply_.pieces) total += p.bytes.size();
    else total = reply_.body.size();

    std::string head = "HTTP/1.1 " + std::to_string(reply_.status) + " " +
                       std::string(http::obsolete_reason(static_cast<http::status>(reply_.status))) + "\r\n";
    auto add = [&head](std::string_view name, std::string_view value) {
      head.append(name).append(": ").append(value).append("\r\n");
    };
    if (!reply_.omit_date) add("date", reply_.date ? *reply_.date : svc_.date_now());
    for (const auto& h : reply_.headers) add(h.name, h.value);
    if (!no_body && !user_framing) {
      if (reply_.chunked) add("transfer-encoding", "chunked");
      else add("content-length", std::to_string(reply_.content_length.value_or(total)));
    }
    if (reply_.gzip && !has_header(reply_.headers, "content-encoding")) add("content-encoding", "gzip");
    if (!has_header(reply_.headers, "connection")) {
      if (!keep_alive_) add("connection", "close");
      else if (rec_.version == 10) add("connection", "keep-alive");
    }
    head += "\r\n";

    send_body_ = !no_body && !head_request_;
    out_ = std::move(head);
    if (send_body_ && !streamed) out_ += frame(reply_.body);
    next_piece_ = 0;
    if (send_body_ && !streamed && reply_.chunked && reply_.then != Reply::Then::stall) out_ += "0\r\n\r\n";
    write_out([](HttpSession& self) { self.send_pieces(); });
  }

  std::string frame(const std::string& bytes) const {
    if (!reply_.chunked) return bytes;
    if (bytes.empty()) return {};
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
  }

  void send_pieces() {
    if (!send_body_ || next_piece_ >= reply_.pieces.size()) {
      if (send_body_ && !reply_.pieces.empty() && reply_.chunked && reply_.then != Reply::Then::stall &&
          next_piece_ == reply_.pieces.size()) {
        ++next_piece_;
        out_ = "0\r\n\r\n";
        return write_out([](HttpSession& self) { self.done(); });
      }
      return done();
    }
    const auto& piece = reply_.pieces[next_piece_];
    auto write_piece = [this] {
      out_ = frame(reply_.pieces[next_piece_].bytes);
      ++next_piece_;
      write_out([](HttpSession& self) { self.send_pieces(); });
    };
    if (piece.delay.count() > 0) {
      timer_.expires_after(piece.delay);
      timer_.async_wait([self = this->shared_from_this(), write_piece](error_code ec) {
        if (ec) return;
        write_piece();
      });
      return;
    }
    write_piece();
  }

  template <class Next>
  void write_out(Next next) {
    net::async_write(stream_, net::buffer(out_), [self = this->shared_from_this(), next](error_code ec, std::size_t) {
      if (ec) return self->finish();
      next(*self);
    });
  }

  void done() {
    if (reply_.then == Reply::Then::stall) return;
    if (keep_alive_) return read_head();
    if (early_) return linger();
    close_now();
  }

  // The client may still be sending the body we never read. Closing at once would reset
  // the connection and could destroy our answer in the client's buffers, so stop sending
  // and drain for a while first.
  void linger() {
    error_code ec;
    auto& socket = beast::get_lowest_layer(stream_).socket();
    socket.shutdown(tcp::socket::shutdown_send, ec);
    timer_.expires_after(std::chrono::seconds(2));
    timer_.async_wait([self = this->shared_from_this()](error_code ec) {
      if (!ec) self->finish();
    });
    drain();
  }

  void drain() {
    body_buf_.resize(body_chunk);
    beast::get_lowest_layer(stream_).socket().async_read_some(
        net::buffer(body_buf_), [self = this->shared_from_this()](error_code ec, std::size_t) {
          if (ec) return self->finish();
          self->drain();
        });
  }

  void close_now() {
    error_code ec;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ec);
    finish();
  }

  void finish() {
    shutdown();
    svc_.forget(id_);
  }

  void upgrade(WebSocketHandler handler) {
    rec_.websocket = true;
    svc_.record(rec_);
    if (handler.on_upgrade) {
      if (auto refusal = handler.on_upgrade(rec_)) {
        keep_alive_ = false;
        return play(std::move(*refusal));
      }
    }
    http::request<http::empty_body> req(parser_->get().base());
    auto session = std::make_shared<WebSocketSession<Stream>>(svc_, id_, std::move(stream_), rec_, std::move(handler));
    svc_.sessions[id_] = session;  // replaces this session, which ends here
    session->accept(std::move(req));
  }

  FakeService::Impl& svc_;
  std::uint64_t id_;
  Stream stream_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::vector<char> body_buf_;
  RecordedRequest rec_;
  Handler handler_;
  RouteOptions options_;
  Reply reply_;
  std::string out_;
  std::size_t next_piece_ = 0;
  bool early_ = false;
  bool keep_alive_ = false;
  bool head_request_ = false;
  bool send_body_ = false;
};

}  // namespace

void FakeService::Impl::accept_next() {
  acceptor.async_accept([this](error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      return accept_next();
    }
    std::uint64_t id = ++accepted;
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::shared_ptr<Session> session;
    if (tls)
      session = std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(
          *this, id, beast::ssl_stream<beast::tcp_stream>(std::move(socket), ssl_ctx));
    else session = std::make_shared<HttpSession<beast::tcp_stream>>(*this, id, beast::tcp_stream(std::move(socket)));
    sessions[id] = session;
    session->start();
    accept_next();
  });
}

FakeService::FakeService(FakeServiceOptions options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>("Qarvo Test CA")) {
  Impl& im = *impl_;
  im.tls = options_.tls;
  if (!im.ca.ok()) {
    error_ = im.ca.error();
    return;
  }

  // The authority as a file, for clients that only take a path.
  std::string pattern = (std::filesystem::temp_directory_path() / "qarvo-fake-service-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    error_ = "cannot make a temporary folder";
    return;
  }
  im.temp_dir = pattern;
  im.ca_file = (im.temp_dir / "ca.pem").string();
  {
    std::ofstream out(im.ca_file, std::ios::binary);
    out << im.ca.certificate_pem();
    if (!out) {
      error_ = "cannot write " + im.ca_file;
      return;
    }
  }

  if (options_.tls) {
    LeafOptions leaf;
    for (const auto& name : options_.extra_dns_names) leaf.dns_names.push_back(name);
    leaf.expired = options_.certificate == FakeServiceOptions::Certificate::expired;
    CertifiedKey server;
    if (options_.certificate == FakeServiceOptions::Certificate::untrusted) {
      TestCertificateAuthority other("Qarvo Untrusted CA");
      server = other.issue(leaf);
      if (!other.ok()) error_ = other.error();
    } else {
      server = im.ca.issue(leaf);
      if (!im.ca.ok()) error_ = im.ca.error();
    }
    if (!error_.empty()) return;
    error_code ec;
    im.ssl_ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    im.ssl_ctx.use_certificate_chain(net::buffer(server.certificate_pem), ec);
    if (!ec) im.ssl_ctx.use_private_key(net::buffer(server.private_key_pem), ssl::context::pem, ec);
    if (ec) {
      error_ = "cannot load the server certificate: " + ec.message();
      return;
    }
  }

  error_code ec;
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
  im.acceptor.open(endpoint.protocol(), ec);
  if (!ec) im.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) im.acceptor.bind(endpoint, ec);
  if (!ec) im.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error_ = "cannot listen on 127.0.0.1: " + ec.message();
    return;
  }
  port_ = im.acceptor.local_endpoint().port();
  im.accept_next();
  im.thread = std::thread([&im] { im.io.run(); });
}

FakeService::~FakeService() {
  Impl& im = *impl_;
  im.poster->disable();
  if (im.thread.joinable()) {
    std::promise<void> closed;
    net::post(im.io, [&im, &closed] {
      error_code ec;
      im.acceptor.close(ec);
      auto sessions = std::move(im.sessions);
      for (auto& [id, session] : sessions) session->shutdown();
      closed.set_value();
    });
    closed.get_future().wait_for(std::chrono::seconds(5));
    im.work.reset();
    im.io.stop();
    im.thread.join();
  }
  if (!im.temp_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(im.temp_dir, ec);
  }
}

std::string FakeService::base_url() const { return host_url("127.0.0.1"); }

std::string FakeService::host_url(std::string_view host) const {
  return std::string(options_.tls ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_);
}

std::string FakeService::resolve_entry(std::string_view host) const {
  return std::string(host) + ":" + std::to_string(port_) + ":127.0.0.1";
}

const std::string& FakeService::ca_pem() const { return impl_->ca.certificate_pem(); }
const std::string& FakeService::ca_file() const { return impl_->ca_file; }
TestCertificateAuthority& FakeService::authority() { return impl_->ca; }

void FakeService::route(std::string method, std::string path, Handler handler, RouteOptions options) {
  std::lock_guard lock(impl_->mutex);
  impl_->exact[{std::move(method), std::move(path)}] = Route{std::move(handler), options};
}

void FakeService::route_prefix(std::string method, std::string prefix, Handler handler, RouteOptions options) {
  std::lock_guard lock(impl_->mutex);
  impl_->prefixes[{std::move(method), std::move(prefix)}] = Route{std::move(handler), options};
}

void FakeService::websocket(std::string path, WebSocketHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->sockets[std::move(path)] = std::move(handler);
}

void FakeService::set_clock_skew(std::chrono::seconds skew) { impl_->skew_seconds = skew.count(); }

std::string FakeService::date_now() const { return impl_->date_now(); }

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

bool FakeService::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->arrived.wait_for(lock, timeout, [&] { return impl_->recorded.size() >= n; });
}

void FakeService::clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

std::uint64_t FakeService::accepted_connections() const { return impl_->accepted.load(); }

}  // namespace qarvo::testing
