/*
 * Turns a free-form language tag into an underscore form and an Accept-Language form, then applies
 * both. The text is trimmed, cut into pieces at "-" and "_", and each piece is recognised by its
 * length and character class alone, with no list of known codes. set_api_locale records the result
 * in the state first and then updates the current client, if there is one.
 */
#include "src/features/app_info/locale.hpp"

#include "src/core/api_error_map.hpp"

#include <string>
#include <vector>

namespace qarvo::app::app_info {

namespace {

// These tests cover ASCII only and do not depend on the C locale, so a byte of a multi-byte
// character is neither letter nor digit.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

// Length of the Unicode white space character at the start (or end) of `s`, 0 if none.
std::size_t space_at_start(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = s[0];
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  // UTF-8 encodings of two or three bytes. No encoding is the start of another, so the order of
  // the table does not matter.
  static constexpr std::string_view multi[] = {
      "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83",
      "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a",
      "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (auto m : multi)
    if (s.starts_with(m)) return m.size();
  return 0;
}
// Tries the last one, two and three bytes and accepts a tail only if it is exactly one space
// character. For "en" followed by C2 A0, the single byte A0 matches nothing and the two-byte tail
// gives 2.
std::size_t space_at_end(std::string_view s) {
  if (s.empty()) return 0;
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    auto tail = s.substr(s.size() - n);
    if (space_at_start(tail) == n) return n;
  }
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (auto n = space_at_start(s)) s.remove_prefix(n);
  while (auto n = space_at_end(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

// For " zh_hant-tw " the pieces are "zh", "hant" and "tw", giving the locale "zh_TW" and the
// accept language "zh-Hant-TW". The script appears only in the second form.
std::optional<ApiLocale> normalize_api_locale(std::string_view raw) {
  auto text = trim_unicode(raw);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The index runs one past the last byte so that the final piece is closed too. Empty pieces are
  // skipped, so "en--US" reads like "en-US".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-' || text[i] == '_') {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (pieces.empty()) return std::nullopt;
  auto first = pieces.front();
  // The language must come first and have two or three letters; "english" is refused as a whole.
  if (first.size() < 2 || first.size() > 3 || !all_of(first, is_alpha)) return std::nullopt;
  std::string language;
  for (char c : first) language.push_back(lower(c));

  std::optional<std::string> region;
  std::optional<std::string> script;
  // Region and script may come in either order, and the first match of each wins: "en-US-GB" keeps
  // US. A region may also be three digits, as in "es-419". Pieces that fit neither are ignored.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    auto p = pieces[i];
    if (!region && p.size() == 2 && all_of(p, is_alpha)) {
      region = std::string{upper(p[0]), upper(p[1])};
    } else if (!region && p.size() == 3 && all_of(p, is_digit)) {
      region = std::string(p);
    }
    if (!script && p.size() == 4 && all_of(p, is_alpha)) {
      script = std::string{upper(p[0]), lower(p[1]), lower(p[2]), lower(p[3])};
    }
  }
  ApiLocale out;
  out.locale = region ? language + "_" + *region : language;
  out.accept_language = language;
  if (script) out.accept_language += "-" + *script;
  if (region) out.accept_language += "-" + *region;
  return out;
}

rt::Task<codec::Result<nlohmann::json, AppError>> set_api_locale(std::string locale, AppState& state) {
  auto normalized = normalize_api_locale(locale);
  if (!normalized) co_return nlohmann::json(nullptr);
  // Stored before the client is looked up, so the choice is kept when no client exists and also
  // when the update below fails.
  state.set_api_locale(*normalized);
  auto client = state.current_api_client();
  if (!client) co_return nlohmann::json(nullptr);
  auto update = api_client::set_client_locale(*client, normalized->locale, normalized->accept_language);
  auto done = co_await std::move(update);
  if (!done) co_return codec::fail(app_error_of(done.error()));
  co_return nlohmann::json(nullptr);
}

}  // namespace qarvo::app::app_info
