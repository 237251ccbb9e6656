// The loopback listener: how a browser's request is read, what it is answered byte for
// byte, and when the listener ends.

#include "src/features/accounts/loopback.hpp"
#include "tests/accounts/raw_client.hpp"
#include "tests/support/eventually.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace qarvo::app::accounts::testing {
namespace {

using namespace std::chrono_literals;
using qarvo::testing::eventually;

// The length counts the 49 bytes of the closing sentence, so a change to that text has to change
// the number too.
constexpr std::string_view k200 =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nContent-Length: "
    "49\r\nConnection: close\r\n\r\nYou can close this window and go back to the app.";
constexpr std::string_view k404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Adds the line end and the blank line that closes the head, so each header passed in has to bring
// its own \r\n.
std::optional<OAuthCallback> parse(std::string line, std::string headers = "") {
  return parse_callback_request(line + "\r\n" + headers + "\r\n");
}
OAuthCallback google(std::optional<std::string> code, std::optional<std::string> error = std::nullopt,
                     std::optional<std::string> done = std::nullopt) {
  return OAuthCallback{"google", std::move(code), std::move(error), std::move(done)};
}

TEST(LoopbackCallback, RequestsAreReadAsABrowserWouldSendThem) {
  // One character over the limit: 201 are refused, and substr(1) below leaves the 200 that are
  // still accepted.
  const std::string long_code(201, 'c');
  // The prefix has 18 characters, so with 482 more this is exactly 500, the longest done that is
  // kept. The case with one more letter loses it.
  const std::string done_500 = "https://x.example/" + std::string(482, 'd');
  struct Case {
    std::string line;
    std::optional<OAuthCallback> expected;
    std::string headers = "";
  };
  const std::vector<Case> cases{
      {"GET /google?code=abc HTTP/1.1", google("abc")},
      {"GET /google?code=abc&state=zz&x", google("abc")},
      {"GET /google?code=a&code=b", google("b")},
      {"GET /google?code=%20%20&error=+no+", google(std::nullopt, "no")},
      {"GET /google?code=" + long_code, std::nullopt},
      {"GET /google?code=" + long_code.substr(1), google(long_code.substr(1))},
      {"GET /google?code=%FF", google("\xEF\xBF\xBD")},
      {"GET /google?code=%20", std::nullopt},
      {"GET /apple?error=denied&done=https://x.example/a+b",
       OAuthCallback{"apple", std::nullopt, "denied", "https://x.example/a b"}},
      {"GET /google?code=a&done=HTTPS://x.example", google("a")},
      {"GET /google?code=a&done=" + done_500, google("a", std::nullopt, done_500)},
      {"GET /google?code=a&done=" + done_500 + "e", google("a")},
      {"GET /google?code=a&done=ftp://x&done=https://y", google("a")},
      {"GET /google?code=a&done=http://x%0Ay", google("a")},
      // The target is read by WHATWG rules against http://127.0.0.1.
      {"GET /./google?code=a", google("a")},
      {"GET /x/../google?code=a", google("a")},
      {"GET \\google?code=a", google("a")},
      {"GET /google?code=a#f", google("a")},
      {"GET /google/?code=a", std::nullopt},
      {"GET /Google?code=a", std::nullopt},
      {"get /google?code=a", std::nullopt},
      {"POST /google?code=a", std::nullopt},
      {"GET /favicon.ico HTTP/1.1", std::nullopt},
      {"GET", std::nullopt},
      {"", std::nullopt},
      {"GET /google?code=a", google("a"), "Host: 127.0.0.1:4711\r\nAccept: */*\r\n"},
      {"GET /google?code=a", std::nullopt, "Host: attacker.example:4711\r\n"},
      {"GET /google?code=a", std::nullopt, "host: localhost\r\n"},
      {"GET /google?code=a&pad=" + std::string(16400, 'p'), std::nullopt},
  };
  // The label is cut to 80 characters because some of these lines run to thousands.
  for (const auto& c : cases) EXPECT_EQ(parse(c.line, c.headers), c.expected) << c.line.substr(0, 80) << c.headers;
  // A head that never ended is judged by its first line.
  EXPECT_EQ(parse_callback_request("GET /google?code=z HTTP/1.1\r\nHost: 127.0.0.1"), google("z"));
}

// Runs the real listener on a runtime of its own and collects the callbacks it reports.
class Listener : public ::testing::Test {
 protected:
  void start(ListenerLimits limits = {}) {
    auto acceptor = bind_loopback_listener(runtime.executor());
    ASSERT_TRUE(acceptor);
    // Read before the acceptor is moved into the server, as it cannot be asked afterwards.
    port = acceptor->local_endpoint().port();
    // Called from the runtime, not from the test thread, hence the lock here and in seen().
    auto record = [this](const OAuthCallback& c) {
      std::lock_guard lock(mutex);
      callbacks.push_back(c);
    };
    handle = runtime.spawn(oauth_loopback_server(std::move(*acceptor), record, limits));
  }
  std::vector<OAuthCallback> seen() {
    std::lock_guard lock(mutex);
    return callbacks;
  }
  // The recorder captures this fixture, so the server has to be ended before the members go. Those
  // declared after the runtime, the mutex and the list among them, would otherwise be destroyed
  // while it still runs.
  void TearDown() override {
    handle.abort();
    runtime.shutdown();
  }

