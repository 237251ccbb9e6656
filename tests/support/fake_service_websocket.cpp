// The websocket side of one fake service connection, after the upgrade.

#include "tests/support/fake_service_impl.hpp"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>

namespace qarvo::testing::service_detail {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ws = boost::beast::websocket;
using error_code = boost::system::error_code;
using qarvo::net::ByteStream;

namespace {

// The websocket side of one connection, after the upgrade.
class WebSocketSession : public Session, public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(FakeService::Impl& svc, std::uint64_t id, ByteStream&& stream, RecordedRequest upgrade,
                   WebSocketHandler handler)
      : svc_(svc), id_(id), ws_(std::move(stream)), handler_(std::move(handler)) {
    upgrade_ = std::move(upgrade);
  }

  void accept(http::request<http::empty_body> req) {
    // Made here and not in the constructor, because `weak_from_this()` yields an empty pointer
    // until a `shared_ptr` owns the session, and every call posted through the handle would then
    // find nothing.
    handle_ = std::make_shared<Handle>(svc_.poster, weak_from_this(), upgrade_);
    // The websocket layer keeps its own timers, so the TCP stream's deadline is switched off
    // first; left armed, it could cut an open socket. The handshake gets 30 seconds, and after
    // that an idle connection neither expires nor is pinged.
    ws_.next_layer().tcp().expires_never();
    ws_.set_option(ws::stream_base::timeout{std::chrono::seconds(30), ws::stream_base::none(), false});
    req_ = std::move(req);
    ws_.async_accept(req_, [self = shared_from_this()](error_code ec) { self->on_accept(ec); });
  }

  // Nothing to do: the work begins with `accept()`.
  void start() override {}

  void shutdown() override { ws_.next_layer().close(); }

  // Runs on the service thread, so the queue needs no lock. Beast allows one write at a time,
  // hence a message only starts the writer when none is in flight. A frozen service drops the
  // message instead of keeping it for later.
  void send(bool binary, std::string data) {
    if (svc_.frozen.load()) return;
    queue_.push_back({binary, std::move(data)});
    if (!writing_) write_next();
  }

  // Messages already queued go out before the close frame. With "a" being written and "b" waiting,
  // `close(1000, "")` only fills `close_`; the writer sends "b", finds the queue empty and then
  // closes.
  void close(std::uint16_t code, std::string reason) {
    close_ = ws::close_reason(static_cast<ws::close_code>(code), reason);
    if (!writing_) write_next();
  }

 private:
  // What the handlers and tests hold. Calls may come from any thread, as each is posted to the
  // service thread, and they do nothing once the session is gone. The weak pointer also avoids a
  // cycle, since the session owns its handle; the copied upgrade request stays readable
  // afterwards.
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
    // A silent socket never reads, so it also leaves the client's pings and close frames
    // unanswered, because Beast handles those inside a read.
    if (!handler_.silent) read_next();
  }

  void read_next() {
    ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(error_code ec) {
    if (ec) return finish();
    WebSocketMessage message{!ws_.got_text(), beast::buffers_to_string(buffer_.data())};
    // `async_read` appends to the buffer, so without this the next message would begin with the
    // bytes of this one.
    buffer_.consume(buffer_.size());
    // While frozen, messages are read and discarded, with neither echo nor handler call.
    if (svc_.frozen.load()) return read_next();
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
      // Anything the handler sent through its handle before throwing is still only posted. If no
      // write is in flight, the close frame overtakes it and it is never sent.
      close(static_cast<std::uint16_t>(ws::close_code::internal_error), "handler failed");
      return false;
    }
  }

  void write_next() {
    if (closed_) return;
    if (!queue_.empty()) {
      writing_ = true;
      ws_.binary(queue_.front().first);
      ws_.async_write(net::buffer(queue_.front().second), [self = shared_from_this()](error_code ec, std::size_t) {
        // The front entry is removed only now, because the write refers to its bytes without
        // copying them; a `deque` keeps that reference valid while `send()` appends.
        self->queue_.pop_front();
        if (ec) return self->finish();
        self->write_next();
      });
      return;
    }
    if (close_) {
      writing_ = true;
      // Set before the close frame is written, so that no later `send()` or `close()` can start
      // another write.
      closed_ = true;
      ws_.async_close(*close_, [self = shared_from_this()](error_code) { self->writing_ = false; });
      return;
    }
    writing_ = false;
  }

  // Erasing the table entry drops the service's strong reference; the `self` captured by the
  // running callback keeps the object alive until it returns. A read and a write may both fail and
  // both come here, and the second erase finds nothing.
  void finish() {
    closed_ = true;
    shutdown();
    svc_.forget(id_);
  }

  FakeService::Impl& svc_;
  std::uint64_t id_;
  ws::stream<ByteStream> ws_;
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

}  // namespace

void start_websocket(FakeService::Impl& svc, std::uint64_t id, ByteStream&& stream, RecordedRequest upgrade,
                     WebSocketHandler handler, http::request<http::empty_body> req) {
  // The stream is moved out before the table entry is replaced, since the replacement releases the
  // table's hold on the previous session under this id.
  auto session = std::make_shared<WebSocketSession>(svc, id, std::move(stream), std::move(upgrade), std::move(handler));
  svc.sessions[id] = session;
  session->accept(std::move(req));
}

}  // namespace qarvo::testing::service_detail
