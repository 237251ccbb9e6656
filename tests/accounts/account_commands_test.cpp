// Password sign-in and sign-up, password and e-mail upkeep and the ban commands against
// the fake service: the bytes each request carries, the answers, the error road and the
// fresh-identity rules.

#include "tests/accounts/accounts_fixture.hpp"

namespace qarvo::app::accounts::testing {
namespace {

// Adds nothing to the fixture; the derived type gives these tests their own suite name.
class AccountCommands : public AccountsTest {};

// Starts signed in as another profile, so the test can tell what a login replaces and what it must
// leave out of its request.
TEST_F(AccountCommands, LoginSendsTheExactBodyWithoutTheSessionAndStoresTheAnswer) {
  start(signed_in("101"));
  const auto before = device_id();
  const auto token = access_token(kNow + 3600);
  service.route("POST", "/api/v1/auth/login",
                [&](const RecordedRequest&) { return Reply::json(200, session_answer("202", token)); });

  auto r = call("login", {{"email", " a@b.c "}, {"password", " pw "}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, Json::parse(R"({"profileId":"202","restriction":null})"));
  auto sent = requests_to("/api/v1/auth/login");
  ASSERT_EQ(sent.size(), 1u);
  // The body is compared as text, which pins the key order, the explicit null and the spaces
  // around both e-mail and password: login does not trim.
  EXPECT_EQ(sent[0].body, R"({"email":" a@b.c ","geohash":null,"password":" pw "})");
  EXPECT_EQ(sent[0].header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(sent[0].header("requirerealdeviceinfo"), "true");
  // Profile 101 is signed in at this point, so the absent header shows that login leaves the
  // session out on purpose and not for want of one.
  EXPECT_FALSE(sent[0].header("authorization"));
  EXPECT_FALSE(sent[0].header("l-qarvo-roles"));
  // A login without keepDevice goes out under a new device identity.
  EXPECT_NE(device_of(sent[0]), before);

  ASSERT_TRUE(current_session());
  EXPECT_EQ(current_session()->credentials.profile_id, "202");
  EXPECT_EQ(current_session()->credentials.email, " a@b.c ");
  // The session is stored under the general name and under one carrying the profile id.
  EXPECT_TRUE(exists("session"));
  EXPECT_TRUE(exists("session-202"));

  // keepDevice true: the identity of the previous request stays.
  auto kept = device_id();
  ASSERT_TRUE(call("login", {{"email", "a@b.c"}, {"password", "pw"}, {"keepDevice", true}}).ok);
  EXPECT_EQ(device_of(requests_to("/api/v1/auth/login").back()), kept);
}

// Each case replaces the login route, signs in and expects a failure that leaves the session of
// profile 101 in place.
TEST_F(AccountCommands, EveryFailureTakesTheErrorRoad) {
  start(signed_in("101"));
  struct Case {
    std::string name;
    Reply reply;
    Json expected;  // the whole answer, or only its kind when a string
  };
  const std::string banned = R"({"code":"account_banned","message":"no","ban":{"reason":"spam","underage":true}})";
  std::vector<Case> cases{
      {"401", Reply::json(401, R"({"code":"bad_credentials","title":"wrong"})"),
       Json::parse(R"({"kind":"Unauthorized","message":{"code":"bad_credentials","message":"wrong"}})")},
      {"429", Reply::json(429, "{}"), Json::parse(R"({"kind":"RateLimited"})")},
      {"problem", Reply::json(409, R"({"code":"email_taken","title":"taken"})"),
       Json::parse(R"({"kind":"Api","message":{"code":"email_taken","message":"taken","status":409}})")},
      {"ban", Reply::json(403, banned), "Banned"},
      {"member missing", Reply::json(200, R"({"profileId":"9","accessToken":"x"})"), "Http"},
      {"unreadable token", Reply::json(200, session_answer("9", "not-a-token")), "Auth"},
      {"profile id unfit for a file name", Reply::json(200, session_answer("../x", access_token(kNow + 60))),
       Json::parse(R"({"kind":"Http","message":"invalid profile id"})")},
  };
  for (auto& c : cases) {
    // The handler holds its own copy of the reply, so it does not depend on the loop variable.
    service.route("POST", "/api/v1/auth/login", [reply = c.reply](const RecordedRequest&) { return reply; });
    auto r = call("login", {{"email", "a"}, {"password", "b"}});
    EXPECT_FALSE(r.ok) << c.name;
    // Problems whose message wording is not fixed here are compared by kind only; the answer is
    // printed to help when that differs.
    if (c.expected.is_string()) EXPECT_EQ(r.value["kind"], c.expected) << c.name << ": " << r.value.dump();
    else EXPECT_EQ(r.value, c.expected) << c.name;
    EXPECT_EQ(current_session()->credentials.profile_id, "101") << c.name;
  }
  // No failed sign-in may write the store file. This is checked once after the loop, since a file
  // left by one case would still be there.
  EXPECT_FALSE(exists("session"));
  service.route("POST", "/api/v1/auth/login", [&](const RecordedRequest&) { return Reply::json(403, banned); });
  auto ban = call("login", {{"email", "a"}, {"password", "b"}});
  // The ban's underage flag decides the kind reported to the page, even though its reason says
  // spam.
  EXPECT_EQ(ban.value["message"]["kind"], "underage");
  EXPECT_EQ(ban.value["message"]["reason"], "spam");

  // Arguments are read before anything else: the first bad one decides.
  auto missing = call("login", {{"email", "a"}});
  // Argument errors are a plain string, unlike the objects with a kind that come from the commands
  // themselves.
  EXPECT_EQ(missing.value, "invalid args `password` for command `login`: command login missing required key password");
  // A birthday must be a whole number of milliseconds, so 1.5 is refused while the arguments are
  // read.
  auto birthday = call("create_account", {{"email", "a"}, {"password", "b"}, {"birthday", 1.5}});
  EXPECT_FALSE(birthday.ok);
  EXPECT_TRUE(birthday.value.is_string());
}

// One argument set serves all four commands: it holds every key they require, so none of them
// stops at an argument error before reaching the client check.
TEST_F(AccountCommands, WithoutAClientNothingIsSent) {
  start(std::nullopt, false);
  for (const char* command : {"login", "create_account", "forgot_password", "registration_mode"}) {
    auto r = call(command, {{"email", "a"}, {"password", "b"}, {"birthday", 0}});
    EXPECT_EQ(r.value, Json::parse(R"({"kind":"NotInitialized"})")) << command;
  }
  EXPECT_TRUE(service.requests().empty());
}

// A sign-in whose answer arrives after a sign-out retired its client stores nothing: not
// into the retired client, not into the new one, not into the store files.
TEST_F(AccountCommands, ASignInThatOutlivesItsClientIsCleared) {
  start(std::nullopt);
  // The test and the route handler share ownership of the gate, since the handler may run on
  // another thread while the test goes on.
  auto gate = std::make_shared<qarvo::testing::Gate>();
  service.route("POST", "/api/v1/auth/login", [&, gate](const RecordedRequest&) {
    auto reply = Reply::json(200, session_answer("303", access_token(kNow + 3600)));
    reply.gate = gate;
    return reply;
  });
  // Taken before the logout, because afterwards client() no longer gives the one that sent the
  // request.
  auto retired = client();
  auto pending = page->invoke("login", shell::InvokePayload(Json{{"email", "a"}, {"password", "b"}}));
  // The logout must come while the sign-in is in flight. Without this wait it could run before the
  // request was sent, and the test would cover a different order.
  ASSERT_TRUE(service.wait_for_requests(1));
  ASSERT_TRUE(call("logout").ok);
  gate->open();
  // The time limit turns a sign-in that never completes into a failure instead of a test run that
  // hangs.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto r = pending.get();
  EXPECT_EQ(r.value, Json::parse(R"({"kind":"SessionCleared"})"));
  // The late answer is a valid session for 303, so each place it could have landed is checked in
  // turn: the old client, the current one and the two store files.
  EXPECT_FALSE(session::session_state(retired)->current_session());
  EXPECT_FALSE(current_session());
  EXPECT_FALSE(exists("session"));
  EXPECT_FALSE(exists("session-303"));
}

TEST_F(AccountCommands, CreateAccountTrimsDropsBlanksAndFormatsTheBirthday) {
  start(std::nullopt);
  service.route("POST", "/api/v1/auth/register", [&](const RecordedRequest&) {
    return Reply::json(201, session_answer("404", access_token(kNow + 3600)));
  });
  // 15:00 UTC on 1999-12-31 is sent as the next day: 12 hours are added first.
  auto r = call("create_account", {{"email", " new@x.y\n"},
                                   {"password", " p "},
                                   {"birthday", 946652400000},
                                   {"pushToken", "   "},
                                   {"inviteCode", nullptr}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["profileId"], "404");
  // The second call covers what the first leaves out: a birthday before 1970, and optional fields
  // that hold text once trimmed. The invite code begins with an ideographic space, so trimming has
  // to know more than ASCII blanks.
  ASSERT_TRUE(call("create_account", {{"email", "e"},
                                      {"password", "p"},
                                      {"birthday", -86400000},
                                      {"pushToken", " t "},
                                      {"inviteCode", "\u3000inv"}})
                  .ok);
  auto sent = requests_to("/api/v1/auth/register");
  ASSERT_EQ(sent.size(), 2u);
  // The blank push token and the null invite code are left out altogether, while the password
  // keeps its spaces.
  EXPECT_EQ(sent[0].body, R"({"birthday":"2000-01-01","email":"new@x.y","marketingOptIn":false,"password":" p "})");
  // -86400000 is midnight at the start of 1969-12-31; with 12 hours added it is noon of the same
  // day, so the date does not move.
  EXPECT_EQ(sent[1].body,
            R"({"birthday":"1969-12-31","email":"e","inviteCode":"inv","marketingOptIn":false,"password":"p",)"
            R"("pushToken":"t"})");
  EXPECT_NE(device_of(sent[0]), device_of(sent[1]));

  // A birthday out of the calendar: nothing is sent, yet the identity was replaced.
  const auto before = device_id();
  // The largest 64-bit value passes as an integer argument and fails only when it is turned into a
  // date, so the error is an Api object and not an argument string.
  auto far = call("create_account", {{"email", "e"}, {"password", "p"}, {"birthday", INT64_MAX}});
  EXPECT_EQ(far.value,
            Json::parse(
                R"({"kind":"Api","message":{"code":"validation_failed","message":"Invalid birthday","status":400}})"));
  EXPECT_NE(device_id(), before);
  // Still the two requests from above: the refused birthday sent none.
  EXPECT_EQ(requests_to("/api/v1/auth/register").size(), 2u);
}

// The comparison is exact and case-sensitive, so an empty or differently cased mode counts as
// open.
TEST_F(AccountCommands, RegistrationModeIsOpenUnlessExactlyInviteOrClosed) {
  start(signed_in());
  const std::vector<std::pair<std::string, std::string>> modes{
      {"invite", "invite"}, {"closed", "closed"}, {"open", "open"}, {"", "open"}, {"INVITE", "open"}};
  for (const auto& [mode, expected] : modes) {
    service.route("GET", "/api/v1/config", [m = mode](const RecordedRequest&) {
      return Reply::json(200, Json{{"registration", {{"mode", m}}}}.dump());
    });
    EXPECT_EQ(call("registration_mode").value, expected) << mode;
  }
  auto sent = requests_to("/api/v1/config").back();
  EXPECT_EQ(sent.header("requireanondeviceinfo"), "true");
  // The request goes out without the session even though one is present.
  EXPECT_FALSE(sent.header("authorization"));
  // Unknown text in the mode falls back to open, but an answer without the registration member is
  // an error.
  service.route("GET", "/api/v1/config", [](const RecordedRequest&) { return Reply::json(200, R"({"signIn":{}})"); });
  EXPECT_EQ(call("registration_mode").value["kind"], "Http");
}

TEST_F(AccountCommands, PasswordAndEmailUpkeep) {
  start(signed_in("101"));
  // An unparsable body with status 204 shows that these commands succeed on the status and do not
  // read the answer.
  for (const char* path : {"/api/v1/auth/password/forgot", "/api/v1/auth/password/reset", "/api/v1/auth/email/confirm"})
    service.route("POST", path, [](const RecordedRequest&) { return Reply::text(204, "not json"); });
  const auto before = device_id();
  // Runs first so that the identity can be compared with its starting value: confirming an e-mail
  // keeps it, while the two password commands below each replace it.
  EXPECT_TRUE(call("confirm_email", {{"email", " a@b "}, {"code", "\t9 "}}).ok);
  EXPECT_EQ(device_id(), before);
  EXPECT_TRUE(call("forgot_password", {{"email", " a@b "}}).ok);
  const auto after_forgot = device_id();
  EXPECT_NE(after_forgot, before);
  EXPECT_TRUE(call("reset_password", {{"email", "a@b"}, {"code", " 7 "}, {"password", " new "}}).ok);
  EXPECT_NE(device_id(), after_forgot);

  // E-mail and code are trimmed in all three commands; the new password is sent as typed.
  EXPECT_EQ(requests_to("/api/v1/auth/email/confirm")[0].body, R"({"code":"9","email":"a@b"})");
  EXPECT_EQ(requests_to("/api/v1/auth/password/forgot")[0].body, R"({"email":"a@b"})");
  EXPECT_EQ(requests_to("/api/v1/auth/password/reset")[0].body, R"({"code":"7","email":"a@b","password":" new "})");
  // This has to stay ahead of change_password, whose request does carry the authorization header.
  for (auto& r : service.requests()) {
    EXPECT_FALSE(r.header("authorization")) << r.path;
    EXPECT_EQ(r.header("requirerealdeviceinfo"), "true") << r.path;
  }
  // The signed-in session is neither sent nor changed by them.
  EXPECT_EQ(current_session()->credentials.profile_id, "101");

  // change_password goes with the session and takes the answer's session.
  const auto fresh = access_token(kNow + 7200);
  // The first call gets a new session and the second a 401, so the refusal is tested with the
  // session that the success stored.
  service.route("PUT", "/api/v1/me/password",
                replies_in_turn({Reply::json(200, session_answer("101", fresh)),
                                 Reply::json(401, R"({"code":"wrong","message":"no"})")}));
  ASSERT_TRUE(call("change_password", {{"currentPassword", " old"}, {"newPassword", "new "}}).ok);
  auto change = requests_to("/api/v1/me/password");
  ASSERT_EQ(change.size(), 1u);
  EXPECT_EQ(change[0].body, R"({"currentPassword":" old","newPassword":"new "})");
  // The request carries the token held before the change; the fresh one, with its later expiry,
  // takes over once the answer has arrived.
  EXPECT_EQ(change[0].header("authorization"), "Bearer " + access_token(kNow + 3600));
  EXPECT_EQ(current_session()->token->session_id, fresh);
  // The e-mail of the earlier session survives, because this command is given none.
  EXPECT_EQ(current_session()->credentials.email, "old@example.com");
  EXPECT_TRUE(exists("session"));

  // A 401 fails at once: no refresh, no second attempt.
  auto refused = call("change_password", {{"currentPassword", "a"}, {"newPassword", "b"}});
  EXPECT_EQ(refused.value["kind"], "Unauthorized");
  // One request for the success and one for the refusal; a retry would make it three.
  EXPECT_EQ(requests_to("/api/v1/me/password").size(), 2u);
  EXPECT_TRUE(requests_to("/api/v1/auth/refresh").empty());
}

// A client exists here, so the answer is NotSignedIn and not the NotInitialized of a missing
// client, and the check comes before any request.
TEST_F(AccountCommands, ChangePasswordWhileSignedOut) {
  start(std::nullopt);
  EXPECT_EQ(call("change_password", {{"currentPassword", "a"}, {"newPassword", "b"}}).value,
            Json::parse(R"({"kind":"NotSignedIn"})"));
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(AccountCommands, BanAppealAndAgreement) {
  start(signed_in("101"));
  // The second reply lacks the status member, which makes the same command fail with Http below.
  service.route("POST", "/api/v1/auth/ban-appeal",
                replies_in_turn({Reply::json(200, R"({"status":"sent","id":4})"), Reply::json(200, "{}")}));
  auto appeal = call("submit_ban_appeal", {{"email", " a@b\n"}, {"password", " pw "}, {"description", ""}});
  // The page gets the status text alone; the id in the reply is dropped.
  EXPECT_EQ(appeal.value, "sent");
  auto sent = requests_to("/api/v1/auth/ban-appeal")[0];
  // An empty description is still sent, the e-mail loses its spaces and line break, and the
  // password keeps its spaces.
  EXPECT_EQ(sent.body, R"({"description":"","email":"a@b","password":" pw "})");
  EXPECT_FALSE(sent.header("authorization"));
  EXPECT_EQ(call("submit_ban_appeal", {{"email", "a"}, {"password", "b"}, {"description", "c"}}).value["kind"], "Http");

  // The extra text goes into the token's claims. It gives the refreshed token the same expiry as
  // the old one but different content, so the two can be told apart.
  const auto refreshed = access_token(kNow + 3600, R"(,"restriction":"other_thing")");
  service.route("PUT", "/api/v1/me/ban/agreement",
                replies_in_turn({Reply::json(403, R"({"code":"nope","message":"no"})"), Reply{204, {}, ""}}));
  service.route("POST", "/api/v1/auth/refresh",
                [&](const RecordedRequest&) { return Reply::json(200, session_answer("101", refreshed)); });
  auto refused = call("accept_ban_agreement");
  EXPECT_EQ(refused.value["message"]["status"], 403);
  // Checked before the second attempt, which does refresh: a refused agreement must leave the
  // session's token alone.
  EXPECT_TRUE(requests_to("/api/v1/auth/refresh").empty());
  auto accepted = call("accept_ban_agreement");
  ASSERT_TRUE(accepted.ok) << accepted.value.dump();
  EXPECT_EQ(accepted.value["profileId"], "101");
  // The 204 has no body, so the profile and restriction come from the refreshed session; a
  // restriction name that is not recognised is reported as other.
  EXPECT_EQ(accepted.value["restriction"]["kind"], "other");
  // Index 1 is the accepted attempt. It still carries the old token, which shows that the refresh
  // follows the agreement and does not precede it.
  EXPECT_EQ(requests_to("/api/v1/me/ban/agreement")[1].header("authorization"), "Bearer " + access_token(kNow + 3600));
}

}  // namespace
}  // namespace qarvo::app::accounts::testing
