// The byte stream over plain TCP and TLS: long buffer sequences arrive whole and in
// order, and a websocket over it opens, echoes and closes cleanly on both sides.

#include "net/byte_stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_certificates.hpp"

namespace qarvo::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

// A connected pair of byte streams on loopback, with TLS over them when asked.
class StreamPair {
 public:
  explicit StreamPair(bool tls) : tls_(tls) {
    qarvo::testing::TestCertificateAuthority ca;
    auto leaf = ca.issue();
    server_ctx_.use_certificate_chain(asio::buffer(leaf.certificate_pem));
    server_ctx_.use_private_key(asio::buffer(leaf.private_key_pem), ssl::context::pem);
    client_ctx_.add_certificate_authority(asio::buffer(ca.certificate_pem()));
    client_ctx_.set_verify_mode(ssl::verify_peer);
  }

  // Runs `body(client, server)` once both ends are connected and past their handshakes.
  template <class Body>
  void run(Body body) {
    tcp::acceptor acceptor(io_, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket client_socket(io_);
    client_socket.connect(acceptor.local_endpoint());
    tcp::socket server_socket = acceptor.accept();
    ByteStream client = wrap(std::move(client_socket), client_ctx_);
    ByteStream server = wrap(std::move(server_socket), server_ctx_);
    bool done = false;
    asio::co_spawn(
        io_,
        [&]() -> awaitable<void> {
          // Each side's handshake needs the other's, so the server's runs beside.
          asio::co_spawn(io_, server.async_handshake(ssl::stream_base::server, use_awaitable), asio::detached);
          co_await client.async_handshake(ssl::stream_base::client, use_awaitable);
          co_await body(client, server);
          done = true;
        },
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
    io_.run();
    EXPECT_TRUE(done);
  }

 private:
  ByteStream wrap(tcp::socket socket, ssl::context& ctx) {
    if (!tls_) return ByteStream(beast::tcp_stream(std::move(socket)));
    return ByteStream(ByteStream::Tls(beast::tcp_stream(std::move(socket)), ctx));
  }

  bool tls_;
  asio::io_context io_;
  ssl::context server_ctx_{ssl::context::tls_server};
  ssl::context client_ctx_{ssl::context::tls_client};
};

TEST(ByteStream, LongBufferSequencesArriveWholeAndInOrder) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    StreamPair pair(tls);
    pair.run([tls](ByteStream& client, ByteStream& server) -> awaitable<void> {
      EXPECT_EQ(client.tls(), tls);
      // More pieces than one write passes on, of sizes that do not line up with anything.
      std::vector<std::string> pieces;
      std::string expected;
      for (int i = 0; i < 3 * static_cast<int>(ByteStream::kMaxBuffers) + 5; ++i) {
        pieces.emplace_back(static_cast<std::size_t>(1 + (i * 977) % 5000), static_cast<char>('a' + i % 26));
        expected += pieces.back();
        if (i % 7 == 0) pieces.emplace_back();  // empty pieces are skipped, not counted
      }
      std::vector<asio::const_buffer> buffers;
      for (const auto& p : pieces) buffers.push_back(asio::buffer(p));
      std::string received(expected.size(), '\0');
      asio::co_spawn(co_await asio::this_coro::executor, asio::async_write(client, buffers, use_awaitable),
                     asio::detached);
      std::size_t n = co_await asio::async_read(server, asio::buffer(received), use_awaitable);
      EXPECT_EQ(n, expected.size());
      EXPECT_TRUE(received == expected);
    });
  }
}

TEST(ByteStream, WebSocketOpensEchoesAndClosesOnBothSides) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    StreamPair pair(tls);
    boost::system::error_code server_end;
    pair.run([&server_end](ByteStream& client_stream, ByteStream& server_stream) -> awaitable<void> {
      auto executor = co_await asio::this_coro::executor;
      websocket::stream<ByteStream> client(std::move(client_stream));
      auto server = std::make_shared<websocket::stream<ByteStream>>(std::move(server_stream));
      asio::co_spawn(
          executor,
          [server, &server_end]() -> awaitable<void> {
            co_await server->async_accept(use_awaitable);
            beast::flat_buffer buffer;
            co_await server->async_read(buffer, use_awaitable);
            server->text(true);
            co_await server->async_write(buffer.data(), use_awaitable);
            buffer.clear();
            // The client's close ends this read, after the teardown of the transport.
            auto [ec, n] = co_await server->async_read(buffer, asio::as_tuple(use_awaitable));
            static_cast<void>(n);
            server_end = ec;
          },
          asio::detached);
      co_await client.async_handshake("localhost", "/", use_awaitable);
      co_await client.async_write(asio::buffer(std::string("hello")), use_awaitable);
      beast::flat_buffer echo;
      co_await client.async_read(echo, use_awaitable);
      EXPECT_EQ(beast::buffers_to_string(echo.data()), "hello");
      co_await client.async_close(websocket::close_code::normal, use_awaitable);
    });
    // `run` returns once the server's side has finished too.
    EXPECT_EQ(server_end, websocket::error::closed);
  }
}

}  // namespace
}  // namespace qarvo::net
