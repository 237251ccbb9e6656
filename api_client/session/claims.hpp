#pragma once
// The session answers of the service and the access token's claims.
//
// The access token is a JWT that the client reads without checking its signature: only
// its expiry and the account restriction matter here, and the token came from the
// service over TLS. The header must still name a real signing algorithm ("none" is
// refused) and both segments must be strict base64url JSON objects.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api_client/errors.hpp"
#include "api_client/records/restriction_payload.hpp"
#include "api_client/records/session_records.hpp"
#include "codec/result.hpp"

namespace qarvo::api_client::session {

// The in-memory session has exactly the stored session's content.
using Session = StoredSession;
inline Session clone_session(const Session& s) { return s; }
inline Restriction clone_restriction(const Restriction& r) { return r; }

struct SessionResponse {
  std::string profileId;
  std::string accessToken;
  std::string refreshToken;
};

struct GoogleSessionResponse {
  std::string email;
  std::string profileId;
  std::string accessToken;
  std::string refreshToken;
};

// What a sign-in, registration or refresh produced, for the command's answer.
struct SignInOutcome {
  std::string profile_id;
  std::optional<Restriction> restriction;
  bool operator==(const SignInOutcome&) const = default;
};

// The claims the client library reads from the access token.
struct JwtClaims {
  std::int64_t exp = 0;
  std::optional<std::string> restriction;
  std::optional<std::string> restrictionReason;
  std::optional<BanDetails> banDetails;
};

// Strict base64url without "=": the decoder's own description on failure
// ("Invalid symbol 43, offset 2.", "Invalid input length: 5", ...).
codec::Result<std::string, std::string> jwt_base64_decode(std::string_view segment);

// The token's claims; the failure is the decoder's description ("InvalidToken",
// "Base64 error: ...", "JSON error: ...").
codec::Result<JwtClaims, std::string> decode_jwt_claims(std::string_view token);

// Maps the restriction claims; `banDetails` counts only for timed bans and
// `restrictionReason` only for age verification.
std::optional<Restriction> restriction_from_claims(const JwtClaims& claims);

using SessionAndOutcome = std::pair<Session, SignInOutcome>;
// Auth "JWT decode failed: {}" when the token cannot be read.
codec::Result<SessionAndOutcome, ApiError> session_from_response(SessionResponse response, std::string_view email);

// The JSON readers of the two answers (strict: one object, no repeated member).
codec::Result<SessionResponse, codec::json::Error> read_session_response(std::string_view body);
codec::Result<GoogleSessionResponse, codec::json::Error> read_google_session_response(std::string_view body);

// 2xx: the answer's record (Http with the reader's message on failure); otherwise the
// service's problem.
codec::Result<SessionResponse, ApiError> parse_session_response(ServiceAnswer answer);
codec::Result<SessionAndOutcome, ApiError> parse_provider_session_response(ServiceAnswer answer);

// ---- what the application shows of a restriction

// The application's narrower reading of the same token: no expiry needed.
struct AppJwtClaims {
  std::optional<std::string> restrictionReason;
  std::optional<JwtBanDetails> banDetails;
};
// The failure is the Auth text "JWT decode failed: {}".
codec::Result<AppJwtClaims, std::string> read_jwt_claims(std::string_view token);

RestrictionPayload restriction_payload(const Restriction& restriction);
// None when signed out, without access token or without restriction. A timed ban gets
// the agreement state and a trust-vendor rejection its reason from the token.
std::optional<RestrictionPayload> restriction_payload_of(const std::optional<Session>& session);
// The restriction of the session's access token, if any.
std::optional<Restriction> session_restriction(const std::optional<Session>& session);

}  // namespace qarvo::api_client::session
