// The loopback listener as any program on the machine meets it: raw HTTP on
// 127.0.0.1. Without the run's secret and the tzmedia host nothing gets through; with
// them the scheme's own rules answer (label, method, address), and a kept-alive
// connection carries one request after another.

#include "src/features/media_proxy/listener.hpp"
#include "codec/text.hpp"
#include "tests/media_proxy/fake_upstream.hpp"
#include "tests/support/eventually.hpp"
#include "webview_host/detail/command_listener.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <thread>

namespace mp = qarvo::app::media_proxy;
using namespace qarvo::testing;
using tcp = boost::asio::ip::tcp;

namespace {

const std::string kLocalFileName = "0123456789abcdef0123456789abcdef";

struct RawReply {
  int status = 0;
  std::string head;  // status line and headers, in lower case
  std::string body;
  bool closed = false;  // the listener closed the connection after it
};

// One connection to the listener; requests are written as given, byte for byte.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port));
  }
  RawReply ask(const std::string& request) {
    boost::asio::write(socket_, boost::asio::buffer(request));
    return read_reply();
  }

 private:
  RawReply read_reply() {
    RawReply r;
    while (buffer_.find("\r\n\r\n") == std::string::npos) {
      if (!fill()) return r;
    }
    auto end = buffer_.find("\r\n\r\n");
    r.head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    r.status = std::stoi(r.head.substr(9, 3));
    std::size_t length = 0;
    auto lower = r.head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (auto at = lower.find("content-length: "); at != std::string::npos)
      length = std::stoul(lower.substr(at + 16, lower.find("\r\n", at) - at - 16));
    const bool head_only = last_was_head_;
    if (!head_only) {
      while (buffer_.size() < length)
        if (!fill()) return r;
      r.body = buffer_.substr(0, length);
      buffer_.erase(0, length);
    }
    r.closed = lower.find("connection: close") != std::string::npos;
    r.head = lower;
    return r;
  }
  bool fill() {
    char chunk[65536];
    boost::system::error_code ec;
    auto n = socket_.read_some(boost::asio::buffer(chunk), ec);
    if (ec) return false;
    buffer_.append(chunk, n);
    return true;
  }

 public:
  bool last_was_head_ = false;
  // True when the listener has closed its side (a read sees the end).
  bool at_end() {
    boost::system::error_code ec;
    char c;
    socket_.read_some(boost::asio::buffer(&c, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

 private:
  boost::asio::io_context io_;
  tcp::socket socket_;
  std::string buffer_;
};

std::string request(const std::string& method, const std::string& target, const std::vector<std::string>& headers) {
  std::string out = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  return out + "\r\n";
}

struct ListenerRig {
  ProxyRig rig;
  std::unique_ptr<mp::MediaListener> listener;
  std::string file = "/l" + qarvo::codec::text::base64url_encode("media-p1/" + kLocalFileName);

  explicit ListenerRig(mp::ListenerLimits limits = {}) {
    std::filesystem::create_directories(rig.data / "media-p1");
    std::ofstream(rig.data / "media-p1" / kLocalFileName, std::ios::binary) << "0123456789";
    auto started = mp::MediaListener::start(mp::media_serve(rig.proxy, rig.env()), rig.runtime.executor(), limits);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    if (started) listener = std::move(*started);
  }
  ~ListenerRig() {
    if (listener) listener->stop();
  }
  std::string secret() const { return "x-qarvo-loopback-secret: " + listener->secret(); }
};

TEST(MediaListener, RefusesAnyoneWithoutTheSecretOrTheHost) {
  ListenerRig l;
  ASSERT_TRUE(l.listener);
  EXPECT_EQ(l.listener->browser_side().port, l.listener->port());
  EXPECT_EQ(l.listener->secret().size(), 64u);
  const std::string host = "Host: tzmedia.localhost", label = "x-qarvo-webview: main";
  auto wrong = l.listener->secret();
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  struct Case {
    const char* what;
    std::vector<std::string> headers;
  };
  const Case refused[] = {
      {"no secret", {host, label}},
      {"a wrong secret", {host, label, "x-qarvo-loopback-secret: " + wrong}},
      {"the secret cut short", {host, label, "x-qarvo-loopback-secret: " + l.listener->secret().substr(1)}},
      {"an empty secret", {host, label, "x-qarvo-loopback-secret: "}},
      {"the secret twice", {host, label, l.secret(), l.secret()}},
      {"a foreign host", {"Host: evil.example", label, l.secret()}},
      {"the host with a port", {"Host: tzmedia.localhost:80", label, l.secret()}},
      {"the listener's own address", {"Host: 127.0.0.1:" + std::to_string(l.listener->port()), label, l.secret()}},
      {"two hosts", {host, "Host: evil.example", label, l.secret()}},
  };
  for (const auto& c : refused) {
    RawClient client(l.listener->port());
    auto r = client.ask(request("GET", l.file, c.headers));
    EXPECT_EQ(r.status, 403) << c.what;
    EXPECT_TRUE(r.body.empty()) << c.what;
    EXPECT_NE(r.head.find("content-security-policy: sandbox"), std::string::npos) << c.what;
    EXPECT_TRUE(client.at_end()) << c.what;
  }
  // The host is matched without regard to case, as hosts are, bare or with the listener's
  // own port (as the browser names it when sent here by port).
  RawClient client(l.listener->port());
  EXPECT_EQ(client.ask(request("GET", l.file, {"Host: TZMedia.localhost", label, l.secret()})).status, 200);
  const std::string own_port = "Host: tzmedia.localhost:" + std::to_string(l.listener->port());
  EXPECT_EQ(client.ask(request("GET", l.file, {own_port, label, l.secret()})).status, 200);
}

TEST(MediaListener, PassesTheSchemeRulesThroughOneConnection) {
  ListenerRig l;
  ASSERT_TRUE(l.listener);
  RawClient client(l.listener->port());
  const std::string host = "Host: tzmedia.localhost";
  const std::string main = "x-qarvo-webview: main";
  struct Case {
    std::string method, target;
    std::vector<std::string> headers;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET", l.file, {host, main, l.secret()}, 200, "0123456789"},
      {"GET", l.file, {host, main, l.secret(), "Range: bytes=2-4"}, 206, "234"},
      {"GET", l.file + "?v=2", {host, main, l.secret()}, 200, "0123456789"},
      {"GET", l.file, {host, "x-qarvo-webview: popup", l.secret()}, 403, ""},
      {"GET", l.file, {host, l.secret()}, 403, ""},
      {"POST", l.file, {host, main, l.secret(), "Content-Length: 3"}, 405, ""},
      {"OPTIONS", l.file, {host, main, l.secret()}, 405, ""},
      {"GET", "/x", {host, main, l.secret()}, 400, ""},
      {"GET",
       "/l" + qarvo::codec::text::base64url_encode("media-p1/ffffffffffffffffffffffffffffffff"),
       {host, main, l.secret()},
       404,
       ""},
  };
  for (const auto& c : cases) {
    auto text = request(c.method, c.target, c.headers);
    if (c.method == "POST") text += "abc";
    auto r = client.ask(text);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
    EXPECT_NE(r.head.find("content-security-policy: sandbox"), std::string::npos) << c.target;
    EXPECT_FALSE(r.closed) << c.target;
  }
  // HEAD names the whole length and sends nothing after the headers; the connection
  // then still carries the next request.
  client.last_was_head_ = true;
  auto head = client.ask(request("HEAD", l.file, {host, main, l.secret()}));
  EXPECT_EQ(head.status, 200);
  EXPECT_NE(head.head.find("content-length: 10"), std::string::npos) << head.head;
  client.last_was_head_ = false;
  EXPECT_EQ(client.ask(request("GET", l.file, {host, main, l.secret(), "Range: bytes=9-"})).body, "9");
}

// A video window is written from the upstream pieces it spans, each where it lies: far
// more of them than one gathered write takes, and cut at both ends.
TEST(MediaListener, WritesAWindowFromTheManyPiecesItSpans) {
  ListenerRig l;
  ASSERT_TRUE(l.listener);
  std::string file(300'000, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 7 + i / 251);
  const std::string url = "https://media.example/clip.mp4";
  l.rig.upstream->script(url, Scripted{.content_type = "video/mp4", .body = file, .piece = 1000});
  RawClient client(l.listener->port());
  const std::vector<std::string> asks = {"Host: tzmedia.localhost", "x-qarvo-webview: main", l.secret(),
                                         "Range: bytes=100-250099"};
  auto r = client.ask(request("GET", video_path(url), asks));
  EXPECT_EQ(r.status, 206);
  EXPECT_NE(r.head.find("content-range: bytes 100-250099/300000"), std::string::npos) << r.head;
  EXPECT_TRUE(r.body == file.substr(100, 250'000));
  // The next window reuses the same buffered pieces.
  auto again = client.ask(request("GET", video_path(url), {asks[0], asks[1], asks[2], "Range: bytes=2500-2999"}));
  EXPECT_TRUE(again.body == file.substr(2500, 500));
}

TEST(MediaListener, BrokenRequestsAndStop) {
  ListenerRig l;
  ASSERT_TRUE(l.listener);
  for (const std::string& junk : {std::string("GARBAGE\r\n\r\n"), std::string("GET / HTTP/1.1\r\nHost tz\r\n\r\n"),
                                  request("GET", "/x", {"Host: tzmedia.localhost", "Content-Length: 999999"})}) {
    RawClient client(l.listener->port());
    auto r = client.ask(junk);
    EXPECT_EQ(r.status, 400) << junk;
    EXPECT_TRUE(client.at_end()) << junk;
  }
  // A target in absolute form names some other host than the one the checks saw.
  RawClient client(l.listener->port());
  EXPECT_EQ(client
                .ask(request("GET", "http://evil.example" + l.file,
                             {"Host: tzmedia.localhost", "x-qarvo-webview: main", l.secret()}))
                .status,
            400);

  const auto port = l.listener->port();
  RawClient idle(port);
  l.listener->stop();
  EXPECT_TRUE(idle.at_end());
  EXPECT_TRUE(qarvo::testing::eventually([port] {
    boost::asio::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port), ec);
    return static_cast<bool>(ec);
  })) << "still accepting after stop";
}

// Anyone may connect before any check: connections past the cap take the place of the
// oldest idle ones, so a crowd of idle sockets neither exhausts descriptors nor locks the
// browser out, and a connection without a request is dropped soon.
TEST(MediaListener, IdleConnectionsAreCappedAndDroppedSoon) {
  {
    ListenerRig l(mp::ListenerLimits{.max_connections = 4, .idle = std::chrono::minutes(1)});
    ASSERT_TRUE(l.listener);
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < 8; ++i) crowd.push_back(std::make_unique<RawClient>(l.listener->port()));
    RawClient browser(l.listener->port());
    EXPECT_EQ(
        browser.ask(request("GET", l.file, {"Host: tzmedia.localhost", "x-qarvo-webview: main", l.secret()})).status,
        200);
    EXPECT_LE(l.listener->open_connections(), 4u);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(crowd[i]->at_end()) << "the oldest idle connections made room " << i;
  }
  ListenerRig l(mp::ListenerLimits{.idle = std::chrono::milliseconds(200)});
  ASSERT_TRUE(l.listener);
  RawClient idle(l.listener->port());
  EXPECT_TRUE(idle.at_end());
  EXPECT_TRUE(qarvo::testing::eventually([&] { return l.listener->open_connections() == 0; }));
}

// Another local program holding many idle connections to a listener: a child process of
// its own, so its descriptors are not the app's. It connects `count` times to each port,
// says how many it holds on `report`, and lets them all go when `release` closes.
struct Flood {
  pid_t pid = -1;
  int release = -1;
  int report = -1;

  Flood(std::vector<std::uint16_t> ports, int count) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      // Only system calls from here: the parent's other threads may hold the allocator's lock.
      ::close(to_child[1]);
      ::close(from_child[0]);
      rlimit many{};
      ::getrlimit(RLIMIT_NOFILE, &many);
      many.rlim_cur = many.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &many);
      int held = 0;
      for (auto port : ports) {
        for (int i = 0; i < count; ++i) {
          const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
          sockaddr_in at{};
          at.sin_family = AF_INET;
          at.sin_port = htons(port);
          at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0) ++held;
        }
      }
      (void)!::write(from_child[1], &held, sizeof held);
      char c;
      (void)!::read(to_child[0], &c, 1);
      ::_exit(0);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    release = to_child[1];
    report = from_child[0];
  }
  // Connections the child holds, once it has made them all.
  int held() const {
    int n = -1;
    return ::read(report, &n, sizeof n) == sizeof n ? n : -1;
  }
  void end() {
    if (pid <= 0) return;
    ::close(release);
    ::close(report);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
  ~Flood() { end(); }
};

