/*
 * Decodes the JWT access token inside a session answer and turns its claims into the stored
 * session, the sign-in outcome and the restriction shown to the user. A token is split, its header
 * validated and its payload base64url-decoded in one shared path, after which two field tables
 * read the same payload: a full one that needs `exp`, and a narrower one for the application.
 * Status checks come before body parsing, and body parsing before token decoding, so a failure is
 * reported from the earliest stage that went wrong. Nothing here keeps state between calls; the
 * restriction is derived once, stored with the token, and looked up from there later.
 */
#include "api_client/session/claims.hpp"

#include <array>

#include "codec/json.hpp"
#include "codec/text.hpp"

namespace qarvo::api_client::session {

// The algorithm named by a JOSE header; only real signing algorithms are accepted.
struct JwtAlgorithm {
  std::string name;
};

// The whole header is read, but its values are dropped afterwards: token_payload only cares
// whether this record can be read at all. `alg` is the one member marked required.
struct JoseHeader {
  JwtAlgorithm alg;
  std::optional<std::string> typ;
  std::optional<std::string> cty;
  std::optional<std::string> kid;
  std::optional<std::string> jku;
  std::optional<std::string> x5u;
  std::optional<std::vector<std::string>> x5c;
  std::optional<std::string> x5t;
  std::optional<std::string> x5t_s256;
};

}  // namespace qarvo::api_client::session

namespace qarvo::codec {

namespace s = api_client::session;
constexpr auto req = Presence::required;
constexpr auto dflt = Presence::defaulted;

// The ban claim as the token carries it.
struct BanDetailsClaim {
  // The outer optional in ClaimsWire tells a missing ban claim from a present but empty one; these
  // inner optionals do the same for each detail.
  std::optional<std::int64_t> expiryTime;
  std::optional<std::string> reason;
  std::optional<std::string> subReason;
  bool isAutomated = false;
};

template <>
struct Record<BanDetailsClaim> {
  static constexpr std::string_view name = "BanDetails";
  static constexpr auto fields = std::tuple{
      field("expiryTime", &BanDetailsClaim::expiryTime, dflt), field("reason", &BanDetailsClaim::reason, dflt),
      field("subReason", &BanDetailsClaim::subReason, dflt), field("isAutomated", &BanDetailsClaim::isAutomated, dflt)};
};

// `exp` is the only required claim, so the 0 here is just a starting value and not a fallback for
// a token without expiry. decode_jwt_claims moves the members out into the public JwtClaims.
struct ClaimsWire {
  std::int64_t exp = 0;
  std::optional<std::string> restriction;
  std::optional<std::string> restrictionReason;
  std::optional<BanDetailsClaim> banDetails;
};

template <>
struct json::Codec<s::JwtAlgorithm> {
  // Matching is exact and case-sensitive, so "hs256" is refused like any unknown name. The order
  // of the array is also the order in which the error text lists the names.
  static constexpr std::array<std::string_view, 12> kNames = {"HS256", "HS384", "HS512", "ES256", "ES384", "RS256",
                                                              "RS384", "RS512", "PS256", "PS384", "PS512", "EdDSA"};
  static bool read(Reader& r, s::JwtAlgorithm& out) {
    if (!r.read_string(out.name)) return false;
    for (auto n : kNames)
      if (n == out.name) return true;
    // The list is built on the failure path only. For a header naming "none" the text begins:
    // unknown variant `none`, expected one of `HS256`, `HS384`.
    std::string expected;
    for (auto n : kNames) {
      if (!expected.empty()) expected += ", ";
      expected += "`" + std::string(n) + "`";
    }
    return r.fail_here("unknown variant `" + out.name + "`, expected one of " + expected);
  }
};

template <>
struct Record<s::JoseHeader> {
  static constexpr std::string_view name = "Header";
  static constexpr auto fields =
      std::tuple{field("alg", &s::JoseHeader::alg, req),           field("typ", &s::JoseHeader::typ, dflt),
                 field("cty", &s::JoseHeader::cty, dflt),          field("kid", &s::JoseHeader::kid, dflt),
                 field("jku", &s::JoseHeader::jku, dflt),          field("x5u", &s::JoseHeader::x5u, dflt),
                 field("x5c", &s::JoseHeader::x5c, dflt),          field("x5t", &s::JoseHeader::x5t, dflt),
                 field("x5t#S256", &s::JoseHeader::x5t_s256, dflt)};
};

template <>
struct Record<ClaimsWire> {
  // AppClaimsWire uses the same record name on purpose of its messages: read_object puts it into
  // the type error, so a payload that is not an object is described as "struct JwtClaims" by
  // either reading.
  static constexpr std::string_view name = "JwtClaims";
  static constexpr auto fields =
      std::tuple{field("exp", &ClaimsWire::exp, req), field("restriction", &ClaimsWire::restriction, dflt),
                 field("restrictionReason", &ClaimsWire::restrictionReason, dflt),
                 field("banDetails", &ClaimsWire::banDetails, dflt)};
};

// The ban claim as the application reads it: only the agreement flag.
struct BanAgreementClaim {
  std::optional<api_client::JwtBanDetails> value;
};

template <>
struct json::Codec<BanAgreementClaim> {
  // Takes part in the field table like any other codec, but hands the reader to the shared ban
  // decoder. The decoder's own failure value is not passed on; read_object reports the error held
  // by the reader.
  static bool read(Reader& r, BanAgreementClaim& out) {
    auto got = api_client::decode_ban_agreement_state(r);
    if (!got) return false;
    out.value = std::move(got).value();
    return true;
  }
};

// Leaves out `exp` and `restriction`, so a token that decode_jwt_claims rejects for its missing
// expiry can still be read through read_jwt_claims.
struct AppClaimsWire {
  std::optional<std::string> restrictionReason;
  BanAgreementClaim banDetails;
};

template <>
struct Record<AppClaimsWire> {
  static constexpr std::string_view name = "JwtClaims";
  static constexpr auto fields = std::tuple{field("restrictionReason", &AppClaimsWire::restrictionReason, dflt),
                                            field("banDetails", &AppClaimsWire::banDetails, dflt)};
};

template <>
struct Record<s::SessionResponse> {
  static constexpr std::string_view name = "SessionResponse";
  static constexpr auto fields = std::tuple{field("profileId", &s::SessionResponse::profileId, req),
                                            field("accessToken", &s::SessionResponse::accessToken, req),
                                            field("refreshToken", &s::SessionResponse::refreshToken, req)};
};

template <>
struct Record<s::GoogleSessionResponse> {
  static constexpr std::string_view name = "GoogleSessionResponse";
  static constexpr auto fields = std::tuple{field("email", &s::GoogleSessionResponse::email, req),
                                            field("profileId", &s::GoogleSessionResponse::profileId, req),
                                            field("accessToken", &s::GoogleSessionResponse::accessToken, req),
                                            field("refreshToken", &s::GoogleSessionResponse::refreshToken, req)};
};

}  // namespace qarvo::codec

