#pragma once
// Small pieces the sign-in commands share with the session layer: their answer, the
// signed-in profile, the birthday text, and the checks of the external sign-in callback.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_client/client.hpp"
#include "api_client/records/restriction_payload.hpp"
#include "api_client/session/claims.hpp"
#include "codec/result.hpp"
#include "codec/schema.hpp"

namespace qarvo::api_client::session {

struct AuthResult {
  std::string profileId;
  std::optional<RestrictionPayload> restriction;
  bool operator==(const AuthResult&) const = default;
};

// The current session's payload wins over the outcome's own restriction: it adds what
// the token says beyond the restriction (agreement state, vendor reason).
AuthResult auth_result(const ApiClient& client, const SignInOutcome& outcome);
std::optional<std::string> current_profile_id(const ApiClient& client);

// The Api error {400, "validation_failed", "Invalid birthday"} of an out-of-range date.
ApiError invalid_birthday_error();
// Milliseconds since 1970 (local midnight as the UI gives it) as "YYYY-MM-DD".
codec::Result<std::string, ApiError> format_birthday(std::int64_t birthday_ms);
// Days since 1970-01-01 to a proleptic Gregorian date, in 64-bit arithmetic.
struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
};
CivilDate civil_from_days(std::int64_t days);
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

enum class CallbackProvider { Google, Apple };
struct CallbackValues {
  std::optional<std::string> code;
  std::optional<std::string> error;
  std::string provider;  // "google" or "apple"
  bool operator==(const CallbackValues&) const = default;
};
using QueryPair = std::pair<std::string, std::string>;
// Pairs arrive decoded; values are trimmed and kept when 1 to 200 bytes long.
std::optional<CallbackValues> parse_callback_query(CallbackProvider provider, const std::vector<QueryPair>& pairs);
std::string to_owned_string(const QueryPair& pair);
// An http(s) address of at most 500 bytes without control characters, else none.
std::optional<std::string> valid_done_url(std::optional<std::string> url);
// Unicode White_Space trimmed at both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace qarvo::api_client::session

namespace qarvo::codec {

// {"profileId":...,"restriction":...}, the restriction null when there is none.
template <>
struct Record<api_client::session::AuthResult> {
  using R = api_client::session::AuthResult;
  static constexpr std::string_view name = "AuthResult";
  static constexpr Absent absent = Absent::null;
  static constexpr auto fields = std::tuple{field("profileId", &R::profileId, Presence::required),
                                            field("restriction", &R::restriction, Presence::optional)};
};

}  // namespace qarvo::codec
