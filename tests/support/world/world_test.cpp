// The world's rules as the app meets them: over real HTTPS on 127.0.0.1, its tokens read
// by the client library's own claims reader.

#include "tests/support/world/world.hpp"
#include "api_client/session/claims.hpp"
#include "tests/support/fake_service.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace qarvo::testing::world {
namespace {

using nlohmann::json;

// What one exchange left behind. `status` stays 0 when no response came, so a failed transfer
// cannot pass for an HTTP answer, and `location` stays empty unless the answer was a redirect.
struct Answer {
  long status = 0;
  std::string body;
  std::string location;
  // Parsing with exceptions off turns an empty or non-JSON body into a discarded value. `code()`
  // copes with that, but indexing the result by key throws, which fails the test that expected a
  // document.
  json doc() const { return json::parse(body, nullptr, false); }
  // Gives an empty string when the body is no object or has no `code`, so the case tables can
  // write "" for a call that succeeds.
  std::string code() const {
    auto d = doc();
    return d.is_object() ? d.value("code", std::string()) : std::string();
  }
};

// libcurl may hand over a body in several pieces, none of them null-terminated, so each is
// appended by its length. Returning a number other than `size * n` would make curl abort the
// transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// GoogleTest builds a new fixture for each test, so bans, spent codes and switches set in one test
// do not reach the next.
class WorldTest : public ::testing::Test {
 protected:
  WorldTest() : world_(service_.base_url(), service_.ca_file()) { world_.install(service_); }

  // Sends one blocking request on a handle of its own, so nothing carries over between calls but
  // what the token holds. A null `body` sends none, while `json::object()` sends the two
  // characters `{}`; an empty `token` leaves the authorization header out.
  Answer call(const std::string& method, const std::string& path, const json& body = nullptr,
              const std::string& token = {}) {
    CURL* e = curl_easy_init();
    Answer answer;
    const std::string url = service_.base_url() + path;
    // Kept in a local until the end of the call because CURLOPT_POSTFIELDS stores the pointer and
    // does not copy the text.
    const std::string text = body.is_null() ? std::string() : body.dump();
    curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
    // `curl_slist_append` copies the string, so the temporary built here may go away at once.
    if (!token.empty()) headers = curl_slist_append(headers, ("authorization: Bearer " + token).c_str());
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Replaces just the method word. Without it, setting POSTFIELDS would turn a PUT or PATCH with
    // a body into a POST.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    // Certificate checks stay on, curl's default, so the service's own CA file has to be named for
    // the HTTPS handshake to succeed.
    curl_easy_setopt(e, CURLOPT_CAINFO, service_.ca_file().c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    // Keeps curl from using signals for its timeouts, which matters in a process that also runs
    // the service's thread.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Limits the whole transfer to ten seconds, so a service that hangs fails the check below
    // instead of stalling the suite.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 10000L);
    if (!body.is_null()) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, text.c_str());
      // curl reads this option as a `long` from variadic arguments, hence the cast.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &answer.body);
    // An EXPECT, not an ASSERT: a fatal assertion returns without a value, which does not compile
    // here, and the clean-up below has to run after a failure too.
    EXPECT_EQ(curl_easy_perform(e), CURLE_OK) << method << " " << path;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &answer.status);
    char* location = nullptr;
    // Redirects are not followed by default, so curl reports where it would have gone, or null
    // when there was no redirect. The string belongs to the handle and is copied before the
    // clean-up.
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
    if (location) answer.location = location;
    curl_slist_free_all(headers);
    curl_easy_cleanup(e);
    return answer;
  }

  // Hands back the whole answer, not just a token, so that refusals can be checked as well.
  Answer login(const std::string& email, const std::string& password) {
    return call("POST", "/api/v1/auth/login", {{"email", email}, {"password", password}, {"geohash", nullptr}});
  }

  static std::int64_t adult_birthday() {
    using namespace std::chrono;
    // Milliseconds since the epoch, thirty years of 365 days ago. Leap days are ignored, which
    // makes the person about a week short of thirty. The `LL` matters: 30 × 365 × 86400000 is
    // 946080000000, too large for a 32-bit int.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() - 30LL * 365 * 86400000;
  }

  // Reaches the world directly, without HTTP. A refused command shows as an `error` member in the
  // acknowledgement.
  json control(json command) { return world_.control(command); }

  // Declared before `world_` because members are built in declaration order and the world's
  // constructor arguments come from the service.
  FakeService service_;
  World world_;
};

