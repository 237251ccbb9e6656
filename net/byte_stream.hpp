#pragma once
// A connected TCP stream, with or without TLS over it, behind one type.
//
// Beast's protocol code (websocket frames, HTTP/1.1 messages) is a template over the
// stream it runs on. Instantiated over a TLS stream it nests TLS's composed operations in
// its own and costs more to compile than the protocol itself; code that speaks both
// plain and TLS pays for it twice. Over a `ByteStream` it is instantiated once, and the
// two transports are compiled once each, here.
//
// - Reads, writes, the TLS handshake and the websocket teardown each cost one virtual
//   call and one type-erased completion handler (which keeps the caller's executor,
//   allocator and cancellation slot).
// - A read or write passes on at most `kMaxBuffers` buffers of a longer sequence, as a
//   socket does with its system's limit; composed operations such as `async_write` carry
//   on with the rest.
// - The TCP stream at the bottom is reachable for its timeouts, shutdown and close. Reads
//   and writes on it directly bypass TLS.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

namespace boost::beast {
template <class NextLayer>
class ssl_stream;
}

namespace qarvo::net {

class ByteStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using error_code = boost::system::error_code;
  using Tcp = boost::beast::tcp_stream;
  using Tls = boost::beast::ssl_stream<Tcp>;
  static constexpr std::size_t kMaxBuffers = 16;

  explicit ByteStream(Tcp plain);
  // Before or after its handshake; `async_handshake` does it here when it is still due.
  explicit ByteStream(Tls&& tls);
  ByteStream(ByteStream&&) noexcept;
  ByteStream& operator=(ByteStream&&) noexcept;
  ~ByteStream();

  executor_type get_executor() noexcept;
  bool tls() const noexcept;
  Tcp& tcp() noexcept;
  // Closes the TCP socket at once, without TLS's goodbye; what fails then is of no use.
  void close() noexcept;

  template <class MutableBufferSequence, class Token>
  auto async_read_some(const MutableBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const MutableBufferSequence& b) {
          auto executor = executor_of(handler);
          read_some(take<boost::asio::mutable_buffer>(b), std::move(executor), IoHandler(std::move(handler)));
        },
        token, buffers);
  }

  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const ConstBufferSequence& b) {
          auto executor = executor_of(handler);
          write_some(take<boost::asio::const_buffer>(b), std::move(executor), IoHandler(std::move(handler)));
        },
        token, buffers);
  }

  // TLS's handshake in the given role. A plain stream has none: it completes at once.
  template <class Token>
  auto async_handshake(boost::asio::ssl::stream_base::handshake_type role, Token&& token) {
    return boost::asio::async_initiate<Token, void(error_code)>(
        [this, role](auto handler) {
          auto executor = executor_of(handler);
          handshake(role, std::move(executor), DoneHandler(std::move(handler)));
        },
        token);
  }

 private:
  // At most `kMaxBuffers` buffers of a sequence, held by value: an operation keeps its
  // copy of the sequence while the caller's may be gone.
  template <class Buffer>
  struct Buffers {
    using value_type = Buffer;
    using const_iterator = const Buffer*;
    std::array<Buffer, kMaxBuffers> items{};
    std::size_t count = 0;
    const Buffer* begin() const noexcept { return items.data(); }
    const Buffer* end() const noexcept { return items.data() + count; }
  };

  using IoHandler = boost::asio::any_completion_handler<void(error_code, std::size_t)>;
  using DoneHandler = boost::asio::any_completion_handler<void(error_code)>;

  // Each handler travels with its executor as an `any_io_executor`: Beast of this Boost
  // cannot post to the executor type a type-erased handler reports as its own.
  template <class Handler>
  executor_type executor_of(const Handler& handler) {
    return executor_type(boost::asio::get_associated_executor(handler, get_executor()));
  }

  template <class Buffer, class Sequence>
  static Buffers<Buffer> take(const Sequence& sequence) {
    Buffers<Buffer> out;
    auto it = boost::asio::buffer_sequence_begin(sequence);
    auto end = boost::asio::buffer_sequence_end(sequence);
    for (; it != end && out.count < kMaxBuffers; ++it) {
      Buffer b(*it);
      if (b.size() != 0) out.items[out.count++] = b;
    }
    return out;
  }

  void read_some(Buffers<boost::asio::mutable_buffer> buffers, executor_type executor, IoHandler handler);
  void write_some(Buffers<boost::asio::const_buffer> buffers, executor_type executor, IoHandler handler);
  void handshake(boost::asio::ssl::stream_base::handshake_type role, executor_type executor, DoneHandler handler);
  void teardown(boost::beast::role_type role, executor_type executor, DoneHandler handler);
  void teardown(boost::beast::role_type role, error_code& ec);

  // The customisation points Beast's websocket finds by argument-dependent lookup: its
  // teardown after a close, and closing the socket when a timeout fires.
  friend void beast_close_socket(ByteStream& stream);
  friend void teardown(boost::beast::role_type role, ByteStream& stream, error_code& ec) { stream.teardown(role, ec); }
  template <class Handler>
  friend void async_teardown(boost::beast::role_type role, ByteStream& stream, Handler&& handler) {
    auto executor = stream.executor_of(handler);
    stream.teardown(role, std::move(executor), DoneHandler(std::forward<Handler>(handler)));
  }

  class Transport;
  class Plain;
  class Secure;
  std::unique_ptr<Transport> transport_;
};

}  // namespace qarvo::net
