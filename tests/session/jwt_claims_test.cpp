// Reading the access token: segment splitting, strict base64url, the JOSE header's
// algorithm, the claims' shapes, and the restriction they map to; the session answers.

#include "api_client/session/claims.hpp"
#include "tests/session/session_test_util.hpp"

#include <gtest/gtest.h>

namespace qarvo::api_client::session::testing {
namespace {

// Follows a compact token from its raw text to claims, then to a restriction and finally to a
// session built from a service answer. Failing tokens go through decode_error, which returns the
// reader's message, so the tests fix both which check fires first and how it is worded. The table
// tests build tokens from literal JSON with make_jwt, so a row differs from its neighbours only in
// header or claims. The last two tests take whole service answers, where an unreadable token turns
// into an auth error and a malformed body into an Http error.
std::string decode_error(std::string_view token) {
  auto claims = decode_jwt_claims(token);
  EXPECT_FALSE(claims.ok()) << token;
  return claims.ok() ? std::string() : claims.error();
}

TEST(JwtClaims, SegmentsAndBase64Failures) {
  // Both segments are valid by themselves, so each failure below comes from the one piece that was
  // altered or left out.
  const std::string header = b64(R"({"alg":"HS256"})");
  const std::string payload = b64(R"({"exp":1700000000})");
  // Splitting comes before any decoding: no dot and one dot both fall short of the two separators
  // needed, and neither gets as far as a base64 message, though the second token holds two valid
  // segments.
  EXPECT_EQ(decode_error("nodots"), "InvalidToken");
  EXPECT_EQ(decode_error(header + "." + payload), "InvalidToken");
  // Four segments: the leading dot stays in the header segment.
  EXPECT_EQ(decode_error("x." + header + "." + payload + ".sig"), "Base64 error: Invalid symbol 46, offset 1.");
  // Padding is refused, not trimmed. The 15 header bytes encode to exactly 20 characters, so the
  // segment was complete before the == was added.
  EXPECT_EQ(decode_error(header + "==." + payload + ".s"), "Base64 error: Invalid padding");
  // Symbols 43 and 47 are + and /, which belong to standard base64; base64url has - and _ in their
  // place. Offsets count from zero within the segment, so the third character is offset 2.
  EXPECT_EQ(decode_error(header + "." + "ab+c" + ".s"), "Base64 error: Invalid symbol 43, offset 2.");
  EXPECT_EQ(decode_error(header + "." + "ab/c" + ".s"), "Base64 error: Invalid symbol 47, offset 2.");
  // Four characters carry three bytes, so five leave one over. Its 6 bits cannot fill a byte,
  // which makes the length itself the error.
  EXPECT_EQ(decode_error(header + "." + "abcde" + ".s"), "Base64 error: Invalid input length: 5");
  // "eyJ" + "B" leaves non-zero bits beyond the decoded bytes.
  EXPECT_EQ(decode_error(header + "." + "QB" + ".s"), "Base64 error: Invalid last symbol 66, offset 1.");
  // Empty and arbitrary signatures are never looked at.
  EXPECT_TRUE(decode_jwt_claims(header + "." + payload + ".").ok());
  EXPECT_TRUE(decode_jwt_claims(header + "." + payload + ".!!not base64!!").ok());
}

// Rows compare only the start of each message: enough to fix the kind of failure and the field,
// without tying the test to whatever the JSON reader adds after it.
TEST(JwtClaims, HeaderAndClaimShapes) {
  struct Case {
    std::string header, payload, prefix;
  };
  // exp has to be written as an integer and fit a signed 64-bit value. 1.7e9 is a whole number but
  // has floating-point form, and 9223372036854775808 is 2^63, one above the maximum, so it fails
  // as a bad value and not as a bad type.
  const std::vector<Case> failing = {
      {R"({"alg":"none"})", R"({"exp":1})", "JSON error: unknown variant `none`"},
      {R"({"typ":"JWT"})", R"({"exp":1})", "JSON error: missing field `alg`"},
      {R"(["HS256"])", R"({"exp":1})", "JSON error: invalid type"},
      {R"({"alg":"HS256"} x)", R"({"exp":1})", "JSON error: "},
      {R"({"alg":"HS256"})", R"({"sub":"x"})", "JSON error: missing field `exp`"},
      {R"({"alg":"HS256"})", R"({"exp":1.7e9})", "JSON error: invalid type: floating point"},
      {R"({"alg":"HS256"})", R"({"exp":"1700000000"})", "JSON error: invalid type"},
      {R"({"alg":"HS256"})", R"({"exp":null})", "JSON error: invalid type"},
      {R"({"alg":"HS256"})", R"({"exp":9223372036854775808})", "JSON error: invalid value"},
      {R"({"alg":"HS256"})", R"({"exp":1,"exp":2})", "JSON error: duplicate field `exp`"},
      {R"({"alg":"HS256"})", R"({"exp":1,"restriction":"TIMED_BAN","banDetails":{"isAutomated":null}})",
       "JSON error: invalid type: null"},
      // An ill-formed ban claim fails even where it would be dropped.
      {R"({"alg":"HS256"})", R"({"exp":1,"restriction":"TRUST_VENDOR_REJECTED","banDetails":{"reason":5}})",
       "JSON error: invalid type"},
  };
  for (const auto& c : failing) {
    // make_jwt takes the claims first and the header second, the reverse of the field order in
    // Case.
    auto error = decode_error(make_jwt(c.payload, c.header));
    EXPECT_TRUE(error.starts_with(c.prefix)) << c.header << " " << c.payload << " -> " << error;
  }
  // A bad header is reported even when the payload is bad too.
  EXPECT_TRUE(decode_error(make_jwt("{}", R"({"alg":"none"})")).starts_with("JSON error: unknown variant"));
  // Every listed algorithm is accepted; unknown claims are ignored.
  for (auto alg :
       {"HS256", "HS384", "HS512", "ES256", "ES384", "RS256", "RS384", "RS512", "PS256", "PS384", "PS512", "EdDSA"}) {
    // The extra kid in the header and sub and aud in the claims show that unknown members are
    // tolerated in both segments.
    auto claims = decode_jwt_claims(
        make_jwt(R"({"exp":1700000000,"sub":"u","aud":["a"]})", std::string(R"({"alg":")") + alg + R"(","kid":"k"})"));
    ASSERT_TRUE(claims.ok()) << alg;
    EXPECT_EQ(claims.value().exp, 1700000000);
  }
}

// The restriction name selects the kind by exact, case-sensitive match. A missing or null claim
// means no restriction, while a name that matches no kind is kept as Other with its text, so
// "timed_ban" does not become a ban. For AGE_RESTRICTED the region comes from restrictionReason,
// again by exact match, and a missing reason gives region Other.
TEST(JwtClaims, RestrictionMapping) {
  using R = std::optional<Restriction>;
  struct Case {
    std::string claims;
    R expected;
  };
  // The values stand in the order expiry, reason, sub-reason, automated, matching the expiryTime,
  // reason, subReason and isAutomated claims of the full ban row.
  const BanDetails details{1700000000, std::string("spam"), std::string("links"), true};
  const std::vector<Case> cases = {
      {R"({"exp":1})", std::nullopt},
      {R"({"exp":1,"restriction":null})", std::nullopt},
      {R"({"exp":1,"restriction":""})", Restriction{restriction::Other{""}}},
      {R"({"exp":1,"restriction":"timed_ban"})", Restriction{restriction::Other{"timed_ban"}}},
      {R"({"exp":1,"restriction":"TIMED_BAN","banDetails":null})", Restriction{restriction::TimedBan{}}},
      {R"({"exp":1,"restriction":"TIMED_BAN","banDetails":{"expiryTime":1700000000,"reason":"spam","subReason":"links","isAutomated":true}})",
       Restriction{restriction::TimedBan{details}}},
      {R"({"exp":1,"restriction":"AGE_RESTRICTED"})",
       Restriction{restriction::AgeVerification{VerificationRegion::Other, ""}}},
      {R"({"exp":1,"restriction":"AGE_RESTRICTED","restrictionReason":"UK_VERIFICATION_REQUIRED"})",
       Restriction{restriction::AgeVerification{VerificationRegion::Uk, "UK_VERIFICATION_REQUIRED"}}},
      {R"({"exp":1,"restriction":"AGE_RESTRICTED","restrictionReason":"US_VERIFICATION_REQUIRED"})",
       Restriction{restriction::AgeVerification{VerificationRegion::Us, "US_VERIFICATION_REQUIRED"}}},
      {R"({"exp":1,"restriction":"AGE_RESTRICTED","restrictionReason":"uk_verification_required"})",
       Restriction{restriction::AgeVerification{VerificationRegion::Other, "uk_verification_required"}}},
      {R"({"exp":1,"restriction":"TRUST_VENDOR_REJECTED","banDetails":{"reason":"x"},"restrictionReason":"r"})",
       Restriction{restriction::TrustVendorRejected{}}},
  };
  for (const auto& c : cases) {
    auto claims = decode_jwt_claims(make_jwt(c.claims));
    // The streamed text is evaluated only when the assertion fails, so claims.error() is not
    // called on a successful result.
    ASSERT_TRUE(claims.ok()) << c.claims << ": " << claims.error();
    EXPECT_EQ(restriction_from_claims(claims.value()), c.expected) << c.claims;
  }
}

// The session's expiry is taken from the token's exp claim, and the e-mail from the argument,
// since this answer carries none.
TEST(JwtClaims, SessionFromResponse) {
  auto built = session_from_response(SessionResponse{"p1", token_expiring(1700000000), "r1"}, "a@b.c");
  ASSERT_TRUE(built.ok());
  const auto& [s, outcome] = built.value();
  EXPECT_EQ(s.credentials, (Credentials{"a@b.c", std::string("p1"), "r1"}));
  ASSERT_TRUE(s.token);
  EXPECT_EQ(s.token->expires_at, 1700000000u);
  EXPECT_EQ(outcome, (SignInOutcome{"p1", std::nullopt}));

  // A negative expiry is already expired, never a far-future one.
  auto past = session_from_response(SessionResponse{"p1", make_jwt(R"({"exp":-5})"), "r1"}, "e");
  ASSERT_TRUE(past.ok());
  EXPECT_EQ(past.value().first.token->expires_at, 0u);

  // The answer has all its members; only the token is unreadable. The reader's own message,
  // InvalidToken for a text without dots, is kept behind the prefix.
  auto bad = session_from_response(SessionResponse{"p1", "abc", "r1"}, "e");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), auth_error("JWT decode failed: InvalidToken"));
}

TEST(JwtClaims, SessionAnswers) {
  const std::string token = token_expiring(1700000000);
  const std::string body = R"({"profileId":"p1","accessToken":")" + token + R"(","refreshToken":"r1"})";
  EXPECT_TRUE(parse_session_response(ServiceAnswer{201, body}).ok());
  // 199 and 300 are the neighbours of the 2xx range. Outside it the body is read as an API
  // problem, so the error must equal what parse_api_problem makes of the same status and text.
  for (std::uint16_t status : {199, 300}) {
    auto answer = parse_session_response(ServiceAnswer{status, R"({"code":"x","title":"T"})"});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), parse_api_problem(status, R"({"code":"x","title":"T"})"));
  }
  // A success status does not excuse a bad body: nothing at all, cut-off JSON, a missing member, a
  // duplicate, a wrong type and trailing text all end as Http errors. The vector type is spelled
  // out because the list mixes literals with a std::string, which a bare braced list could not
  // deduce.
  for (std::string bad :
       std::vector<std::string>{"", "{", R"({"profileId":"p1","accessToken":"a"})",
                                R"({"profileId":"p1","profileId":"p2","accessToken":"a","refreshToken":"r"})",
                                R"({"profileId":1,"accessToken":"a","refreshToken":"r"})", body + "x"}) {
    auto answer = parse_session_response(ServiceAnswer{200, bad});
    ASSERT_FALSE(answer.ok()) << bad;
    EXPECT_TRUE(answer.error().is<api_error::Http>()) << bad;
  }
  // The provider answer needs its e-mail even with the three session members.
  auto no_email = parse_provider_session_response(ServiceAnswer{200, body});
  ASSERT_FALSE(no_email.ok());
  EXPECT_TRUE(no_email.error().is<api_error::Http>());
  auto with_email = parse_provider_session_response(
      ServiceAnswer{200, R"({"email":"g@x.y","profileId":"p1","accessToken":")" + token + R"(","refreshToken":"r1"})"});
  ASSERT_TRUE(with_email.ok());
  // Here the e-mail comes out of the answer itself, not from the caller as in
  // session_from_response.
  EXPECT_EQ(with_email.value().first.credentials.email, "g@x.y");
}

}  // namespace
}  // namespace qarvo::api_client::session::testing
