// External sign-in end to end: the start URL the browser is sent to, the loopback
// return, the event to the page, and redeeming the code with the pending verifier.

#include "tests/accounts/accounts_fixture.hpp"
#include "tests/accounts/raw_client.hpp"

#include <regex>

namespace qarvo::app::accounts::testing {
namespace {

// Adds the reading of the start URL to the fixture, so that a test can play the browser: it takes
// the port from the URL and calls the listener itself.
class ExternalSignIn : public AccountsTest {
 protected:
  // The start URL the opener was given last, and the parts of it the tests look at.
  struct StartUrl {
    // `rest` is whatever follows the return part, such as "&lang=en-GB", and is empty when nothing
    // does. `port` stays empty for a URL with return=app.
    std::string url, provider, challenge, rest;
    std::optional<std::uint16_t> port;
  };
  StartUrl last_url() {
    auto urls = opener->all();
    EXPECT_FALSE(urls.empty());
    StartUrl out;
    out.url = urls.empty() ? "" : urls.back();
    // The groups are 1 the base URL, 2 the provider, 3 the challenge, 4 the return part, 5 the
    // port inside it and 6 the rest. A challenge of 43 characters is 32 bytes in unpadded
    // base64url, 256 bits at 6 a character rounded up.
    static const std::regex shape(R"(^(https://127\.0\.0\.1:\d+)/api/v1/auth/(google|apple)/start\?challenge=)"
                                  R"(([A-Za-z0-9_-]{43})(&return=loopback&port=(\d+)|&return=app)(.*)$)");
    std::smatch m;
    // The match keeps iterators into out.url, so that string must stay unchanged until the groups
    // have been copied out.
    EXPECT_TRUE(std::regex_match(out.url, m, shape)) << out.url;
    // A URL of another shape has already failed the test; the caller then gets the URL alone, with
    // the other parts empty.
    if (m.empty()) return out;
    EXPECT_EQ(m[1].str(), service.base_url());
    out.provider = m[2];
    out.challenge = m[3];
    if (m[5].matched) out.port = static_cast<std::uint16_t>(std::stoi(m[5]));
    out.rest = m[6];
    return out;
  }
  static std::string verifier_of(const RecordedRequest& r) { return Json::parse(r.body).at("verifier"); }
};

// Account 101 is signed in beforehand so that the checks below can show that nothing of it goes
// out with the new sign-in.
TEST_F(ExternalSignIn, FromTheBrowserToASignedInSession) {
  start(signed_in("101"));
  ASSERT_TRUE(call("google_sign_in_begin").ok);
  auto start_url = last_url();
  ASSERT_TRUE(start_url.port);
  EXPECT_EQ(start_url.rest, "");

  // The browser comes back to the listener; the page hears of the code.
  auto answer = round_trip(*start_url.port, "GET /google?code=C0DE HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  // The answer to the browser and the event to the page reach the test by different ways, so the
  // event is waited for.
  ASSERT_TRUE(eventually([&] { return !events->named("auth:google").empty(); }));
  EXPECT_EQ(events->named("auth:google")[0].payload, R"({"provider":"google","code":"C0DE","error":null})");

  // Read before the code is redeemed, because afterwards the current client is the one of the new
  // account.
  const auto before = device_id();
  service.route("POST", "/api/v1/auth/google", [&](const RecordedRequest&) {
    return Reply::json(
        200,
        Json{
            {"email", "g@x.y"}, {"profileId", "505"}, {"accessToken", access_token(kNow + 3600)}, {"refreshToken", "r"}}
            .dump());
  });
  // The blank and the newline around the code are trimmed: the body checked below carries plain
  // C0DE.
  auto r = call("google_sign_in", {{"code", " C0DE\n"}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value, Json::parse(R"({"status":"signedIn","profileId":"505","restriction":null})"));
  auto sent = requests_to("/api/v1/auth/google");
  ASSERT_EQ(sent.size(), 1u);
  const auto verifier = verifier_of(sent[0]);
  EXPECT_EQ(sent[0].body, R"({"code":"C0DE","verifier":")" + verifier + "\"}");
  // Ties the two halves together: the verifier sent now must hash to the challenge the browser was
  // given at the start.
  EXPECT_EQ(challenge_of(verifier), start_url.challenge);
  // The request goes out without the token of account 101 and under a device id other than that
  // account's.
  EXPECT_FALSE(sent[0].header("authorization"));
  EXPECT_NE(device_of(sent[0]), before);
  EXPECT_EQ(current_session()->credentials.email, "g@x.y");
  EXPECT_TRUE(exists("session-505"));

  // Redeemed: nothing is pending any more.
  EXPECT_EQ(call("google_sign_in", {{"code", "C0DE"}}).value,
            Json::parse(R"({"kind":"Api","message":{"code":"invalid_credentials",)"
                        R"("message":"No sign-in with Google or Apple under way","status":400}})"));
  // The count is still one, so the second attempt was refused in the app without asking the
  // service.
  EXPECT_EQ(requests_to("/api/v1/auth/google").size(), 1u);
}

// An account_required answer must leave the verifier pending, since the creation that follows has
// to send the same one. Only the successful creation uses it up.
TEST_F(ExternalSignIn, AnAccountRequiredIsCreatedWithTheSameVerifier) {
  start(std::nullopt);
  ASSERT_TRUE(call("google_sign_in_begin", {{"provider", "apple"}}).ok);
  EXPECT_EQ(last_url().provider, "apple");
  service.route("POST", "/api/v1/auth/apple",
                [](const RecordedRequest&) { return Reply::json(404, R"({"code":"account_required"})"); });
  service.route("POST", "/api/v1/auth/apple/register", [](const RecordedRequest&) {
    return Reply::json(
        200,
        Json{
            {"email", "a@x.y"}, {"profileId", "606"}, {"accessToken", access_token(kNow + 3600)}, {"refreshToken", "r"}}
            .dump());
  });
  auto required = call("google_sign_in", {{"code", "c"}});
  // The service's answer names no email, and the page is given an empty one. This outcome is a
  // status and not an error, and it leaves no session behind.
  EXPECT_EQ(required.value, Json::parse(R"({"status":"accountRequired","email":""})"));
  EXPECT_FALSE(current_session());

  auto created = call("google_create_account",
                      {{"code", " c "}, {"birthday", 0}, {"pushToken", nullptr}, {"inviteCode", " inv "}});
  ASSERT_TRUE(created.ok) << created.value.dump();
  EXPECT_EQ(created.value, Json::parse(R"({"profileId":"606","restriction":null})"));
  const auto verifier = verifier_of(requests_to("/api/v1/auth/apple")[0]);
  // Birthday 0 is the epoch and becomes 1970-01-01, the code and invite code are trimmed, the null
  // push token is left out, and marketingOptIn is sent as false though the page did not pass it.
  EXPECT_EQ(requests_to("/api/v1/auth/apple/register")[0].body,
            R"({"birthday":"1970-01-01","code":"c","inviteCode":"inv","marketingOptIn":false,"verifier":")" + verifier +
                "\"}");
  // The verifier went with the account just created, so a repeat finds no sign-in under way.
  EXPECT_EQ(call("google_create_account", {{"code", "c"}, {"birthday", 0}}).value["message"]["code"],
            "invalid_credentials");
}

// One sign-in is pending at a time: a new begin makes a new challenge and listener, and the
// earlier listener's port closes.
TEST_F(ExternalSignIn, TheListenerOfAReplacedSignInStops) {
  start(std::nullopt);
  ASSERT_TRUE(call("google_sign_in_begin", {{"provider", nullptr}}).ok);
  auto first = last_url();
  ASSERT_TRUE(call("google_sign_in_begin").ok);
  auto second = last_url();
  ASSERT_TRUE(first.port && second.port);
  EXPECT_NE(first.challenge, second.challenge);
  // The old listener ends on the app's own threads, after the command may already have been
  // answered, so its port is polled.
  EXPECT_TRUE(eventually([&] { return refuses(*first.port); }));
  EXPECT_FALSE(refuses(*second.port));

  // An apple return while google is pending: answered, but the page hears nothing.
  auto answer = round_trip(*second.port, "GET /apple?code=x HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
  // Absence can only be watched for a while: the event has to stay away for the full 300
  // milliseconds.
  EXPECT_TRUE(qarvo::testing::stays_false([&] { return !events->named("auth:google").empty(); },
                                          std::chrono::milliseconds(300)));

  ASSERT_TRUE(call("google_sign_in_begin").ok);
  auto third = last_url();
  ASSERT_TRUE(call("google_sign_in_cancel").ok);
  EXPECT_TRUE(eventually([&] { return refuses(*third.port); }));
  // Cancelling with nothing pending succeeds too, so the page need not know whether a sign-in is
  // still open.
  EXPECT_TRUE(call("google_sign_in_cancel").ok);
}

TEST_F(ExternalSignIn, ProvidersLanguageAndABrowserThatWillNotStart) {
  start(std::nullopt);
  // The provider is compared exactly: neither case nor blanks are evened out, and an empty name
  // does not fall back to the default as a missing one does.
  for (const char* bad : {"Google", " google", ""}) {
    auto r = call("google_sign_in_begin", {{"provider", bad}});
    EXPECT_EQ(r.value["message"]["code"], "validation_failed") << bad;
    EXPECT_EQ(r.value["message"]["message"], std::string("unknown sign-in provider ") + bad);
  }
  // An argument of the wrong type is answered with a plain string, not with the kind and message
  // object of the cases above.
  EXPECT_TRUE(call("google_sign_in_begin", {{"provider", 3}}).value.is_string());
  EXPECT_TRUE(opener->all().empty());

  services.state->set_api_locale(ApiLocale{"en_GB", "en-GB"});
  ASSERT_TRUE(call("google_sign_in_begin").ok);
  EXPECT_EQ(last_url().rest, "&lang=en-GB");
  // The second member of the locale decides: en-GB is passed on as lang, while en_GB with an
  // underscore leaves the parameter out.
  services.state->set_api_locale(ApiLocale{"en_GB", "en_GB"});
  ASSERT_TRUE(call("google_sign_in_begin").ok);
  EXPECT_EQ(last_url().rest, "");

  opener->failure = "no browser";
  auto failed = call("google_sign_in_begin");
  EXPECT_EQ(failed.value, Json::parse(R"({"kind":"Connect","message":"failed to open the browser: no browser"})"));
  // A begin whose browser failed to open leaves nothing pending, so a code cannot be redeemed
  // after it.
  EXPECT_EQ(call("google_sign_in", {{"code", "c"}}).value["message"]["code"], "invalid_credentials");
}

// Each call takes the next reply, which shows that the flags are fetched anew each time. The
// config has no apple flag, which counts as false, and a 503 also reads as unavailable rather than
// as an error.
TEST_F(ExternalSignIn, AvailabilityReadsTheServicesFlags) {
  start(std::nullopt);
  const auto config = Reply::json(200, R"({"registration":{"mode":"open"},"signIn":{"google":true}})");
  service.route("GET", "/api/v1/config", replies_in_turn({config, config, Reply::json(503, "{}")}));
  EXPECT_EQ(call("google_sign_in_available").value, true);
  EXPECT_EQ(call("google_sign_in_available", {{"provider", "apple"}}).value, false);
  EXPECT_EQ(call("google_sign_in_available").value, false);
}

TEST_F(ExternalSignIn, AvailabilityNeedsAClient) {
  // The second argument leaves out the client, so the command has to answer NotInitialized instead
  // of false.
  start(std::nullopt, false);
  EXPECT_EQ(call("google_sign_in_available").value, Json::parse(R"({"kind":"NotInitialized"})"));
}

}  // namespace
}  // namespace qarvo::app::accounts::testing
