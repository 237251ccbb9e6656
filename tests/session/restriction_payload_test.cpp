// The restriction as the UI receives it: exact JSON per kind, and what a live session's
// token adds (ban agreement, vendor reason).

#include "api_client/session/claims.hpp"
#include "tests/session/session_test_util.hpp"

#include <gtest/gtest.h>

namespace qarvo::api_client::session::testing {
namespace {

// Compares two ways of describing a restriction. restriction_payload works from the Restriction
// value alone, while restriction_payload_of takes a whole session and adds what only the token's
// claims can tell. The payload is serialised before comparison, so key order and explicit nulls
// are checked along with the values. The last test turns to read_jwt_claims, which accepts claims
// that decode_jwt_claims refuses.
std::string json_of(const RestrictionPayload& p) { return codec::json::write(p); }

// Derives the stored restriction from the session's own token, so the two agree. The token must be
// one that decode_jwt_claims accepts, which includes having an exp; the EXPECT does not stop the
// function before claims.value() is read. The session's expiry is a fixed number and does not
// follow the token.
Session session_holding(std::string token) {
  auto claims = decode_jwt_claims(token);
  EXPECT_TRUE(claims.ok());
  Session s = session_with(token, 1700000000);
  s.token->restriction = restriction_from_claims(claims.value());
  return s;
}

TEST(RestrictionPayload, ExactJsonPerKind) {
  struct Case {
    Restriction restriction;
    std::string json;
  };
  // Each row expects the same seven keys in the same order, with null where the kind has nothing
  // to say. A missing ban reason is null, whereas an age check without a reason keeps its empty
  // text. For an unknown kind the raw name travels in reason.
  const std::vector<Case> cases = {
      {restriction::AgeVerification{VerificationRegion::Us, "US_VERIFICATION_REQUIRED"},
       R"({"kind":"ageVerification","region":"us","reason":"US_VERIFICATION_REQUIRED","expiresAt":null,"subReason":null,"automated":null,"agreementCompleted":null})"},
      {restriction::AgeVerification{VerificationRegion::Other, ""},
       R"({"kind":"ageVerification","region":"other","reason":"","expiresAt":null,"subReason":null,"automated":null,"agreementCompleted":null})"},
      {restriction::TimedBan{BanDetails{1700000000, std::nullopt, std::string("links"), false}},
       R"({"kind":"timedBan","region":null,"reason":null,"expiresAt":1700000000,"subReason":"links","automated":false,"agreementCompleted":null})"},
      {restriction::TrustVendorRejected{},
       R"({"kind":"trustVendorRejected","region":null,"reason":null,"expiresAt":null,"subReason":null,"automated":null,"agreementCompleted":null})"},
      {restriction::Other{"NEW_KIND"},
       R"({"kind":"other","region":null,"reason":"NEW_KIND","expiresAt":null,"subReason":null,"automated":null,"agreementCompleted":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_of(restriction_payload(c.restriction)), c.json);
}

TEST(RestrictionPayload, LiveSessionCompletesFromToken) {
  // Three separate ways to have no payload: no session, a session without a token, and a token
  // that carries no restriction.
  EXPECT_EQ(restriction_payload_of(std::nullopt), std::nullopt);
  Session no_token = session_with("t", 1);
  no_token.token.reset();
  EXPECT_EQ(restriction_payload_of(no_token), std::nullopt);
  EXPECT_EQ(restriction_payload_of(session_with(token_expiring(1), 1)), std::nullopt);

  // The ban details name only the agreement. Missing expiry and reasons stay null, but a missing
  // isAutomated comes out as false, since the details object itself was present.
  auto agreed = restriction_payload_of(
      session_holding(make_jwt(R"({"exp":1,"restriction":"TIMED_BAN","banDetails":{"isAgreementCompleted":true}})")));
  ASSERT_TRUE(agreed);
  EXPECT_EQ(
      json_of(*agreed),
      R"({"kind":"timedBan","region":null,"reason":null,"expiresAt":null,"subReason":null,"automated":false,"agreementCompleted":true})");
  // The restriction alone knows nothing of the agreement.
  auto alone =
      restriction_payload(*session_holding(make_jwt(R"({"exp":1,"restriction":"TIMED_BAN"})")).token->restriction);
  EXPECT_EQ(alone.agreementCompleted, std::nullopt);

  // Mapping claims to a vendor rejection drops restrictionReason, so "id check" can only have come
  // from reading the token again.
  auto vendor = restriction_payload_of(
      session_holding(make_jwt(R"({"exp":1,"restriction":"TRUST_VENDOR_REJECTED","restrictionReason":"id check"})")));
  ASSERT_TRUE(vendor);
  EXPECT_EQ(vendor->reason, "id check");
  auto vendor_plain =
      restriction_payload_of(session_holding(make_jwt(R"({"exp":1,"restriction":"TRUST_VENDOR_REJECTED"})")));
  // Without the claim the reason is null and not an empty text.
  EXPECT_EQ(vendor_plain->reason, std::nullopt);

  // An unreadable token leaves the completed field null and reports nothing.
  Session broken = session_with("not-a-token", 1);
  // Set by hand because session_holding could not decode this token. The kind comes from the
  // stored restriction, so the payload survives and only the token's contribution is lost.
  broken.token->restriction = restriction::TrustVendorRejected{};
  auto fallback = restriction_payload_of(broken);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->kind, "trustVendorRejected");
  EXPECT_EQ(fallback->reason, std::nullopt);
}

TEST(RestrictionPayload, ApplicationClaimsReader) {
  // No expiry needed here, unlike the client library's reader.
  auto claims = read_jwt_claims(make_jwt(R"({"restrictionReason":"r","banDetails":{"isAgreementCompleted":false}})"));
  ASSERT_TRUE(claims.ok()) << claims.error();
  EXPECT_EQ(claims.value().restrictionReason, "r");
  ASSERT_TRUE(claims.value().banDetails);
  EXPECT_EQ(claims.value().banDetails->isAgreementCompleted, false);
  // The same sort of claims fails in decode_jwt_claims for want of an exp.
  EXPECT_FALSE(decode_jwt_claims(make_jwt(R"({"restrictionReason":"r"})")).ok());

  auto bad = read_jwt_claims("a.b");
  ASSERT_FALSE(bad.ok());
  // This reader puts its own prefix before the message; what follows is the text decode_jwt_claims
  // gives for the same fault.
  EXPECT_EQ(bad.error(), "JWT decode failed: InvalidToken");
  auto dup = read_jwt_claims(make_jwt(R"({"restrictionReason":"a","restrictionReason":"b"})"));
  ASSERT_FALSE(dup.ok());
  EXPECT_TRUE(dup.error().starts_with("JWT decode failed: JSON error: duplicate field")) << dup.error();
  // Being lenient about exp does not extend to the header: an unlisted algorithm is still refused.
  auto none_alg = read_jwt_claims(make_jwt("{}", R"({"alg":"none"})"));
  ASSERT_FALSE(none_alg.ok());
  EXPECT_TRUE(none_alg.error().starts_with("JWT decode failed: JSON error: unknown variant")) << none_alg.error();
}

}  // namespace
}  // namespace qarvo::api_client::session::testing
