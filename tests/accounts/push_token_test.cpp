// Push-token registration: which push service a token's form names, and what is sent.

#include "tests/accounts/accounts_fixture.hpp"

namespace qarvo::app::accounts::testing {
namespace {

class PushToken : public AccountsTest {};

// Each case sends one token through the command and compares the whole JSON body, so both the
// chosen service and the text left after the prefix is removed are pinned.
TEST_F(PushToken, TheTokensFormChoosesThePushService) {
  start(signed_in("101"));
  service.route("PUT", "/api/v1/me/push-token", [](const RecordedRequest&) { return Reply{204, {}, ""}; });
  struct Case {
    std::string given;
    std::string body;
  };
  // An `apns` form needs the lower-case prefix and a second colon. The text between the colons
  // selects the sandbox when it is exactly `sandbox`, and what follows the second colon is the
  // token, so `apns:prod:t:with:colons` yields `t:with:colons`. Outer white space goes before the
  // split, which is why the inner space in ` t` survives. Other forms go to fcm whole.
  const std::vector<Case> cases{
      {"apns:sandbox:t1", R"({"service":"apns-sandbox","token":"t1"})"},
      {"apns:prod:t:with:colons", R"({"service":"apns","token":"t:with:colons"})"},
      {"apns::t", R"({"service":"apns","token":"t"})"},
      {"apns:Sandbox:t", R"({"service":"apns","token":"t"})"},
      {"apns:sandbox:", R"({"service":"apns-sandbox","token":""})"},
      {" apns:sandbox: t\n", R"({"service":"apns-sandbox","token":" t"})"},
      {"apns:t", R"({"service":"fcm","token":"apns:t"})"},
      {"apns:", R"({"service":"fcm","token":"apns:"})"},
      {"APNS:sandbox:t", R"({"service":"fcm","token":"APNS:sandbox:t"})"},
      {"fcm-token", R"({"service":"fcm","token":"fcm-token"})"},
  };
  for (const auto& c : cases) {
    // Drops the earlier cases' requests so that the count of one holds for this case; the route
    // stays in place.
    service.clear();
    ASSERT_TRUE(call("sync_push_token", {{"token", c.given}}).ok) << c.given;
    auto sent = requests_to("/api/v1/me/push-token");
    ASSERT_EQ(sent.size(), 1u) << c.given;
    EXPECT_EQ(sent[0].body, c.body) << c.given;
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + access_token(kNow + 3600));
    EXPECT_FALSE(sent[0].header("requirerealdeviceinfo"));
  }
}

TEST_F(PushToken, RevokeSendsNoTokenAndRefusalsAreApiErrors) {
  start(signed_in("101"));
  // The replies are used in order: the first revoke gets 200, the second the 404, whose `title`
  // becomes the error's `message`.
  service.route("DELETE", "/api/v1/me/push-token",
                replies_in_turn({Reply{200, {}, ""}, Reply::json(404, R"({"code":"not_found","title":"none"})")}));
  ASSERT_TRUE(call("revoke_push_token", {{"token", "anything"}}).ok);
  auto sent = requests_to("/api/v1/me/push-token");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "DELETE");
  EXPECT_TRUE(sent[0].body.empty());
  EXPECT_EQ(call("revoke_push_token", {{"token", "x"}}).value,
            Json::parse(R"({"kind":"Api","message":{"code":"not_found","message":"none","status":404}})"));
}

TEST_F(PushToken, BlankTokensNeedNoClient) {
  start(std::nullopt, false);
  EXPECT_EQ(
      call("sync_push_token", {{"token", " \t"}}).value,
      Json::parse(
          R"({"kind":"Api","message":{"code":"validation_failed","message":"Push token is empty","status":400}})"));
  // U+3000 is an ideographic space, so this token is blank too; revoking it answers null where
  // syncing reports an error.
  EXPECT_EQ(call("revoke_push_token", {{"token", "\u3000"}}).value, nullptr);
  // A token with text gets past the blank check and meets the absent client.
  EXPECT_EQ(call("sync_push_token", {{"token", "t"}}).value, Json::parse(R"({"kind":"NotInitialized"})"));
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace qarvo::app::accounts::testing