TEST_F(WorldTest, ASignUpCreatesAnAccountThatSignsInAndConfirmsItsEmail) {
  auto made = call("POST", "/api/v1/auth/register",
                   {{"email", "new@example.test"},
                    {"password", "Brand-New-1"},
                    {"birthday", adult_birthday()},
                    {"inviteCode", "friend-alex"},
                    {"marketingOptIn", false}});
  ASSERT_EQ(made.status, 200) << made.body;
  // The starting value of the world's profile counter, so it holds just for the first account made
  // in a fresh world.
  EXPECT_EQ(made.doc()["profileId"], "2001");

  // Spaces and capitals are added on purpose: the address has to match trimmed and without regard
  // to case.
  auto signed_in = login(" NEW@example.test ", "Brand-New-1");
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  const std::string token = signed_in.doc()["accessToken"];
  auto me = call("GET", "/api/v1/me", nullptr, token).doc();
  EXPECT_EQ(me["emailVerified"], false);
  // Compared as an ordered list, so the order of the flags counts as well as their names.
  EXPECT_EQ(me["flags"], json({"profile-switcher", "email_unverified"}));
  EXPECT_EQ(call("GET", "/api/v1/me/inviter", nullptr, token).doc()["inviter"]["displayName"], "Alex");

  // The wrong code does not use up the attempt, since the right one, `World::email_code`, is
  // accepted straight after. The token from before the confirmation then reads the new state, so
  // `/me` answers from the account and not from the token.
  EXPECT_EQ(call("POST", "/api/v1/auth/email/confirm", {{"email", "new@example.test"}, {"code", "111111"}}).code(),
            "code_invalid");
  EXPECT_EQ(call("POST", "/api/v1/auth/email/confirm", {{"email", "new@example.test"}, {"code", "246810"}}).status,
            204);
  EXPECT_EQ(call("GET", "/api/v1/me", nullptr, token).doc()["emailVerified"], true);
  // The one-use invite is spent.
  auto again = call("POST", "/api/v1/auth/register",
                    {{"email", "other@example.test"},
                     {"password", "Brand-New-1"},
                     {"birthday", adult_birthday()},
                     {"inviteCode", "FRIEND-ALEX"}});
  EXPECT_EQ(again.code(), "invite_invalid");
}

TEST_F(WorldTest, RegistrationRefusalsCarryTheCodesTheSignUpScreenShows) {
  // Twenty 365-day years later than the adult's birthday, which leaves an age of about ten.
  const std::int64_t minor = adult_birthday() + 20LL * 365 * 86400000;
  struct Case {
    const char* mode;
    const char* email;
    const char* password;
    std::int64_t birthday;
    const char* invite;
    long status;
    const char* code;
  };
  const Case cases[] = {
      {"open", "alex@example.test", "Brand-New-1", adult_birthday(), "", 409, "email_taken"},
      {"open", "weak@example.test", "Short-1", adult_birthday(), "", 400, "password_too_weak"},
      {"open", "weak@example.test", "nocapital-1", adult_birthday(), "", 400, "password_too_weak"},
      {"open", "young@example.test", "Brand-New-1", minor, "", 400, "validation_failed"},
      {"open", "not-an-address", "Brand-New-1", adult_birthday(), "", 400, "validation_failed"},
      {"invite", "invite@example.test", "Brand-New-1", adult_birthday(), "", 400, "invite_required"},
      {"open", "used@example.test", "Brand-New-1", adult_birthday(), "USED-CODE", 400, "invite_invalid"},
      {"closed", "closed@example.test", "Brand-New-1", adult_birthday(), "", 403, "registration_closed"},
      {"invite", "welcome@example.test", "Brand-New-1", adult_birthday(), " welcome-2026 ", 200, ""},
  };
  for (const auto& c : cases) {
    // Stops the test when the mode was not taken, as the row would otherwise be judged under the
    // previous row's mode.
    ASSERT_FALSE(control({{"id", 1}, {"op", "registration"}, {"mode", c.mode}}).contains("error"));
    json body = {{"email", c.email}, {"password", c.password}, {"birthday", c.birthday}};
    // An empty string leaves the member out altogether, which is the case that answers
    // `invite_required`.
    if (*c.invite) body["inviteCode"] = c.invite;
    auto answer = call("POST", "/api/v1/auth/register", body);
    EXPECT_EQ(answer.status, c.status) << c.email << " " << answer.body;
    EXPECT_EQ(answer.code(), c.code) << c.email;
    EXPECT_EQ(call("GET", "/api/v1/config").doc()["registration"]["mode"], c.mode);
  }
}

