// Saved accounts, switching and sign-out, and the session state commands, over real store
// files in a temporary folder.

#include "api_client/session/accounts.hpp"
#include "tests/accounts/accounts_fixture.hpp"

namespace qarvo::app::accounts::testing {
namespace {

// Works on the fixture's store: `session` is the file of the active session, and `session-<id>`
// keeps one saved account.
class SavedAccounts : public AccountsTest {
 protected:
  // Signs `profile` in through a new client and waits until the session layer saved it.
  void sign_in_saved(const std::string& profile, const std::string& device, std::string refresh = "refresh-1") {
    install(signed_in(profile, access_token(kNow + 3600), std::move(refresh)), test_device(device));
    // Saving happens after `install` returns, so the file has to be polled for. ASSERT in a helper
    // leaves the helper alone, and the calling test would go on.
    ASSERT_TRUE(eventually([&] { return exists("session-" + profile); }));
  }
  Json list() { return call("list_saved_accounts").value; }
};

// Follows one account through login, two logouts and a switch back, comparing the device id at
// each stage to show that it belongs to the saved account and not to the installation.
TEST_F(SavedAccounts, LogoutKeepsTheAccountAndSwitchingBringsItBackWithItsDevice) {
  start(std::nullopt);
  service.route("POST", "/api/v1/auth/login", [](const RecordedRequest&) {
    return Reply::json(200, session_answer("101", access_token(kNow + 3600)));
  });
  ASSERT_TRUE(call("login", {{"email", "old@example.com"}, {"password", "pw"}}).ok);
  // Kept for the last step, where switching back must restore this very id.
  const auto signed_in_device = device_id();
  ASSERT_TRUE(exists("session"));
  // Forgets the login request, so the empty list checked further down proves that neither logout
  // contacted the service.
  service.clear();

  ASSERT_TRUE(call("logout").ok);
  EXPECT_FALSE(exists("session"));
  EXPECT_FALSE(current_session());
  const auto first = device_id();
  EXPECT_NE(first, signed_in_device);
  // A second logout with nobody signed in still succeeds and still replaces the device id.
  ASSERT_TRUE(call("logout").ok);
  EXPECT_NE(device_id(), first);
  EXPECT_TRUE(service.requests().empty());

  // The saved account outlives the logout that removed the `session` file, and the email typed at
  // login is listed with it.
  auto listed = list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], Json::parse(R"({"profileId":"101","email":"old@example.com","lastUsedAt":1800000000})"));

  auto switched = call("switch_account", {{"profileId", "101"}});
  ASSERT_TRUE(switched.ok) << switched.value.dump();
  EXPECT_EQ(switched.value, Json::parse(R"({"profileId":"101","restriction":null})"));
  EXPECT_EQ(current_session()->credentials.profile_id, "101");
  EXPECT_EQ(device_id(), signed_in_device);
  // Switching writes the active session file again, which the logout had removed.
  EXPECT_TRUE(exists("session"));
}

TEST_F(SavedAccounts, SwitchingToAnUnknownOrUnfitIdChangesNothing) {
  start(signed_in("101"));
  const auto before = client().core;
  // `999` is well formed but was not saved, `../session` would leave the naming scheme of the
  // store files, and the empty id names no account. All three get the same answer, so a caller
  // cannot tell an unfit id from an unknown one.
  for (const char* id : {"999", "../session", ""}) {
    auto r = call("switch_account", {{"profileId", id}});
    EXPECT_EQ(r.value, Json::parse(R"({"kind":"Auth","message":"No saved session for this account"})")) << id;
  }
  // Comparing the core shows that the running client was not replaced by a failed switch.
  EXPECT_EQ(client().core, before);
  EXPECT_FALSE(exists("session"));
}

TEST_F(SavedAccounts, ListIsNewestFirstKeepingIndexOrderForTies) {
  start(std::nullopt);
  EXPECT_EQ(list(), Json::array());
  // The rows hold id, email and last use. The times 100, 300 and 300 must come out as b, c, a:
  // newest first, with b before c because the index has them in that order, so the sort has to be
  // stable.
  api_client::AccountIndex rows{{"a", "a@x", 100}, {"b", "b@x", 300}, {"c", "c@x", 300}};
  ASSERT_TRUE(session::write_account_index(*services.session->store, rows).ok());
  auto listed = list();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["profileId"], "b");
  EXPECT_EQ(listed[1]["profileId"], "c");
  EXPECT_EQ(listed[2]["profileId"], "a");
}

