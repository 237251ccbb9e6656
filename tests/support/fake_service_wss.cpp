/*
 * Explicitly instantiates `start_websocket` for Beast's TLS stream, so that the websocket code
 * over TLS is compiled in this translation unit and other callers need only a declaration to link
 * against it.
 */
#include "tests/support/fake_service_websocket_session.hpp"

#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace qarvo::testing::service_detail {

template void start_websocket<beast::ssl_stream<beast::tcp_stream>>(FakeService::Impl&, std::uint64_t,
                                                                    beast::ssl_stream<beast::tcp_stream>&&,
                                                                    RecordedRequest, WebSocketHandler,
                                                                    http::request<http::empty_body>);

}  // namespace qarvo::testing::service_detail