TEST_F(WorldTest, SeedAccountsSignInAsTheReadmeSaysAndTheirTokensReadInTheClient) {
  // `profile` is compared with the session's id on a 200 and with the ban record's id on a 403;
  // the 401 rows leave it empty and unchecked.
  struct Case {
    const char* email;
    const char* password;
    long status;
    const char* code;
    const char* profile;
  };
  // A wrong password and an unknown address get the same refusal, and passwords do mind case.
  // Theo's timed ban still lets him sign in, while the account with a full ban is turned away with
  // a 403.
  const Case cases[] = {
      {"alex@example.test", "Sunny-Day-42", 200, "", "1001"},
      {"sam@example.test", "Quiet-Lake-7", 200, "", "1002"},
      {"uma@example.test", "Fresh-Start-5", 200, "", "1003"},
      {"theo@example.test", "Time-Out-3", 200, "", "1005"},
      {"a@b.c", "pw", 200, "", "777"},
      {"alex@example.test", "sunny-day-42", 401, "invalid_credentials", ""},
      {"nobody@example.test", "Sunny-Day-42", 401, "invalid_credentials", ""},
      {"banned@example.test", "Locked-Out-9", 403, "account_banned", "1004"},
  };
  for (const auto& c : cases) {
    auto answer = login(c.email, c.password);
    EXPECT_EQ(answer.status, c.status) << c.email << " " << answer.body;
    EXPECT_EQ(answer.code(), c.code) << c.email;
    if (c.status == 200) {
      EXPECT_EQ(answer.doc()["profileId"], c.profile);
      auto claims = api_client::session::decode_jwt_claims(answer.doc()["accessToken"].get<std::string>());
      ASSERT_TRUE(claims) << claims.error();
      // Theo's token alone must carry a restriction. Wrapping `c.email` in a string compares the
      // text and not two pointers.
      EXPECT_EQ(claims.value().restriction.has_value(), std::string(c.email) == "theo@example.test");
    } else if (c.status == 403) {
      EXPECT_EQ(answer.doc()["ban"]["profileId"], c.profile);
    }
  }
}

TEST_F(WorldTest, ATimedBanKeepsItsRestrictionAndRecordsTheAgreement) {
  auto session = login("theo@example.test", "Time-Out-3").doc();
  auto read = [](const json& s) {
    return api_client::session::read_jwt_claims(s["accessToken"].get<std::string>()).value();
  };
  auto restriction = api_client::session::restriction_from_claims(
      api_client::session::decode_jwt_claims(session["accessToken"].get<std::string>()).value());
  // The `&&` keeps an empty result from being dereferenced.
  ASSERT_TRUE(restriction && std::holds_alternative<api_client::restriction::TimedBan>(*restriction));
  // An empty optional does not equal false, so this also demands that the token carries the
  // member.
  EXPECT_EQ(read(session).banDetails->isAgreementCompleted, false);

  EXPECT_EQ(call("PUT", "/api/v1/me/ban/agreement", nullptr, session["accessToken"]).status, 204);
  // An issued token keeps the claims it was made with, so the recorded agreement shows up in a
  // token from a refresh.
  auto refreshed = call("POST", "/api/v1/auth/refresh", {{"refreshToken", session["refreshToken"]}});
  ASSERT_EQ(refreshed.status, 200) << refreshed.body;
  EXPECT_EQ(read(refreshed.doc()).banDetails->isAgreementCompleted, true);
}

TEST_F(WorldTest, AppealsWarningsAndDeletionFollowTheSwitches) {
  // An appeal proves itself by address and password because a banned account gets no session to
  // send.
  const json appeal = {{"email", "banned@example.test"}, {"password", "Locked-Out-9"}, {"description", "Please"}};
  // The appeal's own path, not the external sign-in's "/auth/{provider}".
  EXPECT_EQ(call("POST", "/api/v1/auth/ban-appeal", appeal).doc()["status"], "sent");
  // The first appeal moved the account's answer from "sent" to "pending"; the switch below then
  // replaces it with "granted".
  EXPECT_EQ(call("POST", "/api/v1/auth/ban-appeal", appeal).doc()["status"], "pending");
  ASSERT_FALSE(
      control({{"op", "appeal-answer"}, {"email", "banned@example.test"}, {"answer", "granted"}}).contains("error"));
  EXPECT_EQ(call("POST", "/api/v1/auth/ban-appeal", appeal).doc()["status"], "granted");
  EXPECT_EQ(call("POST", "/api/v1/auth/ban-appeal", {{"email", "alex@example.test"}, {"password", "Sunny-Day-42"}})
                .doc()["status"],
            "not_banned");

  // The extra braces around the warning make `items` a list holding one object, which is why a
  // size of 1 is expected further down.
  ASSERT_FALSE(
      control({{"op", "warnings"}, {"email", "alex@example.test"}, {"items", {{{"warning", "SPAM"}, {"count", 2}}}}})
          .contains("error"));
  auto token = login("alex@example.test", "Sunny-Day-42").doc()["accessToken"];
  EXPECT_EQ(call("GET", "/api/v1/me/warnings", nullptr, token).doc()["items"].size(), 1u);
  EXPECT_EQ(call("DELETE", "/api/v1/me/warnings", nullptr, token).status, 204);
  EXPECT_TRUE(call("GET", "/api/v1/me/warnings", nullptr, token).doc()["items"].empty());

  EXPECT_EQ(call("POST", "/api/v1/me/deletion-code", nullptr, token).doc()["required"], true);
  // A wrong code leaves the account in place, so the next call can still delete it with the right
  // one.
  EXPECT_EQ(call("DELETE", "/api/v1/me?code=000000", nullptr, token).code(), "code_invalid");
  EXPECT_EQ(call("DELETE", "/api/v1/me?code=246810", nullptr, token).status, 204);
  // A deleted account answers 401, as an unknown address does, and not the 403 of a ban.
  EXPECT_EQ(login("alex@example.test", "Sunny-Day-42").status, 401);
}

