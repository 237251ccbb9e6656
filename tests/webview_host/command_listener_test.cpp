// The ipc scheme's loopback listener on its own, spoken to as the browser would: only a
// request with the run's secret reaches the engine, with what the engine vouched for
// taken out of its headers, and the answer may come later from any thread.

#include "webview_host/detail/command_listener.hpp"
#include "webview_host/loopback.hpp"

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <mutex>
#include <thread>
#include <vector>

namespace qarvo::webview_host::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// One request as post() writes it. The defaults make a request the listener accepts, so a test
// names only the fields it changes; designated initializers must keep this declaration order.
struct Sent {
  std::string host = "ipc.localhost";
  std::optional<std::string> secret;  // the listener's own when not given; "" sends none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string target = "/some%20command?x=1";
  http::verb method = http::verb::post;
};

// Runs a real listener on a loopback port and stands in for the engine behind it. Handler and test
// body run on different threads, so calls_ and answerers_ are touched only under mu_.
class CommandListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = CommandListener::start([this](LoopbackCall call, CommandListener::Answer answer) {
      std::lock_guard lock(mu_);
      // Recorded before the answering thread starts, so once post() returns an answer, calls()
      // already holds the call behind it. A copy is stored because call.body is still read below.
      calls_.push_back(call);
      // Answered on a thread of its own, as a command that runs elsewhere would be.
      answerers_.emplace_back([answer = std::move(answer), size = call.body.size()] {
        std::string text = "got " + std::to_string(size);
        // Status 201 marks an answer made by this handler; the parked answer further down uses
        // 200, so the two can't be mistaken for each other.
        answer(shell::SchemeResponse{201, {{"content-type", "text/plain"}}, shell::Bytes(text.begin(), text.end())});
      });
    });
    ASSERT_TRUE(started);
    listener_ = std::move(*started);
  }
  // Joins every answering thread while the listener still exists, since destroying a joinable
  // std::thread ends the process. Holding mu_ meanwhile is possible because the answering lambda
  // doesn't lock it.
  void TearDown() override {
    std::lock_guard lock(mu_);
    for (auto& t : answerers_) t.join();
  }

  struct Answer {
    unsigned status;
    std::string body;
    std::string cache_control;
  };

  // What came back, or nothing when the listener dropped the connection.
  std::optional<Answer> post(const Sent& sent) {
    // Each call opens a connection of its own and uses only blocking operations, so the io_context
    // is never run.
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), listener_->port()));
    http::request<http::string_body> req{sent.method, sent.target, 11};
    req.set(http::field::host, sent.host);
    // An unset optional also compares unequal to "", so it gets here and value_or fills in the
    // listener's own secret; only an explicit "" leaves the header out.
    if (sent.secret != "") req.set(kLoopbackSecretHeader, sent.secret.value_or(listener_->secret()));
    for (const auto& [n, v] : sent.headers) req.insert(n, v);
    req.body() = sent.body;
    // Derives Content-Length from the body, so it has to come after the body is set.
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    beast::error_code ec;
    // Only a failed read becomes nullopt, which is how a dropped connection shows. A failing
    // connect or write throws instead and fails the test.
    http::read(stream, buffer, res, ec);
    if (ec) return std::nullopt;
    return Answer{res.result_int(), res.body(), std::string(res[http::field::cache_control])};
  }

  std::vector<LoopbackCall> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  std::unique_ptr<CommandListener> listener_;
  std::mutex mu_;
  std::vector<LoopbackCall> calls_;
  std::vector<std::thread> answerers_;
};

TEST_F(CommandListenerTest, ATrustedCallReachesTheEngineWithWhatItVouchedForAndItsWholeBody) {
  std::string body(3 << 20, '\0');
  // Because 7 is odd, the low byte runs through all 256 values before repeating: i = 37 gives 259,
  // stored as 3. Lost, shifted or altered bytes therefore show up in the comparison.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  auto got = post({.headers = {{"x-qarvo-webview", "main"},
                               {"x-qarvo-origin", "http://app.localhost"},
                               {"x-qarvo-frame", "main"},
                               {"content-type", "application/octet-stream"}},
                   .body = body});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 201u);
  EXPECT_EQ(got->body, "got " + std::to_string(body.size()));
  // A command's answer is the calling page's alone: the browser keeps no copy of it.
  EXPECT_EQ(got->cache_control, "no-store");
  auto seen = calls();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].label, "main");
  EXPECT_EQ(seen[0].origin, "http://app.localhost");
  EXPECT_TRUE(seen[0].main_frame);
  EXPECT_EQ(seen[0].method, "POST");
  // The target arrives as sent, with its percent escape undecoded and its query attached.
  EXPECT_EQ(seen[0].target, "/some%20command?x=1");
  EXPECT_TRUE(seen[0].body == shell::Bytes(body.begin(), body.end())) << "the body arrives whole and unchanged";
  for (const auto& [name, value] : seen[0].headers) {
    EXPECT_NE(name, kLoopbackSecretHeader) << "the secret goes no further";
    EXPECT_NE(name, "Host");
  }

  auto sub = post({.headers = {{"x-qarvo-frame", "sub"}}});
  ASSERT_TRUE(sub);
  EXPECT_FALSE(calls().back().main_frame);
}

