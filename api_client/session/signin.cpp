/*
 * Supplies the sign-in flow with its answer, the current profile id, birthday text and checks on
 * callback input. Birthdays pass from milliseconds through floor division to a day number and then
 * to a calendar date. Callback values and addresses are read as UTF-8 code points by one shared
 * decoder, so trimming and the control character check work on characters and not on bytes. Apart
 * from the two functions that read a client's published session, everything here depends on its
 * arguments alone.
 */
#include "api_client/session/signin.hpp"

#include <cstdio>
#include <limits>

#include "api_client/session/session_state.hpp"

namespace qarvo::api_client::session {

namespace {

// Rounds toward negative infinity where C++ division rounds toward zero, which dates before 1970
// need: second -1 divided by 86400 gives day -1, not 0. `b` must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Code point starting at `i` (advancing it); invalid bytes count as themselves.
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // Gives the six payload bits of the byte `k` places on, or -1 when the text ends first or the
  // byte is not a continuation byte.
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0 && cont(1) >= 0) {
    std::uint32_t cp = ((b0 & 0x1Fu) << 6) | static_cast<std::uint32_t>(cont(1));
    i += 2;
    return cp;
  }
  if ((b0 & 0xF0) == 0xE0 && cont(1) >= 0 && cont(2) >= 0) {
    std::uint32_t cp =
        ((b0 & 0x0Fu) << 12) | (static_cast<std::uint32_t>(cont(1)) << 6) | static_cast<std::uint32_t>(cont(2));
    i += 3;
    return cp;
  }
  if ((b0 & 0xF8) == 0xF0 && cont(1) >= 0 && cont(2) >= 0 && cont(3) >= 0) {
    std::uint32_t cp = ((b0 & 0x07u) << 18) | (static_cast<std::uint32_t>(cont(1)) << 12) |
                       (static_cast<std::uint32_t>(cont(2)) << 6) | static_cast<std::uint32_t>(cont(3));
    i += 4;
    return cp;
  }
  // A malformed sequence uses up one byte and yields U+FFFD, so the scanning loops always move
  // forward.
  ++i;
  return 0xFFFD;
}

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

AuthResult auth_result(const ApiClient& client, const SignInOutcome& outcome) {
  std::optional<RestrictionPayload> fallback;
  if (outcome.restriction) fallback = restriction_payload(*outcome.restriction);
  std::optional<Session> current;
  if (auto state = session_state(client)) current = state->current_session();
  // Read from the session as published now; the outcome's own restriction serves only when this
  // gives none.
  auto live = restriction_payload_of(current);
  return AuthResult{outcome.profile_id, live ? std::move(live) : std::move(fallback)};
}

std::optional<std::string> current_profile_id(const ApiClient& client) {
  auto state = session_state(client);
  if (!state) return std::nullopt;
  auto current = state->current_session();
  if (!current) return std::nullopt;
  return current->credentials.profile_id;
}

ApiError invalid_birthday_error() { return ApiError{api_error::Api{"validation_failed", "Invalid birthday", 400}}; }

CivilDate civil_from_days(std::int64_t z) {
  // Howard Hinnant's days-to-civil, with 64-bit eras and floor division.
  z += 719468;
  // The shift above counts days from 0000-03-01, so years start in March and a leap day comes
  // last. Day 0 becomes 719468: era 4, day 135080 of the era, year 369 of it, day 306 of that
  // year. This gives month index 10, January 1, and the year moves from 1969 to 1970.
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{y + (m <= 2 ? 1 : 0), m, d};
}

// The inverse of civil_from_days, with the same March-based years. For 2000-03-01 the era is 5 and
// the day of the era 0, so the result is 730485 - 719468 = 11017. Month and day are not checked.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = m > 2 ? m - 3 : m + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

codec::Result<std::string, ApiError> format_birthday(std::int64_t birthday_ms) {
  constexpr std::int64_t kHalfDay = 43'200'000;
  if (birthday_ms > std::numeric_limits<std::int64_t>::max() - kHalfDay) return codec::fail(invalid_birthday_error());
  // Half a day is added so that a local midnight east of Greenwich keeps its date. Midnight of
  // 1970-01-01 at UTC+2 is -7,200,000 ms; adding 43,200,000 gives 36,000 seconds, which is day 0.
  const std::int64_t days = floor_div(floor_div(birthday_ms + kHalfDay, 1000), 86400);
  // Far outside the calendar either way; keeps the date arithmetic clear of overflow.
  constexpr std::int64_t kDayLimit = 100'000'000;
  if (days > kDayLimit || days < -kDayLimit) return codec::fail(invalid_birthday_error());
  const CivilDate date = civil_from_days(days);
  if (date.year < -262143 || date.year > 262142) return codec::fail(invalid_birthday_error());
  char buf[48];
  if (date.year >= 0 && date.year <= 9999)
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(date.year), date.month, date.day);
  else std::snprintf(buf, sizeof buf, "%+05lld-%02u-%02u", static_cast<long long>(date.year), date.month, date.day);
  return std::string(buf);
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t i = start;
    if (!is_white_space(next_code_point(text, i))) break;
    start = i;
  }
  std::string_view rest = text.substr(start);
  // From the end: find the last code point that is not white space.
  std::size_t keep = 0;
  std::size_t i = 0;
  while (i < rest.size()) {
    const std::uint32_t cp = next_code_point(rest, i);
    // `i` is already past the code point, so `keep` is the length up to and including it. Text of
    // white space alone leaves 0 and gives an empty view.
    if (!is_white_space(cp)) keep = i;
  }
  return rest.substr(0, keep);
}

std::optional<CallbackValues> parse_callback_query(CallbackProvider provider, const std::vector<QueryPair>& pairs) {
  std::optional<std::string> code, error;
  for (const auto& [key, value] : pairs) {
    const auto trimmed = trim_unicode_space(value);
    // The limit counts bytes after trimming. A skipped value does not erase an earlier one, while
    // among accepted duplicates the last wins.
    if (trimmed.empty() || trimmed.size() > 200) continue;
    if (key == "code") code = std::string(trimmed);
    else if (key == "error") error = std::string(trimmed);
  }
  if (!code && !error) return std::nullopt;
  return CallbackValues{std::move(code), std::move(error), provider == CallbackProvider::Google ? "google" : "apple"};
}

std::string to_owned_string(const QueryPair& pair) { return pair.second; }

std::optional<std::string> valid_done_url(std::optional<std::string> url) {
  if (!url) return std::nullopt;
  const std::string_view s = *url;
  if (!(s.starts_with("https://") || s.starts_with("http://"))) return std::nullopt;
  if (s.size() > 500) return std::nullopt;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint32_t cp = next_code_point(s, i);
    // Decoding first matters here: U+0085 is a control character but arrives as the two bytes C2
    // 85, and a byte test for 80 to 9F would also refuse ordinary letters.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return std::nullopt;
  }
  return url;
}

}  // namespace qarvo::api_client::session