TEST_F(WorldTest, AnEndedTimedBanIsLiftedByTheAgreement) {
  // The ban ended one second ago, its end time is written in seconds, and the null removes the
  // agreement member from the token instead of setting it to false.
  ASSERT_FALSE(control({{"op", "timed-ban"},
                        {"email", "theo@example.test"},
                        {"endsInSeconds", -1},
                        {"unit", "s"},
                        {"agreementCompleted", nullptr}})
                   .contains("error"));
  auto session = login("theo@example.test", "Time-Out-3").doc();
  auto claims = api_client::session::read_jwt_claims(session["accessToken"].get<std::string>()).value();
  // Reaching its end time does not lift the ban by itself: the token still carries it until the
  // agreement is recorded.
  ASSERT_TRUE(claims.banDetails.has_value());
  EXPECT_FALSE(claims.banDetails->isAgreementCompleted.has_value());
  EXPECT_EQ(call("PUT", "/api/v1/me/ban/agreement", nullptr, session["accessToken"]).status, 204);
  auto refreshed = call("POST", "/api/v1/auth/refresh", {{"refreshToken", session["refreshToken"]}}).doc();
  EXPECT_FALSE(api_client::session::restriction_from_claims(
                   api_client::session::decode_jwt_claims(refreshed["accessToken"].get<std::string>()).value())
                   .has_value());
}

// Order matters here: the ban is tried on tokens that were just shown to work, and a new login
// after the unban supplies live tokens for the expiry check.
TEST_F(WorldTest, TokensRotateExpireAndStopAtABan) {
  auto first = login("alex@example.test", "Sunny-Day-42").doc();
  auto second = call("POST", "/api/v1/auth/refresh", {{"refreshToken", first["refreshToken"]}});
  ASSERT_EQ(second.status, 200);
  // A refresh token works once.
  EXPECT_EQ(call("POST", "/api/v1/auth/refresh", {{"refreshToken", first["refreshToken"]}}).status, 401);
  EXPECT_EQ(call("GET", "/api/v1/me", nullptr, second.doc()["accessToken"]).status, 200);
  EXPECT_EQ(call("GET", "/api/v1/me").status, 401);

  control({{"id", 1}, {"op", "ban"}, {"email", "alex@example.test"}});
  // A ban takes hold of sessions issued before it, for the refresh token here and for the access
  // token below.
  EXPECT_EQ(call("POST", "/api/v1/auth/refresh", {{"refreshToken", second.doc()["refreshToken"]}}).code(),
            "account_banned");
  EXPECT_EQ(call("GET", "/api/v1/me", nullptr, second.doc()["accessToken"]).code(), "account_banned");
  control({{"id", 2}, {"op", "unban"}, {"email", "alex@example.test"}});

  auto third = login("alex@example.test", "Sunny-Day-42").doc();
  // Ends access and refresh tokens alike, so the client cannot renew its way back in and has to
  // sign in again.
  control({{"id", 3}, {"op", "expire-sessions"}});
  EXPECT_EQ(call("GET", "/api/v1/me", nullptr, third["accessToken"]).status, 401);
  EXPECT_EQ(call("POST", "/api/v1/auth/refresh", {{"refreshToken", third["refreshToken"]}}).status, 401);
}

