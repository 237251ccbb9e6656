#include "tests/support/fake_service_http_session.hpp"

namespace qarvo::testing::service_detail {

std::shared_ptr<Session> make_http_session(FakeService::Impl& svc, std::uint64_t id, tcp::socket socket) {
  return std::make_shared<HttpSession<beast::tcp_stream>>(svc, id, beast::tcp_stream(std::move(socket)));
}

}  // namespace qarvo::testing::service_detail
