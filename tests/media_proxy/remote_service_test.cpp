// Remote media end to end: the proxy's requests go through the app's own service
// client over TLS on loopback to the fake service, as the shipped app's would. Images
// come once and are then served from the cache however many ask; upstream refusals
// and broken bodies are answered and remembered, never cached; a video is read in
// windows from ranged upstream bodies, and the listener carries the same answers.

#include "api_client/client.hpp"
#include "src/core/app_state.hpp"
#include "src/features/media_proxy/listener.hpp"
#include "tests/api_client/api_test_util.hpp"
#include "tests/media_proxy/fake_upstream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <future>
#include <random>

namespace mp = qarvo::app::media_proxy;
namespace api = qarvo::api_client;
using qarvo::testing::FakeService;
using qarvo::testing::RecordedRequest;
using qarvo::testing::Reply;

namespace {

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// run. Such noise makes a window cut from the wrong offset differ from the right one.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

// A ranged file as a CDN serves it: "bytes=a-" and "bytes=a-b" get 206 windows.
Reply ranged(const std::string& file, const RecordedRequest& r) {
  auto range = r.header("range");
  // With no range, or one in another unit, the whole file goes out as 200, still announcing that
  // ranges are accepted.
  if (!range || !range->starts_with("bytes=")) {
    auto whole = Reply::text(200, file, "video/mp4");
    whole.headers.push_back({"accept-ranges", "bytes"});
    return whole;
  }
  auto spec = range->substr(6);
  // In "100-" the dash is at 3 and the length is 4, so nothing follows it and the end is the last
  // byte; in "100-200" the end is read after the dash. The start has to be there, since stoull
  // throws on empty text.
  auto dash = spec.find('-');
  std::uint64_t from = std::stoull(spec.substr(0, dash));
  std::uint64_t to = dash + 1 < spec.size() ? std::stoull(spec.substr(dash + 1)) : file.size() - 1;
  // Both ends are inclusive, so the clamp is to size - 1 and the length below is to - from + 1.
  to = std::min<std::uint64_t>(to, file.size() - 1);
  auto part = Reply::text(206, file.substr(from, to - from + 1), "video/mp4");
  part.headers.push_back({"content-range", "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
                                               std::to_string(file.size())});
  part.headers.push_back({"accept-ranges", "bytes"});
  return part;
}

// Each test gets its own service, runtime, state and proxy. A request runs from get through the
// proxy to the client held by the app state, and from there to the routes set up here, so the
// counts in service belong to one test alone.
class MediaRemoteService : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
    // working service and client.
    ASSERT_TRUE(service.ok()) << service.error();
    service.route("GET", "/m/a.png", [this](const RecordedRequest&) { return Reply::text(200, image, "image/png"); });
    service.route("GET", "/m/missing.png", [](const RecordedRequest&) { return Reply::text(404, "no", "text/plain"); });
    service.route("GET", "/m/boom.png", [](const RecordedRequest&) { return Reply::text(500, "x", "text/plain"); });
    service.route("GET", "/m/cut.png", [](const RecordedRequest&) {
      auto r = Reply::text(200, std::string(100, 'c'), "image/png");
      // The reply promises 5000 bytes, sends 100 and closes, so the client sees a body that ends
      // too early.
      r.content_length = 5000;
      r.then = Reply::Then::close;
      return r;
    });
    service.route("GET", "/m/clip.mp4", [this](const RecordedRequest& r) { return ranged(video, r); });
    auto client = api::new_api_client(runtime.blocking_executor(), api::testing::test_device(), nullptr,
                                      api::testing::fake_service_options(service));
    ASSERT_TRUE(client.ok());
    state->replace_api_client(std::move(client).value());
    mp::MediaProxyOptions o;
    o.clients = mp::app_state_clients(state);
    // There is no data folder here; the tests in this fixture ask for remote addresses only.
    o.app_data = [] { return qarvo::codec::Result<std::filesystem::path>(qarvo::codec::fail(std::string("none"))); };
    o.log = [](const std::string&) {};
    proxy = std::make_shared<mp::MediaProxy>(std::move(o));
  }
  // The runtime is the first member declared and would be the last one destroyed. Shutting it down
  // here stops its work while the service, the state and the file contents still exist.
  void TearDown() override {
    proxy.reset();
    runtime.shutdown();
  }

  std::string url(const std::string& path) { return service.base_url() + path; }
  // Blocks the calling thread until the answer is complete, so callers have to be outside the
  // runtime's own threads.
  mp::Answer get(const std::string& path, std::optional<std::string> range = std::nullopt) {
    qarvo::shell::SchemeRequest r{"GET", "tzmedia://localhost" + path, {}, {}, "main"};
    if (range) r.headers.emplace_back("Range", *range);
    return runtime.block_on(mp::serve_media_request(proxy, {runtime.executor(), runtime.blocking_executor()}, r));
  }
  // Adds one for each recorded request with this path, whatever reply it was given.
  std::size_t upstream_calls(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : service.requests()) n += r.path == path;
    return n;
  }

  qarvo::rt::Runtime runtime{qarvo::rt::RuntimeOptions{4, 4}};
  FakeService service;
  std::shared_ptr<qarvo::app::AppState> state = std::make_shared<qarvo::app::AppState>();
  std::shared_ptr<mp::MediaProxy> proxy;
  const std::string image = random_bytes(40'000, 1);
  // At 2097152 bytes a window, two windows cover 4194304 bytes and leave 805696, so reading the
  // file through takes at least three answers.
  const std::string video = random_bytes(5'000'000, 2);
};