TEST_F(WorldTest, APasswordResetNeedsTheCodeAndEndsTheOldPassword) {
  // An address without an account gets 204 and no error. Sam's reset below works without asking
  // for a code first, as the world's reset code is a constant.
  EXPECT_EQ(call("POST", "/api/v1/auth/password/forgot", {{"email", "nobody@example.test"}}).status, 204);
  EXPECT_EQ(call("POST", "/api/v1/auth/password/reset",
                 {{"email", "sam@example.test"}, {"code", "000000"}, {"password", "Brand-New-2"}})
                .code(),
            "code_invalid");
  // The code is right this time, so the password is what gets refused. The refusal does not spend
  // the code, which succeeds in the next call.
  EXPECT_EQ(call("POST", "/api/v1/auth/password/reset",
                 {{"email", "sam@example.test"}, {"code", "135790"}, {"password", "weak"}})
                .code(),
            "password_too_weak");
  EXPECT_EQ(call("POST", "/api/v1/auth/password/reset",
                 {{"email", "sam@example.test"}, {"code", "135790"}, {"password", "Brand-New-2"}})
                .status,
            204);
  EXPECT_EQ(login("sam@example.test", "Quiet-Lake-7").status, 401);
  EXPECT_EQ(login("sam@example.test", "Brand-New-2").status, 200);
}

// Computes the PKCE S256 challenge: the SHA-256 digest of the verifier in base64url without
// padding. The 32 bytes always give 43 characters.
std::string challenge_of(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : digest) {
    acc = (acc << 8) | c;
    // Takes six bits at a time from the top of those waiting. The first byte gives one character
    // and leaves 2 bits, the second gives one and leaves 4, the third gives two and leaves none.
    // At most 13 bits wait at once, so older ones may fall off the top of `acc`.
    for (bits += 8; bits >= 6; bits -= 6) out.push_back(digits[(acc >> (bits - 6)) & 0x3F]);
  }
  // 256 bits make 42 full groups and leave 4 bits, which are shifted left by 2 to fill the last
  // character with zeros.
  if (bits > 0) out.push_back(digits[(acc << (6 - bits)) & 0x3F]);
  return out;
}

TEST_F(WorldTest, ExternalSignInBindsItsCodeToTheChallengeAndCreatesMissingAccounts) {
  // 52 characters long, above the 43 that PKCE sets as the minimum.
  const std::string verifier = "a-verifier-of-enough-length-for-the-check-0123456789";
  // Starts a sign-in and picks the code out of the redirect. Nothing has to listen on port 4567
  // because `call` does not follow redirects. All text after `code=` is taken, so the code has to
  // be the last query value.
  auto start = [&](const char* provider) {
    auto answer = call("GET", std::string("/api/v1/auth/") + provider + "/start?challenge=" + challenge_of(verifier) +
                                  "&return=loopback&port=4567");
    EXPECT_EQ(answer.status, 302);
    EXPECT_TRUE(answer.location.starts_with(std::string("http://127.0.0.1:4567/") + provider + "?code="))
        << answer.location;
    return answer.location.substr(answer.location.find("code=") + 5);
  };
  // Alex signs in with a password, so the external identity meets the e-mail's other way.
  const std::string taken = start("google");
  EXPECT_EQ(call("POST", "/api/v1/auth/google", {{"code", taken}, {"verifier", verifier}}).code(), "email_taken");

  // Set before the next `start` so that the new code stands for an address without an account.
  control({{"id", 1}, {"op", "external"}, {"email", "gale@example.test"}});
  const std::string code = start("apple");
  // Neither a wrong verifier nor the wrong provider spends the code, as the right pair still gets
  // past the check afterwards.
  EXPECT_EQ(call("POST", "/api/v1/auth/apple", {{"code", code}, {"verifier", "wrong"}}).code(), "invalid_credentials");
  EXPECT_EQ(call("POST", "/api/v1/auth/google", {{"code", code}, {"verifier", verifier}}).code(),
            "invalid_credentials");
  // The identity is valid but has no account, so the 404 names the address to sign up with and the
  // code stays usable for the registration that follows.
  auto required = call("POST", "/api/v1/auth/apple", {{"code", code}, {"verifier", verifier}});
  EXPECT_EQ(required.status, 404);
  EXPECT_EQ(required.doc()["email"], "gale@example.test");

  auto made = call("POST", "/api/v1/auth/apple/register",
                   {{"code", code}, {"verifier", verifier}, {"birthday", adult_birthday()}});
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.doc()["email"], "gale@example.test");
  // Spent: the same code never signs in twice.
  EXPECT_EQ(call("POST", "/api/v1/auth/apple", {{"code", code}, {"verifier", verifier}}).status, 401);
  const std::string next = start("apple");
  EXPECT_EQ(call("POST", "/api/v1/auth/apple", {{"code", next}, {"verifier", verifier}}).doc()["profileId"],
            made.doc()["profileId"]);
}