TEST_F(CommandListenerTest, RequestsWithoutTheSecretOrForAnotherHostNeverReachTheEngine) {
  // The first two fail on the secret alone. The last two leave it unset, so post() sends the right
  // one, and they are refused for the host and for a pass that was never issued.
  const Sent refused[] = {
      {.secret = std::string("not-the-secret")},
      {.secret = std::string()},
      {.host = "tzmedia.localhost"},
      {.target = "/.pass/1-" + std::string(64, '0')},
  };
  for (const auto& sent : refused) EXPECT_FALSE(post(sent)) << sent.host << " " << sent.secret.value_or("(ours)");
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(post({})) << "the listener still serves after refusing";
}

TEST_F(CommandListenerTest, APassLetsOneRequestInWithWhatTheEngineVouchedForAndNoSecret) {
  Pass pass;
  // Label, origin, frame and target are fixed here and must win over the request's headers. The
  // method is left empty and the body unset: both come from the request that spends the pass.
  pass.call = LoopbackCall{"main", "http://app.localhost", true, "", "/plugin%3Afs%7Cwrite", {}, {}};
  // issue() is handed a temporary copy, so the same pass can be issued again below under new
  // tokens.
  const auto token = listener_->issue(Pass(pass));
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(listener_->pass_url(token),
            "http://ipc.localhost:" + std::to_string(listener_->port()) + "/.pass/" + token);
  std::string body(1 << 20, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 13);
  const auto host = "ipc.localhost:" + std::to_string(listener_->port());
  // What the request says of itself is not believed: the pass says who called.
  const Sent sent{.host = host,
                  .secret = "",
                  .headers = {{"origin", "http://app.localhost"},
                              {"x-qarvo-webview", "other"},
                              {"x-qarvo-origin", "http://evil.localhost"},
                              {"x-qarvo-frame", "sub"}},
                  .body = body,
                  .target = "/.pass/" + token};
  auto got = post(sent);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 201u);
  auto seen = calls();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].label, "main");
  EXPECT_EQ(seen[0].origin, "http://app.localhost");
  EXPECT_TRUE(seen[0].main_frame);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/plugin%3Afs%7Cwrite");
  EXPECT_TRUE(seen[0].body == shell::Bytes(body.begin(), body.end()));
  for (const auto& [name, value] : seen[0].headers) EXPECT_FALSE(name.starts_with("x-qarvo")) << name;

  // Spent, guessed, or shown by another origin: nothing gets in.
  Sent again = sent;
  again.body = "x";
  EXPECT_FALSE(post(again)) << "a pass is taken once";
  const auto other = listener_->issue(Pass(pass));
  // Keeps the token up to and including its dash and replaces the rest: "5-xyz" would become "5-"
  // and 64 times "a". The part before the dash is thus real and only the rest is wrong.
  const auto wrong_secret = other.substr(0, other.find('-') + 1) + std::string(64, 'a');
  // A separate pass, because the final check asks the listener about this very token after the
  // refused request.
  const auto from_elsewhere = listener_->issue(Pass(pass));
  // In order: a wrong second half, one character too many, no token form at all, a real token
  // under another host, and a real token with a foreign origin header.
  const Sent refused[] = {
      {.host = host, .secret = "", .body = "x", .target = "/.pass/" + wrong_secret},
      {.host = host, .secret = "", .body = "x", .target = "/.pass/" + other + "0"},
      {.host = host, .secret = "", .body = "x", .target = "/.pass/not-a-pass"},
      {.host = "tzmedia.localhost", .secret = "", .body = "x", .target = "/.pass/" + other},
      {.host = host,
       .secret = "",
       .headers = {{"origin", "http://evil.localhost"}},
       .body = "x",
       .target = "/.pass/" + from_elsewhere},
  };
  for (const auto& r : refused) EXPECT_FALSE(post(r)) << r.target;
  // Still the one call from the first post(); none of the refused requests added another.
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_FALSE(listener_->take(from_elsewhere)) << "a pass shown by another origin is spent";
}

// A pass that carries an answer is served from the listener itself: the first GET gets the stored
// bytes, the second is dropped, and the handler never runs.
TEST_F(CommandListenerTest, AParkedAnswerIsHandedOutOnceWithoutReachingTheEngine) {
  Pass pass;
  pass.call.label = "main";
  pass.answer = shell::SchemeResponse{200, {{"content-type", "application/octet-stream"}}, shell::Bytes(300000, 7)};
  const auto token = listener_->issue(Pass(pass));
  const auto host = "ipc.localhost:" + std::to_string(listener_->port());
  auto got = post({.host = host, .secret = "", .target = "/.pass/" + token, .method = http::verb::get});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200u);
  EXPECT_EQ(got->body, std::string(300000, '\7'));
  EXPECT_EQ(got->cache_control, "no-store");
  EXPECT_FALSE(post({.host = host, .secret = "", .target = "/.pass/" + token, .method = http::verb::get}));
  EXPECT_TRUE(calls().empty());

  // The engine's own fallback takes a pass by its token, once.
  const auto kept = listener_->issue(Pass(pass));
  auto taken = listener_->take(kept);
  ASSERT_TRUE(taken && taken->answer);
  EXPECT_EQ(taken->answer->body.size(), 300000u);
  EXPECT_FALSE(listener_->take(kept));
}

}  // namespace
}  // namespace qarvo::webview_host::detail