TEST_F(MediaRemoteService, ImagesComeOnceThenFromTheCache) {
  const auto path = qarvo::testing::image_path(url("/m/a.png"));
  std::vector<std::future<mp::Answer>> asks;
  // Each ask blocks in get, so each needs a thread of its own for the four to overlap. The path is
  // captured by value because the threads run apart from this loop.
  for (int i = 0; i < 4; ++i) asks.push_back(std::async(std::launch::async, [this, path] { return get(path); }));
  for (auto& f : asks) {
    auto a = f.get();
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(qarvo::testing::body_text(a), image);
    EXPECT_EQ(qarvo::testing::header(a, "content-type"), "image/png");
  }
  // The range is cut from the stored image: offsets 100 to 199 are 100 bytes, and the upstream
  // count below stays at one.
  auto part = get(path, "bytes=100-199");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(qarvo::testing::body_text(part), image.substr(100, 100));
  EXPECT_EQ(upstream_calls("/m/a.png"), 1u);
  // The client's own headers went out: the proxy adds nothing of its own.
  auto sent = service.requests().front();
  EXPECT_TRUE(sent.tls);
  EXPECT_TRUE(sent.header("user-agent").has_value());
}

TEST_F(MediaRemoteService, RefusalsAndBrokenBodiesAreAnsweredAndNeverCached) {
  struct Case {
    std::string path;
    int status;
    std::optional<int> failure_status;  // the remembered upstream status, when there is one
  };
  // An upstream status is passed on as it is. The cut body arrived under a 200, so it is answered
  // with 502 and there is no upstream status to compare.
  const Case cases[] = {
      {"/m/missing.png", 404, 404},
      {"/m/boom.png", 500, 500},
      {"/m/cut.png", 502, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto address = "http://tzmedia.localhost" + qarvo::testing::image_path(url(c.path));
    for (int round = 0; round < 2; ++round) {
      auto a = get(qarvo::testing::image_path(url(c.path)));
      EXPECT_EQ(a.status, c.status) << c.path;
      EXPECT_EQ(qarvo::testing::header(a, "content-security-policy"), "sandbox");
    }
    // Nothing was kept: the second ask went upstream again.
    EXPECT_EQ(upstream_calls(c.path), 2u) << c.path;
    auto failure = runtime.block_on(mp::media_failure_of(proxy, address));
    ASSERT_TRUE(failure.is_object()) << c.path;
    if (c.failure_status) {
      EXPECT_EQ(failure.value("status", 0), *c.failure_status) << failure.dump();
    }
  }
  // A host off the client's allow-list is refused before anything connects.
  const auto before = service.requests().size();
  EXPECT_EQ(get(qarvo::testing::image_path("https://evil.example/a.png")).status, 400);
  EXPECT_EQ(service.requests().size(), before);
}

TEST_F(MediaRemoteService, VideoWindowsFromRangedUpstreamBodies) {
  const auto path = qarvo::testing::video_path(url("/m/clip.mp4"));
  std::string got(video.size(), '\0');
  std::uint64_t at = 0;
  // Read straight through, as a player does, then seek back into the middle.
  while (at < video.size()) {
    // Each ask is open-ended and the proxy decides how much to send, so the next start comes from
    // the size received and not from a fixed step.
    auto a = get(path, "bytes=" + std::to_string(at) + "-");
    ASSERT_EQ(a.status, 206) << at;
    // An empty answer would leave the position where it is and the loop would never end.
    ASSERT_FALSE(a.body.empty());
    ASSERT_LE(a.body.size(), mp::kWindowLimit);
    EXPECT_EQ(qarvo::testing::header(a, "content-range"), "bytes " + std::to_string(at) + "-" +
                                                              std::to_string(at + a.body.size() - 1) + "/" +
                                                              std::to_string(video.size()));
    std::copy(a.body.begin(), a.body.end(), got.begin() + static_cast<std::ptrdiff_t>(at));
    at += a.body.size();
  }
  EXPECT_TRUE(got == video);
  // By now the straight read has reached the end, so these 100 bytes lie behind it and cannot come
  // from simply reading on.
  auto seek = get(path, "bytes=3000000-3000099");
  ASSERT_EQ(seek.status, 206);
  EXPECT_EQ(qarvo::testing::body_text(seek), video.substr(3'000'000, 100));
  // One upstream body served the straight read; the seek needed at most one more.
  EXPECT_LE(upstream_calls("/m/clip.mp4"), 3u);
}

TEST_F(MediaRemoteService, TheListenerCarriesTheSameAnswers) {
  // The listener is given the fixture's own proxy, so it answers from the same cache and client as
  // the other tests' direct calls.
  auto listener = mp::MediaListener::start(mp::media_serve(proxy, {runtime.executor(), runtime.blocking_executor()}),
                                           runtime.executor());
  ASSERT_TRUE(listener) << listener.error();
  // Only blocking calls are made on this socket, so the context never has to be run.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), (*listener)->port()});
  // Written by hand, the request has to carry the webview label and the listener's secret itself.
  // Asking for the connection to be closed is what lets the read below come to an end.
  const auto text = "GET " + qarvo::testing::image_path(url("/m/a.png")) +
                    " HTTP/1.1\r\nHost: tzmedia.localhost\r\nx-qarvo-webview: main\r\nx-qarvo-loopback-secret: " +
                    (*listener)->secret() + "\r\nConnection: close\r\n\r\n";
  boost::asio::write(socket, boost::asio::buffer(text));
  std::string reply;
  boost::system::error_code ec;
  // This reads until the other side closes. The end of the stream is reported as an error, and
  // without ec it would be thrown.
  boost::asio::read(socket, boost::asio::dynamic_buffer(reply), ec);
  ASSERT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply.substr(0, 200);
  // The image has to follow the blank line directly and be the last thing sent, so extra framing
  // around the body would fail here.
  EXPECT_TRUE(reply.ends_with("\r\n\r\n" + image));
  (*listener)->stop();
}

}  // namespace