TEST_F(WorldTest, SwitchesFailAndDelayMatchingCallsUntilCleared) {
  // With `times` at 1 the fault answers one login, even with the right password, and the next goes
  // through.
  ASSERT_FALSE(control({{"id", 1},
                        {"op", "fail"},
                        {"method", "POST"},
                        {"path", "/api/v1/auth/login"},
                        {"status", 503},
                        {"code", "maintenance"},
                        {"times", 1}})
                   .contains("error"));
  EXPECT_EQ(login("alex@example.test", "Sunny-Day-42").code(), "maintenance");
  EXPECT_EQ(login("alex@example.test", "Sunny-Day-42").status, 200);

  // Without `times` the fault stays until cleared, which the two failing calls below show.
  control({{"id", 2}, {"op", "fail"}, {"path", "/api/v1/config"}, {"status", 500}});
  control({{"id", 3}, {"op", "delay"}, {"path", "/status"}, {"ms", 300}});
  EXPECT_EQ(call("GET", "/api/v1/config").status, 500);
  EXPECT_EQ(call("GET", "/api/v1/config").status, 500);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(call("GET", "/status").status, 200);
  // Just a lower bound is checked, because a busy machine may add any amount. The steady clock is
  // unaffected by changes to the system time.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
  control({{"id", 4}, {"op", "clear"}});
  EXPECT_EQ(call("GET", "/api/v1/config").status, 200);

  // In order: an unknown op, a bad value, an unknown account, a missing path and a command that is
  // no object. All have to come back as an acknowledgement with `error`.
  const json refused[] = {{{"op", "nonsense"}},
                          {{"op", "registration"}, {"mode", "sometimes"}},
                          {{"op", "ban"}, {"email", "nobody@example.test"}},
                          {{"op", "fail"}},
                          json::array()};
  for (const auto& command : refused) EXPECT_TRUE(control(command).contains("error")) << command.dump();
}

