#include "tests/support/fake_service.hpp"

#include "tests/support/fake_service_impl.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>

namespace qarvo::testing {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

namespace service_detail {

// Sizes are compared first because std::equal takes no end for b and would read past it. The casts
// matter since tolower is undefined for a negative char.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.name, name); });
}

GzipStream::GzipStream() {
  // A window of 15 bits is the largest; adding 16 makes zlib write a gzip header and trailer
  // instead of its own.
  ok_ = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

GzipStream::~GzipStream() {
  if (ok_) deflateEnd(&z_);
}

// Successive calls continue one stream, so pieces fed in turn join into a single gzip body. A
// piece that is not the last is sync-flushed, which lets the client decode it on arrival.
std::string GzipStream::feed(std::string_view in, bool last) {
  std::string out;
  if (!ok_) return out;
  z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z_.avail_in = static_cast<uInt>(in.size());
  std::array<char, 16384> buf;
  int rc;
  // A full buffer may mean more output is waiting. When finishing, Z_OK means the end is still to
  // come, and Z_STREAM_END stops the loop.
  do {
    z_.next_out = reinterpret_cast<Bytef*>(buf.data());
    z_.avail_out = static_cast<uInt>(buf.size());
    rc = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
    out.append(buf.data(), buf.size() - z_.avail_out);
  } while (rc == Z_OK && (z_.avail_out == 0 || last));
  return out;
}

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
    // For "X-A: one" followed by " two" the value becomes "one two". A line with neither a leading
    // blank nor a colon is dropped.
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

}  // namespace service_detail

using service_detail::GzipStream;
using service_detail::iequals;
using service_detail::Route;

// ---------------------------------------------------------------------------------------
// Free helpers

std::string gzip_encode(std::string_view bytes) {
  GzipStream gz;
  return gz.feed(bytes, true);
}

// Names come from fixed tables, so the process locale cannot change them; tm_wday counts from
// Sunday as 0 and tm_mon from January as 0.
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

// The callbacks are taken out under the lock and run after it is released, so one that uses this
// gate again does not deadlock. A second open finds the list empty.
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

// Testing and queueing share one lock with open(), so a callback is either in the list that open()
// takes or runs here on the caller's thread, and none is lost between the two.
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

// The body stays empty, so with 1024 the head declares 1024 bytes and none follow.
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
  // Held by pointer because copies of the handler must share one position; find_route hands out a
  // copy for each request.
  auto state = std::make_shared<State>();
  state->replies = std::move(replies);
  return [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    if (state->replies.empty()) return Reply{};
    // With a 401 and a 200, the index goes 0, 1, then min(2, 1) = 1, so the 200 repeats. The empty
    // case is handled above, as size() - 1 would wrap.
    std::size_t i = std::min(state->next++, state->replies.size() - 1);
    return state->replies[i];
  };
}

// ---------------------------------------------------------------------------------------
// The service

std::string FakeService::Impl::date_now() const {
  return imf_fixdate(std::chrono::system_clock::now() + std::chrono::seconds(skew_seconds.load()));
}

void FakeService::Impl::record(const RecordedRequest& r) {
  {
    std::lock_guard lock(mutex);
    recorded.push_back(r);
  }
  arrived.notify_all();
}

// Tries an exact path for the method, then for "*", then prefixes by length alone: for GET /a/b/c
// a "*" route on /a/b (4) beats a GET route on /a (2). The route is returned as a copy, so its
// handler can run without the lock and the entry may be replaced meanwhile.
std::optional<FakeService::Impl::Route> FakeService::Impl::find_route(const std::string& method,
                                                                      const std::string& path) const {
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

std::optional<WebSocketHandler> FakeService::Impl::find_socket(const std::string& path) const {
  std::lock_guard lock(mutex);
  if (auto it = sockets.find(path); it != sockets.end()) return it->second;
  return std::nullopt;
}

void FakeService::Impl::accept_next() {
  acceptor.async_accept([this](error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      return accept_next();
    }
    std::uint64_t id = ++accepted;
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = tls ? service_detail::make_https_session(*this, id, std::move(socket))
                       : service_detail::make_http_session(*this, id, std::move(socket));
    // Entered in the table before start(), so a session that ends at once already has an entry to
    // remove.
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
  // Set before anything is written, so the destructor removes the folder even when a later step
  // fails.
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
    // Signed by a second authority while ca_pem() still returns the first, so a client trusting
    // ca_file() finds no valid chain.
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
    // The certificate goes in first so that loading the key can check the two against each other.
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

// Posts the work and blocks until the service thread has done it, which keeps the captured locals
// alive. Call it from a test thread while the service is ok(): a handler would wait for its own
// thread.
bool FakeService::set_down(bool down) {
  Impl& im = *impl_;
  std::promise<bool> done;
  net::post(im.io, [&] {
    error_code ec;
    if (down) {
      im.acceptor.close(ec);
      // The table is emptied first, so the loop walks a local that no session can change while it
      // closes.
      auto sessions = std::move(im.sessions);
      for (auto& [id, session] : sessions) session->shutdown();
      return done.set_value(true);
    }
    if (im.acceptor.is_open()) return done.set_value(true);
    tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port_);
    im.acceptor.open(endpoint.protocol(), ec);
    if (!ec) im.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) im.acceptor.bind(endpoint, ec);
    if (!ec) im.acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      // Leaves the acceptor closed, so a later call does not take it for listening and can try
      // again.
      im.acceptor.close(ec);
      return done.set_value(false);
    }
    im.accept_next();
    done.set_value(true);
  });
  return done.get_future().get();
}

FakeService::~FakeService() {
  Impl& im = *impl_;
  // Gates held by a test share the poster and may open after the service is gone, so it is turned
  // off first.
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
    // Stopping at once could drop the posted close before it runs, so wait for it, but not without
    // limit.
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

// The condition is checked before sleeping and after each wake, so requests already recorded
// count, back to the last clear().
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