  rt::Runtime runtime;
  rt::TaskHandle handle;
  std::uint16_t port = 0;
  std::mutex mutex;
  std::vector<OAuthCallback> callbacks;
};

// Refused requests must not use up the listener: it goes on waiting after each 404, and only a
// real callback closes the port.
TEST_F(Listener, AnswersOtherRequestsWithA404AndEndsAfterTheCallback) {
  start();
  EXPECT_EQ(round_trip(port, "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), k404);
  EXPECT_EQ(k404.size(), 64u);
  // A head past the size limit is refused and the wait goes on.
  EXPECT_EQ(round_trip(port, "GET /google?code=a&pad=" + std::string(17000, 'p') + " HTTP/1.1\r\n\r\n"), k404);
  EXPECT_EQ(round_trip(port, "GET /google?code=a HTTP/1.1\r\nHost: rebound.example\r\n\r\n"), k404);
  EXPECT_TRUE(seen().empty());

  // This Host header carries the listener's actual port, as a browser would send it.
  EXPECT_EQ(round_trip(port, "GET /google?code=abc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"),
            k200);
  ASSERT_TRUE(eventually([&] { return seen().size() == 1; }));
  EXPECT_EQ(seen()[0], google("abc"));
  ASSERT_TRUE(eventually([&] { return refuses(port); }));
}

TEST_F(Listener, RedirectsToDoneAndTheFirstCallbackWins) {
  start();
  // Both connect before either sends, so the second is already open when the first one's callback
  // ends the listener.
  RawConnection first(port), second(port);
  ASSERT_TRUE(first.connected() && second.connected());
  first.send("GET /apple?error=x&done=https://app.example/back+home HTTP/1.1\r\n\r\n");
  second.send("GET /apple?code=late HTTP/1.1\r\n\r\n");
  // With a done address the answer is a redirect there instead of the closing page, for an error
  // as well as for a code.
  EXPECT_EQ(first.read_all(),
            "HTTP/1.1 302 Found\r\nLocation: https://app.example/back home\r\nCache-Control: no-store\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");
  // The late connection is closed without a single byte, and its code is not reported.
  EXPECT_EQ(second.read_all(), "");
  ASSERT_TRUE(eventually([&] { return !seen().empty(); }));
  EXPECT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].error, "x");
}

TEST_F(Listener, ASilentConnectionGetsA404WhenItsTimeIsUp) {
  rt::ManualClock clock;
  start(ListenerLimits{&clock});
  RawConnection idle(port);
  ASSERT_TRUE(idle.connected());
  idle.send("GET /google?code=half");
  // The overall deadline and this request's limit.
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 2; }));
  clock.advance(4s);
  // After 4 seconds nothing has been answered; the next second completes the request's limit of 5.
  EXPECT_EQ(idle.read_all(200ms), "");
  clock.advance(1s);
  // Judged by what arrived: a callback.
  EXPECT_EQ(idle.read_all(), k200);
  ASSERT_TRUE(eventually([&] { return seen().size() == 1; }));
  EXPECT_EQ(seen()[0].code, "half");
}

TEST_F(Listener, EndsQuietlyAfterSixHundredSeconds) {
  rt::ManualClock clock;
  start(ListenerLimits{&clock});
  // With no connection open, the only sleeper is the overall deadline.
  ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; }));
  clock.advance(599s);
  // At 599 seconds the port still accepts; one second more makes the 600 at which the listener
  // ends.
  EXPECT_FALSE(refuses(port));
  // That connection's own wait started; the overall deadline still ends it.
  ASSERT_TRUE(eventually([&] { return clock.sleepers() >= 1; }));
  clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return handle.is_finished(); }));
  EXPECT_TRUE(refuses(port));
  // Running out of time is not reported as a callback, so the page would not hear of it through
  // this path.
  EXPECT_TRUE(seen().empty());
}

}  // namespace
}  // namespace qarvo::app::accounts::testing