TEST_F(WorldTest, ProfilePhotosAreDrawnTheSameEveryTime) {
  auto alex = call("GET", "/media/profiles/p1001a.jpg");
  ASSERT_EQ(alex.status, 200);
  ASSERT_GT(alex.body.size(), 4u);
  // 0xFF 0xD8 opens a JPEG. The casts matter where `char` is signed, since 0xFF would then read as
  // -1 and not match.
  EXPECT_EQ(static_cast<unsigned char>(alex.body[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(alex.body[1]), 0xD8);
  World other(service_.base_url(), service_.ca_file());
  FakeService second;
  other.install(second);
  // A second world has to hold the same bytes, so a drawing may not depend on time, chance or the
  // instance that made it.
  EXPECT_EQ(other.photos.at("p1001a"), alex.body);
  EXPECT_NE(call("GET", "/media/profiles/p1002a.jpg").body, alex.body);
  EXPECT_EQ(call("GET", "/media/profiles/nothing.jpg").status, 404);
  // The size and blur in the address do not change the picture: the stored bytes come back as they
  // are. The kind of image does count, as the 404 for `other` shows.
  EXPECT_EQ(call("GET", "/images/thumb/75x75/p1001a").body, alex.body);
  EXPECT_EQ(call("GET", "/images/profile/480x480/p1001a?blur=1").body, alex.body);
  EXPECT_EQ(call("GET", "/images/thumb/75x75/nothing").status, 404);
  EXPECT_EQ(call("GET", "/images/other/75x75/p1001a").status, 404);

  auto token = login("alex@example.test", "Sunny-Day-42").doc()["accessToken"].get<std::string>();
  auto me = call("GET", "/api/v1/me/profile", nullptr, token).doc();
  EXPECT_EQ(me["primaryMediaHash"], "p1001a");
  EXPECT_EQ(me["imageUrl"], service_.base_url() + "/media/profiles/p1001a.jpg");
  auto patched = call("PATCH", "/api/v1/me/settings", {{"privacy", {{"incognito", true}}}}, token);
  EXPECT_EQ(patched.doc()["privacy"]["incognito"], true);
  // A string where a boolean belongs is refused, and the read below shows that the earlier value
  // survived.
  EXPECT_EQ(call("PATCH", "/api/v1/me/settings", {{"privacy", {{"incognito", "yes"}}}}, token).code(),
            "validation_failed");
  EXPECT_EQ(call("GET", "/api/v1/me/settings", nullptr, token).doc()["privacy"]["incognito"], true);
}

TEST_F(WorldTest, RefusingIncognitoRefusesOnlyTurningItOnAndLeavesTheRecord) {
  auto token = login("sam@example.test", "Quiet-Lake-7").doc()["accessToken"].get<std::string>();
  EXPECT_EQ(call("GET", "/api/v1/me/settings", nullptr, token).doc()["chat"]["photoRequirement"], "off");
  ASSERT_FALSE(control({{"id", 1}, {"op", "refuse-incognito"}, {"on", true}}).contains("error"));
  // Sends two changes together to show that a refusal drops the whole patch: `hideFromExplore` has
  // to stay false too, although the switch does not concern it.
  auto refused =
      call("PATCH", "/api/v1/me/settings", {{"privacy", {{"incognito", true}, {"hideFromExplore", true}}}}, token);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.code(), "forbidden");
  auto kept = call("GET", "/api/v1/me/settings", nullptr, token).doc();
  EXPECT_EQ(kept["privacy"]["incognito"], false);
  EXPECT_EQ(kept["privacy"]["hideFromExplore"], false);
  EXPECT_EQ(call("PATCH", "/api/v1/me/settings", {{"privacy", {{"incognito", false}}}}, token).status, 200);
  control({{"id", 2}, {"op", "refuse-incognito"}, {"on", false}});
  EXPECT_EQ(
      call("PATCH", "/api/v1/me/settings", {{"privacy", {{"incognito", true}}}}, token).doc()["privacy"]["incognito"],
      true);
}

TEST_F(WorldTest, AnAddressChangeNeedsThePasswordThenTheCodeAndInvitesBelongToTheirMaker) {
  auto token = login("sam@example.test", "Quiet-Lake-7").doc()["accessToken"].get<std::string>();
  const std::string change = "/api/v1/me/email/change";
  EXPECT_EQ(call("POST", change, {{"email", "sam2@example.test"}, {"password", "wrong"}}, token).code(),
            "invalid_credentials");
  EXPECT_EQ(call("POST", change, {{"email", "alex@example.test"}, {"password", "Quiet-Lake-7"}}, token).code(),
            "email_taken");
  // The code is the right one, but both requests above were refused, so no new address is waiting
  // to be confirmed.
  EXPECT_EQ(call("PUT", "/api/v1/me/email", {{"code", "246810"}}, token).code(), "code_invalid");
  EXPECT_EQ(call("POST", change, {{"email", "sam2@example.test"}, {"password", "Quiet-Lake-7"}}, token).status, 204);
  EXPECT_EQ(call("PUT", "/api/v1/me/email", {{"code", "246810"}}, token).doc()["email"], "sam2@example.test");
  EXPECT_EQ(login("sam2@example.test", "Quiet-Lake-7").status, 200);

  const std::string code = call("POST", "/api/v1/me/invites", nullptr, token).doc()["code"];
  EXPECT_EQ(call("GET", "/api/v1/me/invites", nullptr, token).doc()["items"][0]["code"], code);
  auto alex = login("alex@example.test", "Sunny-Day-42").doc()["accessToken"].get<std::string>();
  // Another account's invite answers 404, as if it did not exist, and is not removed: its maker
  // can still delete it on the next line.
  EXPECT_EQ(call("DELETE", "/api/v1/me/invites/" + code, nullptr, alex).status, 404);
  EXPECT_EQ(call("DELETE", "/api/v1/me/invites/" + code, nullptr, token).status, 204);
}

TEST_F(WorldTest, TheChatLogNumbersEventsResetsOnRequestAndBlockedChatsLeaveTheList) {
  auto token = login("alex@example.test", "Sunny-Day-42").doc()["accessToken"].get<std::string>();
  // Without `after` the call gives no events, just the cursor to continue from.
  auto start = call("GET", "/api/v1/me/events", nullptr, token).doc();
  EXPECT_EQ(start["items"].size(), 0u);
  const std::int64_t cursor = start["cursor"];
  auto pushed = control({{"op", "chat-message"}, {"from", "3002"}, {"text", "hello"}});
  EXPECT_EQ(pushed["frame"]["seq"], cursor + 1);
  auto after = call("GET", "/api/v1/me/events?after=" + std::to_string(cursor), nullptr, token).doc();
  ASSERT_EQ(after["items"].size(), 1u);
  EXPECT_EQ(after["items"][0]["data"]["body"]["text"], "hello");
  EXPECT_EQ(after["cursor"], cursor + 1);

  control({{"op", "chat-reset-log"}});
  // Once the log is reset a cursor cannot be caught up from, and `reset` tells the client so.
  EXPECT_EQ(call("GET", "/api/v1/me/events?after=0", nullptr, token).doc()["reset"], true);

  auto listed = [&] {
    std::vector<std::string> ids;
    // Held in a local because a range-for over `call(...).doc()["items"]` would, before C++23,
    // loop over a document already destroyed.
    const json page = call("GET", "/api/v1/conversations", nullptr, token).doc();
    for (auto& c : page["items"]) ids.push_back(c["id"]);
    return ids;
  };
  // The pinned chat stays ahead even though 3002 has just written, and that message puts 3002 in
  // second place.
  EXPECT_EQ(listed().front(), "1001:3001");  // pinned
  EXPECT_EQ(listed().at(1), "1001:3002");    // the newest message
  control({{"op", "chat-block"}, {"profileId", "3002"}});
  const auto ids = listed();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "1001:3002"), 0);
  EXPECT_EQ(call("GET", "/api/v1/me/blocked-by", nullptr, token).doc()["items"][0]["profileId"], "3002");
}

