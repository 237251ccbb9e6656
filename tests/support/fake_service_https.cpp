/*
 * Wraps the accepted socket in a Beast TLS stream using the service's `ssl_ctx`; no handshake
 * takes place at this point.
 */
#include "tests/support/fake_service_http_session.hpp"

#include <boost/beast/ssl.hpp>

namespace qarvo::testing::service_detail {

std::shared_ptr<Session> make_https_session(FakeService::Impl& svc, std::uint64_t id, tcp::socket socket) {
  using Stream = beast::ssl_stream<beast::tcp_stream>;
  return std::make_shared<HttpSession<Stream>>(svc, id, Stream(std::move(socket), svc.ssl_ctx));
}

}  // namespace qarvo::testing::service_detail
