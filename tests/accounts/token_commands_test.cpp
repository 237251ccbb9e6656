// The forced refresh and the websocket token: when they refresh, what they answer, and
// how a refused refresh reaches the UI.

#include "tests/accounts/accounts_fixture.hpp"

namespace qarvo::app::accounts::testing {
namespace {

class TokenCommands : public AccountsTest {
 protected:
  // A later call replaces the earlier answer, so a test can change the outcome midway; the reply
  // is captured by value and serves repeated requests.
  void refresh_answers(Reply reply) {
    service.route("POST", "/api/v1/auth/refresh", [reply](const RecordedRequest&) { return reply; });
  }
  std::size_t refreshes() { return requests_to("/api/v1/auth/refresh").size(); }
};

TEST_F(TokenCommands, RefreshTokenAlwaysRefreshes) {
  start(signed_in("101"));
  // The signed-in token still has an hour left, so the one refresh counted below comes from the
  // command and not from expiry. The unfamiliar restriction must come out as kind `other` and not
  // fail the refresh.
  const auto fresh = access_token(kNow + 7200, R"(,"restriction":"SOMETHING")");
  refresh_answers(Reply::json(200, session_answer("101", fresh)));
  auto r = call("refresh_token");
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["profileId"], "101");
  EXPECT_EQ(r.value["restriction"]["kind"], "other");
  EXPECT_EQ(refreshes(), 1u);
  EXPECT_EQ(current_session()->token->session_id, fresh);
}

TEST_F(TokenCommands, RefusedRefreshes) {
  start(signed_in("101"));
  refresh_answers(Reply::json(401, R"({"code":"invalid_token","message":"gone"})"));
  EXPECT_EQ(call("refresh_token").value, Json::parse(R"({"kind":"TokenExpired"})"));
  // A 401 leaves the session in place, while the ban below clears it, which is why the last call
  // finds nobody signed in.
  EXPECT_TRUE(current_session());

  refresh_answers(Reply::json(403, R"({"code":"account_banned","message":"banned","ban":{"reason":"spam"}})"));
  auto banned = call("refresh_token");
  EXPECT_EQ(banned.value["kind"], "Banned");
  EXPECT_EQ(banned.value["message"]["reason"], "spam");
  EXPECT_FALSE(current_session());
  EXPECT_EQ(call("refresh_token").value, Json::parse(R"({"kind":"NotSignedIn"})"));
}

TEST_F(TokenCommands, WebsocketTokenRefreshesOnlyWithinTheMargin) {
  const auto at_margin = access_token(kNow + 60);
  auto s = signed_in("101", at_margin);
  // The expiry is set on the session as well as inside the token, so both agree.
  s.token->expires_at = kNow + 60;
  start(s);
  const auto fresh = access_token(kNow + 7200);
  refresh_answers(Reply::json(200, session_answer("101", fresh)));
  EXPECT_EQ(call("websocket_token").value, at_margin);
  EXPECT_EQ(refreshes(), 0u);

  // At `kNow` exactly 60 seconds were left and the token was handed out as it was; one second
  // later 59 are left, which is inside the margin, so a refresh runs.
  clock.set_system_time(std::chrono::system_clock::time_point(std::chrono::seconds(kNow + 1)));
  EXPECT_EQ(call("websocket_token").value, fresh);
  EXPECT_EQ(refreshes(), 1u);
}

TEST_F(TokenCommands, WebsocketTokenKeepsTheOldTokenWhenTheRefreshFailsOtherwise) {
  auto s = signed_in("101", "expired-token");
  s.token->expires_at = kNow - 10;
  start(s);
  refresh_answers(Reply::json(503, R"({"code":"down","message":"later"})"));
  // A 503 says nothing about the session, so the old token is returned although it expired ten
  // seconds ago. The 401 that follows is a real refusal and becomes an error.
  EXPECT_EQ(call("websocket_token").value, "expired-token");
  refresh_answers(Reply::json(401, R"({"code":"invalid_token","message":"gone"})"));
  EXPECT_EQ(call("websocket_token").value, Json::parse(R"({"kind":"TokenExpired"})"));

  install(std::nullopt);
  service.clear();
  // No session gives null, not an error, and causes no refresh.
  EXPECT_EQ(call("websocket_token").value, nullptr);
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace qarvo::app::accounts::testing