// A request the service's catalogue does not have (route, method, query key or body member)
// is answered 400 "off_catalogue" with the reason and told to the suite, before any area.
TEST_F(WorldTest, CallsOffTheCatalogueAreRefusedAndReported) {
  std::vector<std::string> reported;
  world_.on_refusal(
      [&](const RecordedRequest& r, const std::string& why) { reported.push_back(r.target + " " + why); });
  auto token = login("alex@example.test", "Sunny-Day-42").doc()["accessToken"].get<std::string>();
  // Drops whatever the login may have reported, so the count below covers the refused rows alone.
  reported.clear();

  struct Row {
    std::string method, path;
    json body;
    std::string why;
  };
  const Row refused[] = {
      {"GET", "/api/v1/me/everything", nullptr, "a route the service does not have"},
      {"POST", "/api/v1/me/settings", json::object(), "a method the route does not take"},
      {"GET", "/api/v1/conversations?cursor=a&sortBy=oldest", nullptr, "query key `sortBy` the call does not take"},
      {"PUT",
       "/api/v1/conversations/1001:3001/read",
       {{"messageId", "m1"}, {"seen", true}},
       "body member `seen` the call does not take"},
      {"POST", "/api/v1/me/email/code", {{"email", "x"}}, "a body where the call takes none"},
      {"GET", "/releases/releases.json", nullptr, "accept `*/*`, not application/vnd.github+json"},
  };
  for (const auto& row : refused) {
    auto answer = call(row.method, row.path, row.body, token);
    EXPECT_EQ(answer.status, 400) << row.path;
    EXPECT_EQ(answer.code(), "off_catalogue") << row.path;
    EXPECT_NE(answer.doc().value("title", std::string()).find(row.why), std::string::npos) << answer.body;
  }
  // One report for each refused call, with none missing or doubled.
  EXPECT_EQ(reported.size(), std::size(refused));

  // Calls of the catalogue pass, with their parameters, queries and members.
  reported.clear();
  // An empty `cursor` passes, since the key is what the catalogue has to know.
  EXPECT_EQ(call("GET", "/api/v1/conversations?cursor=&unread=true", nullptr, token).status, 200);
  EXPECT_EQ(call("GET", "/api/v1/conversations/1001:3001/messages?limit=5", nullptr, token).status, 200);
  // Any 2xx will do, as the point is that the call was let through.
  EXPECT_EQ(call("PUT", "/api/v1/profiles/1002/favorite", json::object(), token).status / 100, 2);
  EXPECT_EQ(call("GET", "/status").status, 200);
  // The streamed text is evaluated just when the check fails, so `front()` is not called on an
  // empty list.
  EXPECT_TRUE(reported.empty()) << reported.front();
}

// A page of messages comes newest first, as the real service may send it: the app orders it.
TEST_F(WorldTest, APageOfMessagesComesNewestFirst) {
  auto token = login("alex@example.test", "Sunny-Day-42").doc()["accessToken"].get<std::string>();
  for (const char* text : {"one", "two", "three"}) control({{"op", "chat-message"}, {"from", "3002"}, {"text", text}});
  // The limit matches the three messages just pushed, so older ones in the conversation cannot get
  // into the comparison.
  const json page = call("GET", "/api/v1/conversations/1001:3002/messages?limit=3", nullptr, token).doc();
  std::vector<std::string> texts;
  // A message without text adds an empty string, which shows up as a mismatch below instead of
  // throwing here.
  for (const auto& m : page["items"]) texts.push_back(m["body"].value("text", std::string()));
  EXPECT_EQ(texts, (std::vector<std::string>{"three", "two", "one"}));
}

}  // namespace
}  // namespace qarvo::testing::world