namespace qarvo::api_client::session {

namespace {

// One JSON object of T, nothing before or after but white space.
template <class T>
codec::Result<T, codec::json::Error> read_object(std::string_view text) {
  codec::json::Reader r(text);
  T value{};
  // The first character is checked before the codec runs, so that an array, string or number gets
  // an error naming the expected record. finish() then rejects anything but white space after the
  // object.
  if (r.peek_ws() != '{') {
    r.fail_invalid_type("struct " + std::string(codec::Record<T>::name));
    return codec::Failure<codec::json::Error>{r.error()};
  }
  if (!codec::json::Codec<T>::read(r, value) || !r.finish()) return codec::Failure<codec::json::Error>{r.error()};
  return value;
}

struct Segments {
  std::string_view header;
  std::string_view payload;
};

// Splits from the right: for "h.p.s" the last dot cuts off "s", and the next one separates "h"
// from "p". Fewer than two dots give nullopt. With extra dots, as in "a.b.c.d", the header becomes
// "a.b" and the payload "c"; the decoder then refuses the header because a dot is not a base64url
// symbol. The returned views point into `token` and must not outlive it.
std::optional<Segments> split_token(std::string_view token) {
  auto last = token.rfind('.');
  if (last == std::string_view::npos) return std::nullopt;
  auto head_and_payload = token.substr(0, last);
  auto second = head_and_payload.rfind('.');
  if (second == std::string_view::npos) return std::nullopt;
  return Segments{head_and_payload.substr(0, second), head_and_payload.substr(second + 1)};
}

// Header checked first, then the payload decoded; the payload's JSON text on success.
codec::Result<std::string, std::string> token_payload(std::string_view token) {
  auto segments = split_token(token);
  if (!segments) return codec::fail(std::string("InvalidToken"));
  auto header = jwt_base64_decode(segments->header);
  if (!header) return codec::fail("Base64 error: " + header.error());
  // The payload is not touched until the header has passed, so a token with both parts broken
  // reports the header's error. The parsed header is then discarded.
  auto jose = read_object<JoseHeader>(header.value());
  if (!jose) return codec::fail("JSON error: " + jose.error().text());
  auto payload = jwt_base64_decode(segments->payload);
  if (!payload) return codec::fail("Base64 error: " + payload.error());
  return std::move(payload).value();
}

}  // namespace

codec::Result<std::string, std::string> jwt_base64_decode(std::string_view segment) {
  // Trailing "=" is padding, which this alphabet never carries.
  std::size_t end = segment.size();
  while (end > 0 && segment[end - 1] == '=') --end;
  // Symbols are checked before padding and length, which fixes the error that wins: "Q+==" reports
  // symbol 43 at offset 1, while "QQ==" passes this loop and fails as padding.
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(segment[i]);
    if (codec::text::base64url_digit(c) < 0)
      return codec::fail("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
  }
  if (end != segment.size()) return codec::fail(std::string("Invalid padding"));
  // Each symbol carries 6 bits, so a remainder of one symbol cannot fill a byte. Lengths with
  // remainder 2 or 3 are valid and yield one or two final bytes.
  if (segment.size() % 4 == 1) return codec::fail("Invalid input length: " + std::to_string(segment.size()));
  std::string out;
  out.reserve(segment.size() * 3 / 4);
  // `acc` collects 6 bits per symbol and gives up a byte whenever 8 or more are waiting; `bits`
  // counts those not yet written. At most 12 bits are pending at a time, so older bits shifted out
  // of the 32-bit value have already been written and their loss does no harm.
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : segment) {
    acc = (acc << 6) | static_cast<std::uint32_t>(codec::text::base64url_digit(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Leftover bits must be zero, so each byte string has exactly one accepted spelling. "QQ" gives
  // 12 bits, 01000001 0000, and decodes to "A"; "QR" leaves 0001 behind and fails as symbol 82 at
  // offset 1. `bits` above zero also guarantees that the segment is not empty when back() is
  // called.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    const auto last = static_cast<unsigned char>(segment.back());
    return codec::fail("Invalid last symbol " + std::to_string(last) + ", offset " +
                       std::to_string(segment.size() - 1) + ".");
  }
  return out;
}

codec::Result<JwtClaims, std::string> decode_jwt_claims(std::string_view token) {
  auto payload = token_payload(token);
  if (!payload) return codec::fail(payload.take_error());
  auto wire = read_object<codec::ClaimsWire>(payload.value());
  if (!wire) return codec::fail("JSON error: " + wire.error().text());
  auto& w = wire.value();
  JwtClaims claims{w.exp, std::move(w.restriction), std::move(w.restrictionReason), std::nullopt};
  // Copied member by member because the wire type and the public BanDetails are separate types.
  // Without the claim, `banDetails` stays empty, and restriction_from_claims supplies a default
  // for a timed ban.
  if (w.banDetails)
    claims.banDetails = BanDetails{w.banDetails->expiryTime, std::move(w.banDetails->reason),
                                   std::move(w.banDetails->subReason), w.banDetails->isAutomated};
  return claims;
}

// The `restriction` claim alone decides whether there is a restriction; ban details or a reason
// without it are ignored. A kind that is not recognised is kept by name in Other, so an account is
// not treated as unrestricted merely because the client does not know the kind.
std::optional<Restriction> restriction_from_claims(const JwtClaims& claims) {
  if (!claims.restriction) return std::nullopt;
  const std::string& kind = *claims.restriction;
  if (kind == "TIMED_BAN") return Restriction{restriction::TimedBan{claims.banDetails.value_or(BanDetails{})}};
  if (kind == "AGE_RESTRICTED") {
    // Starts from the fallback: region Other and an empty reason. An unrecognised reason keeps its
    // text but leaves the region at Other.
    restriction::AgeVerification age{VerificationRegion::Other, ""};
    if (claims.restrictionReason) {
      const auto& reason = *claims.restrictionReason;
      age.reason = reason;
      if (reason == "UK_VERIFICATION_REQUIRED") age.region = VerificationRegion::Uk;
      else if (reason == "BR_VERIFICATION_REQUIRED") age.region = VerificationRegion::Br;
      else if (reason == "AU_VERIFICATION_REQUIRED") age.region = VerificationRegion::Au;
      else if (reason == "US_VERIFICATION_REQUIRED") age.region = VerificationRegion::Us;
    }
    return Restriction{std::move(age)};
  }
  if (kind == "TRUST_VENDOR_REJECTED") return Restriction{restriction::TrustVendorRejected{}};
  return Restriction{restriction::Other{kind}};
}

// Builds the session and the outcome from one answer; a token that cannot be decoded fails the
// whole sign-in. `exp` is stored without being compared with the clock, so an already expired
// token still produces a session, which session_needs_refresh will then report as due.
codec::Result<SessionAndOutcome, ApiError> session_from_response(SessionResponse response, std::string_view email) {
  auto claims = decode_jwt_claims(response.accessToken);
  if (!claims) return codec::fail(auth_error("JWT decode failed: " + claims.error()));
  auto restriction = restriction_from_claims(claims.value());
  Session session;
  session.credentials.email = std::string(email);
  // Copied, because the outcome below takes the original by move. The restriction is likewise
  // copied into the token first and moved into the outcome last; swapping those steps would store
  // a moved-from value.
  session.credentials.profile_id = response.profileId;
  session.credentials.auth_token = std::move(response.refreshToken);
  // A negative expiry is already past; it must not wrap into a far-future one.
  const std::int64_t exp = claims.value().exp;
  session.token =
      StoredToken{std::move(response.accessToken), exp < 0 ? 0u : static_cast<std::uint64_t>(exp), restriction};
  SignInOutcome outcome{std::move(response.profileId), std::move(restriction)};
  return SessionAndOutcome{std::move(session), std::move(outcome)};
}

codec::Result<SessionResponse, codec::json::Error> read_session_response(std::string_view body) {
  return codec::json::read<SessionResponse>(body);
}

codec::Result<GoogleSessionResponse, codec::json::Error> read_google_session_response(std::string_view body) {
  return codec::json::read<GoogleSessionResponse>(body);
}

// Stops at the raw record: the access token is not decoded here, unlike in
// parse_provider_session_response. A 2xx answer with an unreadable body becomes an Http error.
codec::Result<SessionResponse, ApiError> parse_session_response(ServiceAnswer answer) {
  if (answer.status < 200 || answer.status > 299) return codec::fail(parse_api_problem(answer.status, answer.body));
  auto record = read_session_response(answer.body);
  if (!record) return codec::fail(http_error(record.error().text()));
  return std::move(record).value();
}

codec::Result<SessionAndOutcome, ApiError> parse_provider_session_response(ServiceAnswer answer) {
  if (answer.status < 200 || answer.status > 299) return codec::fail(parse_api_problem(answer.status, answer.body));
  auto record = read_google_session_response(answer.body);
  if (!record) return codec::fail(http_error(record.error().text()));
  auto& r = record.value();
  // `r.email` is passed as a view and is the one member not moved; `record` outlives the call, so
  // the view stays valid until the session has copied it.
  return session_from_response(
      SessionResponse{std::move(r.profileId), std::move(r.accessToken), std::move(r.refreshToken)}, r.email);
}

codec::Result<AppJwtClaims, std::string> read_jwt_claims(std::string_view token) {
  auto payload = token_payload(token);
  if (!payload) return codec::fail("JWT decode failed: " + payload.error());
  auto claims = read_object<codec::AppClaimsWire>(payload.value());
  if (!claims) return codec::fail("JWT decode failed: JSON error: " + claims.error().text());
  return AppJwtClaims{std::move(claims.value().restrictionReason), std::move(claims.value().banDetails.value)};
}

RestrictionPayload restriction_payload(const Restriction& r) {
  return restriction_payload_from(r, std::nullopt, std::nullopt);
}

std::optional<Restriction> session_restriction(const std::optional<Session>& session) {
  if (!session || !session->token || !session->token->restriction) return std::nullopt;
  return *session->token->restriction;
}

// The stored restriction decides whether there is a payload; the token is decoded again only for
// the two kinds that need details the session does not hold.
std::optional<RestrictionPayload> restriction_payload_of(const std::optional<Session>& session) {
  auto restriction = session_restriction(session);
  if (!restriction) return std::nullopt;
  const bool timed_ban = std::holds_alternative<restriction::TimedBan>(*restriction);
  const bool vendor = std::holds_alternative<restriction::TrustVendorRejected>(*restriction);
  if (!timed_ban && !vendor) return restriction_payload(*restriction);
  std::optional<bool> agreement;
  std::optional<std::string> reason;
  // The token is known to be present, since session_restriction returned a value. A decoding
  // failure is tolerated: the payload is still built, with agreement and reason left empty.
  auto claims = read_jwt_claims(session->token->session_id);
  if (claims) {
    if (claims.value().banDetails) agreement = claims.value().banDetails->isAgreementCompleted;
    reason = claims.value().restrictionReason;
  }
  return restriction_payload_from(*restriction, agreement, std::move(reason));
}

}  // namespace qarvo::api_client::session
