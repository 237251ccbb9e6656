/*
 * Puts a plain TCP stream and a TLS stream behind one virtual interface, so that the templates
 * running over ByteStream see a single type. A call enters through a template in the header, which
 * erases the handler's type; the private overloads here bind the executor back onto it and pass it
 * to the transport. The transport starts the operation on its own stream, and completion goes
 * straight to the bound handler. The constructor used decides the transport, and it changes only
 * when another ByteStream is moved in.
 */
#include "net/byte_stream.hpp"

#include <boost/asio/append.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace qarvo::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using error_code = boost::system::error_code;

namespace {

// Unqualified, so that each stream's own teardown is found next to it.
template <class Stream, class Handler>
void teardown_async(beast::role_type role, Stream& stream, Handler&& handler) {
  using websocket::async_teardown;
  async_teardown(role, stream, std::forward<Handler>(handler));
}

// These helpers live outside the transport classes because a member named teardown would hide the
// free functions there and switch off argument-dependent lookup.
template <class Stream>
void teardown_now(beast::role_type role, Stream& stream, error_code& ec) {
  using websocket::teardown;
  teardown(role, stream, ec);
}

}  // namespace

// Virtual functions cannot be templates, so the operations take the concrete Buffers and the
// type-erased handlers that the header's templates produce.
class ByteStream::Transport {
 public:
  // The binder's executor is the one a composed operation finds as associated, ahead of the one
  // the erased handler reports itself.
  template <class Handler>
  using Bound = asio::executor_binder<Handler, executor_type>;

  virtual ~Transport() = default;
  virtual executor_type executor() = 0;
  virtual bool tls() const = 0;
  virtual Tcp& tcp() = 0;
  virtual void read_some(Buffers<asio::mutable_buffer> buffers, Bound<IoHandler> handler) = 0;
  virtual void write_some(Buffers<asio::const_buffer> buffers, Bound<IoHandler> handler) = 0;
  virtual void handshake(asio::ssl::stream_base::handshake_type role, Bound<DoneHandler> handler) = 0;
  virtual void teardown(beast::role_type role, Bound<DoneHandler> handler) = 0;
  virtual void teardown(beast::role_type role, error_code& ec) = 0;
};

class ByteStream::Plain final : public Transport {
 public:
  explicit Plain(Tcp stream) : stream_(std::move(stream)) {}
  executor_type executor() override { return stream_.get_executor(); }
  bool tls() const override { return false; }
  Tcp& tcp() override { return stream_; }
  void read_some(Buffers<asio::mutable_buffer> buffers, Bound<IoHandler> handler) override {
    stream_.async_read_some(buffers, std::move(handler));
  }
  void write_some(Buffers<asio::const_buffer> buffers, Bound<IoHandler> handler) override {
    stream_.async_write_some(buffers, std::move(handler));
  }
  // Completes through post, since a handler must not run inside the call that starts its
  // operation; append supplies the success code as its argument.
  void handshake(asio::ssl::stream_base::handshake_type, Bound<DoneHandler> handler) override {
    asio::post(stream_.get_executor(), asio::append(std::move(handler), error_code{}));
  }
  // Works on the socket below the tcp_stream, so the stream's own expiry timer does not cover the
  // teardown.
  void teardown(beast::role_type role, Bound<DoneHandler> handler) override {
    teardown_async(role, stream_.socket(), std::move(handler));
  }
  void teardown(beast::role_type role, error_code& ec) override { teardown_now(role, stream_.socket(), ec); }

 private:
  Tcp stream_;
};

class ByteStream::Secure final : public Transport {
 public:
  explicit Secure(Tls&& stream) : stream_(std::move(stream)) {}
  executor_type executor() override { return stream_.get_executor(); }
  bool tls() const override { return true; }
  // This is the layer under TLS: fit for timeouts and closing, while bytes written here would go
  // out unencrypted between TLS records.
  Tcp& tcp() override { return stream_.next_layer(); }
  void read_some(Buffers<asio::mutable_buffer> buffers, Bound<IoHandler> handler) override {
    stream_.async_read_some(buffers, std::move(handler));
  }
  void write_some(Buffers<asio::const_buffer> buffers, Bound<IoHandler> handler) override {
    stream_.async_write_some(buffers, std::move(handler));
  }
  void handshake(asio::ssl::stream_base::handshake_type role, Bound<DoneHandler> handler) override {
    stream_.async_handshake(role, std::move(handler));
  }
  // Tears down the whole TLS stream rather than its TCP layer, so that TLS can take part in the
  // closing.
  void teardown(beast::role_type role, Bound<DoneHandler> handler) override {
    teardown_async(role, stream_, std::move(handler));
  }
  void teardown(beast::role_type role, error_code& ec) override { teardown_now(role, stream_, ec); }

 private:
  Tls stream_;
};

ByteStream::ByteStream(Tcp plain) : transport_(std::make_unique<Plain>(std::move(plain))) {}
ByteStream::ByteStream(Tls&& tls) : transport_(std::make_unique<Secure>(std::move(tls))) {}
// Moving hands over the pointer alone: the stream object keeps its address, and references from
// tcp() stay valid. The source is left without a transport and may then only be destroyed or
// assigned to.
ByteStream::ByteStream(ByteStream&&) noexcept = default;
ByteStream& ByteStream::operator=(ByteStream&&) noexcept = default;
// Defined here, where Transport is a complete type, as the unique_ptr needs for deleting it.
ByteStream::~ByteStream() = default;

ByteStream::executor_type ByteStream::get_executor() noexcept { return transport_->executor(); }
bool ByteStream::tls() const noexcept { return transport_->tls(); }
ByteStream::Tcp& ByteStream::tcp() noexcept { return transport_->tcp(); }

void ByteStream::close() noexcept {
  error_code ignored;
  // The overload with an error code does not throw, which the noexcept above relies on. Operations
  // still pending on the socket complete with an abort error.
  tcp().socket().close(ignored);
}

// The executor comes as a separate argument because it had to be read from the handler before its
// type was erased.
void ByteStream::read_some(Buffers<asio::mutable_buffer> buffers, executor_type executor, IoHandler handler) {
  transport_->read_some(buffers, asio::bind_executor(std::move(executor), std::move(handler)));
}
void ByteStream::write_some(Buffers<asio::const_buffer> buffers, executor_type executor, IoHandler handler) {
  transport_->write_some(buffers, asio::bind_executor(std::move(executor), std::move(handler)));
}
void ByteStream::handshake(asio::ssl::stream_base::handshake_type role, executor_type executor, DoneHandler handler) {
  transport_->handshake(role, asio::bind_executor(std::move(executor), std::move(handler)));
}
void ByteStream::teardown(beast::role_type role, executor_type executor, DoneHandler handler) {
  transport_->teardown(role, asio::bind_executor(std::move(executor), std::move(handler)));
}
// The blocking form, reached through the friend function teardown; it returns when the transport's
// teardown is over, with the outcome in ec.
void ByteStream::teardown(beast::role_type role, error_code& ec) { transport_->teardown(role, ec); }

void beast_close_socket(ByteStream& stream) { stream.close(); }

}  // namespace qarvo::net