TEST_F(SavedAccounts, RemovingForgetsTheFilesAndEndsTheSessionInTheBackground) {
  start(std::nullopt, false);
  // Gives this account a refresh token of its own, so the logout body below can be traced to it;
  // account 202 keeps the default and is the current one when 101 is removed.
  sign_in_saved("101", "00000000000000aa", "refresh-of-101");
  sign_in_saved("202", "00000000000000bb");
  service.route("POST", "/api/v1/auth/logout", [](const RecordedRequest&) { return Reply{204, {}, ""}; });

  ASSERT_TRUE(call("remove_saved_account", {{"profileId", "101"}}).ok);
  // The file is gone as soon as the command returns, whereas the logout request is sent in the
  // background and needs the wait below.
  EXPECT_FALSE(exists("session-101"));
  ASSERT_EQ(list().size(), 1u);
  EXPECT_EQ(list()[0]["profileId"], "202");
  ASSERT_TRUE(service.wait_for_requests(1));
  auto sent = requests_to("/api/v1/auth/logout");
  ASSERT_EQ(sent.size(), 1u);
  // The body carries the removed account's saved token and not that of the current session, so 202
  // stays signed in at the service.
  EXPECT_EQ(sent[0].body, R"({"refreshToken":"refresh-of-101"})");

  // Nothing saved under that id: the rows go, nothing is sent.
  ASSERT_TRUE(call("remove_saved_account", {{"profileId", "555"}}).ok);
  // The request of the first removal is still recorded, hence `> 1`. A late background request
  // would slip past a single check, so the condition is watched for 300 ms.
  EXPECT_TRUE(qarvo::testing::stays_false([&] { return requests_to("/api/v1/auth/logout").size() > 1; },
                                          std::chrono::milliseconds(300)));
  // An id with a slash is refused outright, unlike the unknown but well-formed `555`, whose
  // removal succeeds.
  EXPECT_EQ(call("remove_saved_account", {{"profileId", "a/b"}}).value["message"], "No saved session for this account");
}

TEST_F(SavedAccounts, AuthStateReadsTheProfileIdAsAnUnsignedNumber) {
  start(std::nullopt, false);
  EXPECT_EQ(call("auth_state").value, nullptr);
  EXPECT_EQ(call("account_restriction").value, nullptr);
  // The whole text must be digits with at most one leading plus. Leading zeros are dropped, so
  // `0012` reads as 12. The largest 64-bit value, 18446744073709551615, is accepted, and one more
  // gives null instead of wrapping to 0.
  const std::vector<std::pair<std::string, Json>> cases{{"12345", 12345},
                                                        {"0012", 12},
                                                        {"+7", 7},
                                                        {"18446744073709551615", 18446744073709551615ull},
                                                        {"-7", nullptr},
                                                        {"12a", nullptr},
                                                        {"", nullptr},
                                                        {"+", nullptr},
                                                        {"18446744073709551616", nullptr}};
  for (const auto& [text, expected] : cases) {
    install(signed_in(text));
    EXPECT_EQ(call("auth_state").value, expected) << text;
  }
  // Without a session the answer is the same null as for an unreadable id.
  install(std::nullopt);
  EXPECT_EQ(call("auth_state").value, nullptr);
}

TEST_F(SavedAccounts, RestrictionHasAllSevenMembers) {
  // The second argument is spliced into the token's claims, so it begins with a comma. The
  // restriction is read from these claims, with no request to the service.
  const auto token = access_token(
      kNow + 3600,
      R"(,"restriction":"TIMED_BAN","banDetails":{"expiryTime":1900000000,"reason":"spam","isAutomated":true,"isAgreementCompleted":false})");
  start(session_of("101", token));
  auto r = call("account_restriction");
  ASSERT_TRUE(r.ok);
  // `region` and `subReason` are absent from the claims but appear as null, so the UI finds the
  // same members each time; `isAutomated` and `expiryTime` arrive as `automated` and `expiresAt`.
  EXPECT_EQ(r.value, Json::parse(R"({"kind":"timedBan","region":null,"reason":"spam","expiresAt":1900000000,)"
                                 R"("subReason":null,"automated":true,"agreementCompleted":false})"));
}

TEST_F(SavedAccounts, SessionEmailIsTrimmedStoredAndListed) {
  start(std::nullopt, false);
  sign_in_saved("101", "00000000000000aa");
  // The ideographic space and the line break are both trimmed before the address is stored.
  ASSERT_TRUE(call("set_session_email", {{"email", "\u3000a@b\n"}}).ok);
  EXPECT_EQ(current_session()->credentials.email, "a@b");
  // The saved account list is updated along with the running session.
  EXPECT_EQ(list()[0]["email"], "a@b");

  install(std::nullopt);
  // With nobody signed in the command succeeds without effect and creates no session.
  EXPECT_TRUE(call("set_session_email", {{"email", "x"}}).ok);
  EXPECT_FALSE(current_session());
}

}  // namespace
}  // namespace qarvo::app::accounts::testing