double cpu_seconds() {
  rusage used{};
  ::getrusage(RUSAGE_SELF, &used);
  return static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
         static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

// The command listener's answer to one trusted call on a fresh connection, or "" when the
// connection was dropped.
std::string call_command(const qarvo::webview_host::detail::CommandListener& listener) {
  try {
    RawClient page(listener.port());
    auto reply = page.ask(
        request("POST", "/open_file",
                {"Host: ipc.localhost", "Content-Length: 0", "x-qarvo-loopback-secret: " + listener.secret()}));
    return reply.status == 0 ? "" : std::to_string(reply.status) + " " + reply.body;
  } catch (const std::exception&) {
    return "";
  }
}

// With the usual limit of 1,024 descriptors, 1,100 idle connections to each listener from
// another program once took every descriptor the app had: a core spun on failing accepts,
// the media listener stopped answering and a command that opened a file failed with "Too
// many open files". The listeners now hold a few of them, and the app's own work goes on.
TEST(LoopbackListeners, AFloodOfIdleConnectionsStarvesNothing) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 2'400) GTEST_SKIP() << "the flood needs 2,400 descriptors of its own";
  rlimit usual = before;
  usual.rlim_cur = std::min<rlim_t>(1024, before.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{before};

  ListenerRig media;
  ASSERT_TRUE(media.listener);
  // Each command opens a file, as the page's commands that read or write one do.
  std::mutex mu;
  std::vector<std::thread> answerers;
  auto started = qarvo::webview_host::detail::CommandListener::start(
      [&](qarvo::webview_host::detail::LoopbackCall, qarvo::webview_host::detail::CommandListener::Answer answer) {
        std::lock_guard lock(mu);
        answerers.emplace_back([answer = std::move(answer)] {
          const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
          const std::string text = fd >= 0 ? "opened" : std::string("failed: ") + std::strerror(errno);
          if (fd >= 0) ::close(fd);
          answer(qarvo::shell::SchemeResponse{200, {}, qarvo::shell::Bytes(text.begin(), text.end())});
        });
      });
  ASSERT_TRUE(started);
  auto& commands = **started;
  const auto ask_media = [&] {
    RawClient browser(media.listener->port());
    return browser.ask(request("GET", media.file, {"Host: tzmedia.localhost", "x-qarvo-webview: main", media.secret()}))
        .status;
  };

  Flood flood({commands.port(), media.listener->port()}, 1'100);
  ASSERT_EQ(flood.held(), 2'200);
  const double cpu_at_start = cpu_seconds();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(call_command(commands), "200 opened") << i;
  EXPECT_EQ(ask_media(), 200);
  EXPECT_LE(media.listener->open_connections(), qarvo::webview_host::ListenerLimits{}.max_connections);
  // Nothing spins while the flood holds on: the process stays nearly idle.
  EXPECT_TRUE(
      qarvo::testing::stays_false([&] { return cpu_seconds() - cpu_at_start > 1.0; }, std::chrono::milliseconds(1500)));

  flood.end();
  EXPECT_EQ(call_command(commands), "200 opened");
  EXPECT_EQ(ask_media(), 200);
  started->reset();
  std::lock_guard lock(mu);
  for (auto& t : answerers) t.join();
}

}  // namespace
