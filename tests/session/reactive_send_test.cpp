// Authenticated sending through the session layer: one refresh and one resend after a
// 401, a hundred concurrent 401s sharing one refresh, and the 401s that cannot be mended.

#include "tests/session/session_test_util.hpp"

#include <gtest/gtest.h>

namespace qarvo::api_client::session::testing {
namespace {

using Answer = codec::Result<ServiceAnswer, ApiError>;

// Sends authenticated GETs through send_with_reactive_refresh and judges them by the status
// returned and by the requests the service recorded. Each test registers its routes first, then
// builds a client whose session holds the token "old", which the things route answers with 401. A
// successful refresh puts another token into the session, and the resend with it gets 200. The
// remaining tests break one link of that chain: the second answer, the refresh, the session or the
// account.
ApiRequest get_things() {
  ApiRequest r;
  r.method = "GET";
  r.path = "/api/v1/things";
  return r;
}

// The client is taken by value and the request is a local, so both live in the coroutine frame
// until the awaited send has finished.
rt::Task<Answer> send(ApiClient client, bool with_session) {
  auto request = get_things();
  co_return co_await send_with_reactive_refresh(client, request, with_session);
}

// Many of these tasks share one list, so the result is pushed under the mutex, which is taken
// after the last co_await and so is not held across a suspension. A send that ends in an error
// instead of an answer is recorded as -1, which no HTTP status equals.
rt::Task<void> send_into(ApiClient client, std::shared_ptr<std::vector<int>> statuses, std::shared_ptr<std::mutex> mu) {
  auto request = get_things();
  auto answer = co_await send_with_reactive_refresh(client, request, true);
  std::lock_guard lock(*mu);
  statuses->push_back(answer ? answer.value().status : -1);
}

class ReactiveSend : public SessionTest {
 protected:
  // 401 for the first token, 200 for any other.
  void serve_things(std::string rejected = "Bearer old") {
    // The answer depends on the authorization header and not on a request count, so it stays right
    // whatever order concurrent requests arrive in. A request without the header gets 200 as well.
    service.route("GET", "/api/v1/things", [rejected](const RecordedRequest& r) {
      if (r.header("authorization") == rejected) return Reply::json(401, R"({"code":"invalid_token","title":"No"})");
      return Reply::json(200, R"({"ok":true})");
    });
  }
  // The service records refreshes too. Filtering by path keeps the recorded order, which lets a
  // test treat sent[1] as the resend.
  std::vector<RecordedRequest> thing_requests() {
    std::vector<RecordedRequest> out;
    for (auto& r : service.requests())
      if (r.path == "/api/v1/things") out.push_back(r);
    return out;
  }
};

TEST_F(ReactiveSend, RefreshOnceAndResend) {
  serve_refreshes();
  serve_things();
  // The token runs out an hour after kNow, so the refresh counted below is due to the 401 and not
  // to expiry.
  auto c = client(session_with("old", kNow + 3600));
  auto answer = run(runtime, send(c, true));
  ASSERT_TRUE(answer.ok()) << api_error_display(answer.error());
  EXPECT_EQ(answer.value().status, 200);
  EXPECT_EQ(refresh_requests().size(), 1u);
  auto sent = thing_requests();
  ASSERT_EQ(sent.size(), 2u);
  // The resend must carry the very token the session now holds, which shows that the refreshed
  // session was stored and not merely used for one request.
  EXPECT_EQ(sent[1].header("authorization"), "Bearer " + session_state(c)->current_session()->token->session_id);
}

TEST_F(ReactiveSend, SecondUnauthorizedIsReturned) {
  serve_refreshes();
  service.route("GET", "/api/v1/things",
                [](const RecordedRequest&) { return Reply::json(401, R"({"code":"invalid_token","title":"No"})"); });
  auto c = client(session_with("old", kNow + 3600));
  auto answer = run(runtime, send(c, true));
  ASSERT_TRUE(answer.ok());
  // The route refuses any token here. The second 401 comes back as an ordinary answer, and the
  // counts of one refresh and two sends show that it does not start another round.
  EXPECT_EQ(answer.value().status, 401);
  EXPECT_EQ(refresh_requests().size(), 1u);
  EXPECT_EQ(thing_requests().size(), 2u);
}

TEST_F(ReactiveSend, HundredConcurrentUnauthorizedShareOneRefresh) {
  serve_refreshes();
  serve_things();
  auto c = client(session_with("old", kNow + 3600));
  auto statuses = std::make_shared<std::vector<int>>();
  auto mu = std::make_shared<std::mutex>();
  std::vector<rt::TaskHandle> tasks;
  for (int i = 0; i < 100; ++i) tasks.push_back(runtime.spawn(send_into(c, statuses, mu)));
  // Joining every task first is what allows the list to be read below without the mutex.
  for (auto& t : tasks) run(runtime, t.join());
  EXPECT_EQ(refresh_requests().size(), 1u);
  ASSERT_EQ(statuses->size(), 100u);
  for (int s : *statuses) EXPECT_EQ(s, 200);
  auto sent = thing_requests();
  // How many sends meet the 401 depends on scheduling, because a task that starts after the
  // refresh carries the new token at once. Each task still ends in one accepted request, so only
  // that count is fixed: with 60 refusals the service would see 160 requests, 100 of them
  // accepted.
  std::size_t rejected = 0, resent = 0;
  for (auto& r : sent) (r.header("authorization") == "Bearer old" ? rejected : resent)++;
  EXPECT_EQ(resent, 100u);
  EXPECT_EQ(rejected + resent, sent.size());
}

TEST_F(ReactiveSend, UnmendableUnauthorized) {
  // The connection closes without a reply, so the refresh fails in transport and not by a verdict
  // of the service on the refresh token.
  service.route("POST", "/api/v1/auth/refresh", [](const RecordedRequest&) { return Reply::close_without_answer(); });
  serve_things();
  auto c = client(session_with("old", kNow + 3600));
  // The reactive refresh fails: its record names it, and the 401 comes back.
  auto answer = run(runtime, send(c, true));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value().status, 401);
  auto lines = log->take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("reactive token refresh failed: ")) << lines[0];
  // Now the back-off blocks: no further refresh request.
  answer = run(runtime, send(c, true));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value().status, 401);
  EXPECT_EQ(refresh_requests().size(), 1u);

  // Without the session: sent once, no refresh.
  service.clear();
  // The route still refuses only the old token, and this request has no authorization header,
  // hence the 200. front() is this send because the earlier recordings were cleared.
  answer = run(runtime, send(c, false));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value().status, 200);
  EXPECT_EQ(thing_requests().front().header("authorization"), std::nullopt);
}

