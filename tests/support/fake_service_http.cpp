// One HTTP connection of the fake service, plain or TLS alike.

#include "tests/support/fake_service_impl.hpp"

#include <boost/asio/ssl/stream_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <cstdio>

namespace qarvo::testing::service_detail {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

using qarvo::net::ByteStream;

namespace {

// One HTTP connection: reads requests, records them, and plays the scripted replies.
class HttpSession : public Session, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(FakeService::Impl& svc, std::uint64_t id, ByteStream stream)
      : svc_(svc), id_(id), stream_(std::move(stream)), timer_(svc.io) {}

  void start() override {
    if (!stream_.tls()) return read_head();
    stream_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](error_code ec) {
      if (ec) return self->finish();
      self->read_head();
    });
  }

  // Pending operations then complete with an error and release their hold on the session. The
  // table is left alone here; finish() removes the entry.
  void shutdown() override {
    timer_.cancel();
    stream_.close();
  }

 private:
  static constexpr std::size_t body_chunk = 64 * 1024;
  static constexpr std::size_t head_limit = 64 * 1024;

  // The head is read here rather than by Beast alone: Beast's fields group repeated names
  // together, and tests need the headers exactly in the order they came on the wire.
  void read_head() {
    // A parser serves a single message, so each pass starts with a new one.
    parser_.emplace();
    parser_->header_limit(head_limit);
    // Beast limits request bodies to 1 MB by default, which would fail large uploads.
    parser_->body_limit(boost::none);
    parser_->eager(false);
    // The buffer is searched before reading because an earlier read may already have brought in
    // this request, in part or whole.
    std::string_view seen(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (auto end = seen.find("\r\n\r\n"); end != std::string_view::npos) return on_head(end + 4);
    if (buffer_.size() > head_limit) return finish();
    stream_.async_read_some(buffer_.prepare(8192), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (ec) return self->finish();
      self->buffer_.commit(n);
      self->read_head();
    });
  }

  void on_head(std::size_t head_size) {
    // Copied because the raw text is needed again for wire_headers after consume() has released it
    // from the buffer.
    std::string raw(static_cast<const char*>(buffer_.data().data()), head_size);
    error_code ec;
    parser_->put(net::buffer(raw), ec);
    if (ec || !parser_->is_header_done()) {
      out_ =
          "HTTP/1.1 400 Bad Request\r\ndate: " + svc_.date_now() + "\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
      return write_out([](HttpSession& self) { self.close_now(); });
    }
    // Body bytes that came with the head stay in buffer_, where the body reads take them first.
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
    rec_.tls = stream_.tls();
    rec_.received_at = std::chrono::system_clock::now();

    // While frozen, requests skip the route and socket tables and end in a black hole, but their
    // bodies are still read and the requests recorded.
    const bool frozen = svc_.frozen.load();
    if (boost::beast::websocket::is_upgrade(req) && !frozen) {
      if (auto socket = svc_.find_socket(rec_.path)) return upgrade(std::move(*socket));
    }

    auto route = frozen ? std::nullopt : svc_.find_route(rec_.method, rec_.path);
    if (frozen) {
      handler_ = [](const RecordedRequest&) { return Reply::black_hole(); };
      options_ = {};
    } else if (route) {
      handler_ = std::move(route->handler);
      options_ = route->options;
    } else {
      handler_ = [](const RecordedRequest&) { return Reply::text(404, "not found"); };
      options_ = {};
    }

    if (parser_->is_done()) return answer(false);
    // Comes before the Expect check, so a client waiting for permission gets the answer instead of
    // a 100 Continue.
    if (options_.answer_after_body_bytes == std::uint64_t{0}) return answer(true);
    if (auto expect = rec_.header("expect"); expect && iequals(*expect, "100-continue")) {
      out_ = "HTTP/1.1 100 Continue\r\n\r\n";
      return net::async_write(stream_, net::buffer(out_), [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec) return self->finish();
        self->read_body();
      });
    }
    read_body();
  }

  // Reads at most 64 KiB at a time, less when the route answers early. With a limit of 100000 and
  // a longer body, room is 65536, then 34464, then 0, which triggers the early answer.
  void read_body() {
    std::uint64_t room = body_chunk;
    if (options_.answer_after_body_bytes) room = std::min(room, *options_.answer_after_body_bytes - rec_.body_bytes);
    if (room == 0) return answer(true);
    body_buf_.resize(body_chunk);
    parser_->get().body().data = body_buf_.data();
    parser_->get().body().size = static_cast<std::size_t>(room);
    parser_->get().body().more = true;
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this(), room](error_code ec, std::size_t) { self->on_body(ec, room); });
  }

  void on_body(error_code ec, std::uint64_t room) {
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return finish();
    // The parser lowers size to the space left: 65536 offered with 60536 left means 5000 bytes
    // came.
    std::size_t got = static_cast<std::size_t>(room) - parser_->get().body().size;
    rec_.body_bytes += got;
    if (options_.store_body) rec_.body.append(body_buf_.data(), got);
    if (parser_->is_done()) return answer(false);
    read_body();
  }

  // Records the request before running the handler, so a test waiting for it sees it whatever the
  // handler does. After an early answer the connection cannot be kept, because unread body bytes
  // would be parsed as the next request.
  void answer(bool early) {
    rec_.body_complete = !early;
    svc_.record(rec_);
    early_ = early;
    keep_alive_ = !early && parser_->get().keep_alive();
    head_request_ = rec_.method == "HEAD";
    Reply reply;
    // An exception let through would leave io.run() and end the whole test process, so it becomes
    // a 500 that the client can see.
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
    // Settled before the head is built, since send_head derives the connection header from it.
    if (reply_.then != Reply::Then::next_request) keep_alive_ = false;
    if (reply_.gate) {
      auto gate = std::move(reply_.gate);
      // The gate may be opened from any thread and may outlive the connection. The callback
      // therefore keeps no session alive and posts to the service thread, where a session that is
      // gone is skipped.
      std::weak_ptr<HttpSession> weak = shared_from_this();
      gate->on_open([poster = svc_.poster, weak] {
        poster->post([weak] {
          if (auto self = weak.lock()) self->after_gate();
        });
      });
      return;
    }
    after_gate();
  }

  // The delay starts counting when the gate opens, not when the request arrives.
  void after_gate() {
    if (reply_.delay.count() > 0) {
      timer_.expires_after(reply_.delay);
      timer_.async_wait([self = shared_from_this()](error_code ec) {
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
    // Framing headers given by the handler switch off the automatic ones, so a test can send
    // mismatched ones of its own.
    const bool user_framing =
        has_header(reply_.headers, "content-length") || has_header(reply_.headers, "transfer-encoding");

    // Compressed before the total is taken, so content-length counts the bytes on the wire. Pieces
    // go through one stream, and just the last one finishes it.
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
    // With content_length 10 and body "hello", 10 is declared and 5 bytes go out; a chunked reply
    // ignores the declared length.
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
    // The closing chunk is left out of a stalling reply, so the client goes on waiting for more
    // body.
    if (send_body_ && !streamed && reply_.chunked && reply_.then != Reply::Then::stall) out_ += "0\r\n\r\n";
    write_out([](HttpSession& self) { self.send_pieces(); });
  }

  // Chunk sizes are in hex, so 26 bytes are preceded by 1a. An empty piece yields nothing, because
  // a chunk of size zero would end the body.
  std::string frame(const std::string& bytes) const {
    if (!reply_.chunked) return bytes;
    if (bytes.empty()) return {};
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
  }

  // Writes one piece and is called again when that write completes, so a piece's delay starts
  // after the one before it was written.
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
      // write_piece holds a bare this, so self is captured beside it to keep the session alive
      // during the wait.
      timer_.async_wait([self = shared_from_this(), write_piece](error_code ec) {
        if (ec) return;
        write_piece();
      });
      return;
    }
    write_piece();
  }

  template <class Next>
  void write_out(Next next) {
    // net::buffer refers to out_ without copying, so out_ must stay untouched until this
    // completes; one write runs at a time.
    net::async_write(stream_, net::buffer(out_), [self = shared_from_this(), next](error_code ec, std::size_t) {
      if (ec) return self->finish();
      next(*self);
    });
  }

  void done() {
    // A stalled session returns with no operation pending, and its table entry keeps it and the
    // socket alive.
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
    auto& socket = stream_.tcp().socket();
    socket.shutdown(tcp::socket::shutdown_send, ec);
    // Caps the drain for a client that goes on sending. If the client closes first, finish()
    // cancels this timer.
    timer_.expires_after(std::chrono::seconds(2));
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->finish();
    });
    drain();
  }

  // Reads from the TCP socket even under TLS, as the bytes are thrown away and need no decrypting.
  void drain() {
    body_buf_.resize(body_chunk);
    stream_.tcp().socket().async_read_some(net::buffer(body_buf_),
                                           [self = shared_from_this()](error_code ec, std::size_t) {
                                             if (ec) return self->finish();
                                             self->drain();
                                           });
  }

  void close_now() {
    error_code ec;
    stream_.tcp().socket().shutdown(tcp::socket::shutdown_both, ec);
    finish();
  }

  void finish() {
    shutdown();
    svc_.forget(id_);
  }

  // Recorded before on_upgrade runs, so refused upgrades appear in the list too. A refusal goes
  // through play() like other replies, but the connection is not kept for another request.
  void upgrade(WebSocketHandler handler) {
    rec_.websocket = true;
    svc_.record(rec_);
    if (handler.on_upgrade) {
      if (auto refusal = handler.on_upgrade(rec_)) {
        keep_alive_ = false;
        return play(std::move(*refusal));
      }
    }
    // Copied out of the parser, which goes away with this session. stream_ is moved on next and
    // must not be used here afterwards.
    http::request<http::empty_body> req(parser_->get().base());
    // Replaces this session in the session table, so this one ends here.
    start_websocket(svc_, id_, std::move(stream_), rec_, std::move(handler), std::move(req));
  }

  FakeService::Impl& svc_;
  std::uint64_t id_;
  ByteStream stream_;
  net::steady_timer timer_;
  // Bytes read but not yet parsed; carried over from one request to the next.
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

std::shared_ptr<Session> make_http_session(FakeService::Impl& svc, std::uint64_t id, tcp::socket socket) {
  return std::make_shared<HttpSession>(svc, id, ByteStream(beast::tcp_stream(std::move(socket))));
}

std::shared_ptr<Session> make_https_session(FakeService::Impl& svc, std::uint64_t id, tcp::socket socket) {
  using Tls = beast::ssl_stream<beast::tcp_stream>;
  // No handshake happens here; start() begins it.
  return std::make_shared<HttpSession>(svc, id, ByteStream(Tls(std::move(socket), svc.ssl_ctx)));
}

}  // namespace qarvo::testing::service_detail
