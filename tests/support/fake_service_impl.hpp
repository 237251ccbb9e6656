#pragma once

// The fake service's insides, shared by the files it is compiled from. The HTTP and the
// websocket sessions run over `net::ByteStream`, so Beast is instantiated once for plain
// and TLS connections alike. Only the service's own files include this header.

#include "net/byte_stream.hpp"
#include "tests/support/fake_service.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qarvo::testing::service_detail {

bool iequals(std::string_view a, std::string_view b);
bool has_header(const std::vector<Header>& headers, std::string_view name);
// Header lines of a request head (already accepted by Beast's parser), in order.
std::vector<Header> wire_headers(std::string_view head);

// Streaming gzip, flushed after every piece so a client can decode each piece on arrival.
class GzipStream {
 public:
  GzipStream();
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  std::string feed(std::string_view in, bool last);

 private:
  z_stream z_{};
  bool ok_ = false;
};

struct Route {
  Handler handler;
  RouteOptions options;
};

// Posts work to the service thread while the service lives; afterwards does nothing.
// Held by gates and websocket handles, which tests may keep longer than the service.
class Poster {
 public:
  explicit Poster(boost::asio::io_context& io) : io_(&io) {}
  void post(std::function<void()> f) {
    std::lock_guard lock(mutex_);
    if (io_) boost::asio::post(*io_, std::move(f));
  }
  void disable() {
    std::lock_guard lock(mutex_);
    io_ = nullptr;
  }

 private:
  std::mutex mutex_;
  boost::asio::io_context* io_;
};

class Session {
 public:
  virtual ~Session() = default;
  virtual void start() = 0;
  virtual void shutdown() = 0;
};

}  // namespace qarvo::testing::service_detail

namespace qarvo::testing {

struct FakeService::Impl {
  using Route = service_detail::Route;
  using Session = service_detail::Session;

  boost::asio::io_context io{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  boost::asio::ssl::context ssl_ctx{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor{io};
  std::shared_ptr<service_detail::Poster> poster = std::make_shared<service_detail::Poster>(io);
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
  std::atomic<bool> frozen{false};
  std::atomic<std::uint64_t> accepted{0};

  // Live sessions, touched only on the service thread. Held strongly so that stalled
  // connections stay open until the service ends.
  std::map<std::uint64_t, std::shared_ptr<Session>> sessions;

  explicit Impl(std::string ca_name) : ca(std::move(ca_name)) {}

  std::string date_now() const;
  void record(const RecordedRequest& r);
  std::optional<Route> find_route(const std::string& method, const std::string& path) const;
  std::optional<WebSocketHandler> find_socket(const std::string& path) const;

  void accept_next();
  // Opens the listening socket on `endpoint` and starts accepting; an empty text on success.
  std::string listen_on(const boost::asio::ip::tcp::endpoint& endpoint);
  void forget(std::uint64_t id) { sessions.erase(id); }
};

}  // namespace qarvo::testing

namespace qarvo::testing::service_detail {

// One HTTP connection over a freshly accepted socket, not started yet.
std::shared_ptr<Session> make_http_session(FakeService::Impl& svc, std::uint64_t id,
                                           boost::asio::ip::tcp::socket socket);
std::shared_ptr<Session> make_https_session(FakeService::Impl& svc, std::uint64_t id,
                                            boost::asio::ip::tcp::socket socket);

// Hands an HTTP connection over to a websocket session, which takes its place in the
// service's session table, and accepts the upgrade.
void start_websocket(FakeService::Impl& svc, std::uint64_t id, net::ByteStream&& stream, RecordedRequest upgrade,
                     WebSocketHandler handler, boost::beast::http::request<boost::beast::http::empty_body> req);

}  // namespace qarvo::testing::service_detail