TEST_F(ReactiveSend, UnauthorizedAfterSignOutIsNotResent) {
  serve_refreshes();
  auto gate = std::make_shared<qarvo::testing::Gate>();
  service.route("GET", "/api/v1/things", [gate](const RecordedRequest&) {
    Reply reply = Reply::json(401, R"({"code":"invalid_token","title":"No"})");
    reply.gate = gate;
    return reply;
  });
  auto c = client(session_with("old", kNow + 3600));
  auto out = std::make_shared<std::vector<int>>();
  auto mu = std::make_shared<std::mutex>();
  auto task = runtime.spawn(send_into(c, out, mu));
  // The order matters: the request has to be at the service before the sign-out, and the gate may
  // open only afterwards. Opened earlier, the 401 could arrive while the session still exists and
  // lead to a refresh.
  ASSERT_TRUE(service.wait_for_requests(1));
  // The client is passed as a parameter because a coroutine copies its parameters into its frame,
  // but not the captures of a lambda.
  run(runtime, [](ApiClient client) -> rt::Task<bool> {
    co_await sign_out(client);
    co_return true;
  }(c));
  gate->open();
  run(runtime, task.join());
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0], 401);
  EXPECT_EQ(refresh_requests().size(), 0u);
  EXPECT_EQ(thing_requests().size(), 1u);
  // Signed out, nothing is sent at all.
  auto answer = run(runtime, send(c, true));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), auth_error("not signed in"));
  // The count stays at one, so the refusal came before anything reached the network.
  EXPECT_EQ(thing_requests().size(), 1u);
}

TEST_F(ReactiveSend, AnotherAccountBetweenAttemptsIsSessionCleared) {
  // The refresh answers for a different profile: the resend must not go out with it.
  service.route("POST", "/api/v1/auth/refresh", [](const RecordedRequest&) {
    return Reply::json(
        200, R"({"profileId":"p2","accessToken":")" + token_expiring(kNow + 3600) + R"(","refreshToken":"r2"})");
  });
  serve_things();
  auto c = client(session_with("old", kNow + 3600));
  auto answer = run(runtime, send(c, true));
  ASSERT_FALSE(answer.ok());
  // The refresh itself succeeded, but for p2 instead of p1. The caller gets SessionCleared and not
  // the first 401, and the single recorded request shows that p2's token was never used for it.
  EXPECT_EQ(answer.error(), ApiError{api_error::SessionCleared{}});
  EXPECT_EQ(thing_requests().size(), 1u);
}

}  // namespace
}  // namespace qarvo::api_client::session::testing
