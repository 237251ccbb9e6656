/*
 * Parses version texts into their parts and orders them. The parser consumes the text from the
 * front, number by number, then splits off pre-release and build and checks their identifiers. The
 * comparison relies on that strictness: it orders numeric identifiers by length, which is right
 * only without leading zeros. On top of both sits the test whether a bundle's base is older than
 * the binary.
 */
#include "ui_updater/version.hpp"

#include <charconv>
#include <tuple>

namespace qarvo::ui_updater {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  // Empty text does not count as a number.
  return !s.empty();
}

// One numeric component at the front of `rest`, taken off it.
codec::Result<std::uint64_t> take_number(std::string_view& rest, std::string_view what) {
  std::size_t n = 0;
  while (n < rest.size() && is_digit(rest[n])) ++n;
  if (n == 0) {
    if (rest.empty())
      return codec::fail("unexpected end of input while parsing " + std::string(what) + " version number");
    return codec::fail("unexpected character '" + std::string(1, rest[0]) + "' while parsing " + std::string(what) +
                       " version number");
  }
  // "0" is fine, "01" is not.
  if (n > 1 && rest[0] == '0') return codec::fail("invalid leading zero in " + std::string(what) + " version number");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + n, value);
  // The range holds digits alone, so overflow is the one way this can fail.
  if (ec != std::errc() || end != rest.data() + n)
    return codec::fail("value of " + std::string(what) + " version number exceeds u64::MAX");
  rest.remove_prefix(n);
  return value;
}

// Walks the dot-separated identifiers. An empty one fails, so "rc." and "a..b" are refused. The
// zero rule applies to pre-releases only: "01" is valid as build metadata.
codec::Status<> check_identifiers(std::string_view s, std::string_view what, bool numeric_rule) {
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    auto ident = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (ident.empty()) return codec::fail("empty identifier segment in " + std::string(what));
    for (char c : ident)
      if (!is_ident_char(c))
        return codec::fail("unexpected character '" + std::string(1, c) + "' in " + std::string(what));
    if (numeric_rule && all_digits(ident) && ident.size() > 1 && ident[0] == '0')
      return codec::fail("invalid leading zero in " + std::string(what) + " identifier");
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return codec::Done{};
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    // With equal lengths, byte order is numeric order. Nothing is converted, so identifiers of any
    // length compare without overflow.
    return a.compare(b) <=> 0;
  }
  // A numeric identifier sorts below one with letters or hyphens: "1" comes before "alpha".
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  // true sorts above false, so the side with no pre-release is the greater one: 1.0.0-rc.1 comes
  // before 1.0.0.
  if (a.empty() || b.empty()) return a.empty() <=> b.empty();  // a release sorts above its pre-releases
  while (true) {
    auto da = a.find('.'), db = b.find('.');
    auto c = compare_identifier(a.substr(0, da), b.substr(0, db));
    if (c != 0) return c;
    bool ea = da == std::string_view::npos, eb = db == std::string_view::npos;
    // For "alpha" against "alpha.1", ea is true and eb false; false <=> true is less, so the
    // shorter one comes first.
    if (ea || eb) return eb <=> ea;  // more identifiers sort higher
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

}  // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  if (auto c = compare_pre(a.pre, b.pre); c != 0) return c;
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  // Build metadata goes by bytes, not numbers: "+10" comes before "+9".
  return a.build.compare(b.build) <=> 0;
}

codec::Result<Version> parse_version(std::string_view text) {
  if (text.empty()) return codec::fail("empty string, expected a semver version");
  std::string_view rest = text;
  Version v;
  auto major = take_number(rest, "major");
  if (!major) return codec::fail(major.error());
  if (rest.empty() || rest[0] != '.')
    return codec::fail(rest.empty()
                           ? "unexpected end of input while parsing minor version number"
                           : "unexpected character '" + std::string(1, rest[0]) + "' after major version number");
  rest.remove_prefix(1);
  auto minor = take_number(rest, "minor");
  if (!minor) return codec::fail(minor.error());
  if (rest.empty() || rest[0] != '.')
    return codec::fail(rest.empty()
                           ? "unexpected end of input while parsing patch version number"
                           : "unexpected character '" + std::string(1, rest[0]) + "' after minor version number");
  rest.remove_prefix(1);
  auto patch = take_number(rest, "patch");
  if (!patch) return codec::fail(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!rest.empty() && rest[0] == '-') {
    rest.remove_prefix(1);
    // The "+" is looked for before the identifiers are checked, because build metadata may hold
    // hyphens and dots too: "1.2.3-rc.1+b-7" splits into "rc.1" and "b-7".
    auto plus = rest.find('+');
    v.pre = std::string(rest.substr(0, plus));
    if (auto ok = check_identifiers(v.pre, "pre-release", true); !ok) return codec::fail(ok.error());
    rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus);
  }
  if (!rest.empty() && rest[0] == '+') {
    rest.remove_prefix(1);
    v.build = std::string(rest);
    if (auto ok = check_identifiers(v.build, "build metadata", false); !ok) return codec::fail(ok.error());
    rest = {};
  }
  if (!rest.empty())
    return codec::fail("unexpected character '" + std::string(1, rest[0]) + "' after patch version number");
  return v;
}

std::string_view ota_base_text(std::string_view bundle_version) {
  // The cut comes before parsing; otherwise "ota.2" would be read as a pre-release and sort
  // 1.5.0-ota.2 below 1.5.0.
  auto at = bundle_version.find("-ota.");
  return at == std::string_view::npos ? bundle_version : bundle_version.substr(0, at);
}

std::optional<Version> ota_base_version(std::string_view bundle_version) {
  auto parsed = parse_version(ota_base_text(bundle_version));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

bool superseded_by_binary(std::string_view bundle_version, const Version& binary) {
  auto base = ota_base_version(bundle_version);
  if (!base) return false;
  // With the bundle "1.5.0-ota.2", binary 1.5.0 gives false and 1.5.1 gives true. Pre-release and
  // build are left out, so a bundle for 1.5.0-rc.1 is not superseded by 1.5.0.
  return std::tie(base->major, base->minor, base->patch) < std::tie(binary.major, binary.minor, binary.patch);
}

}  // namespace qarvo::ui_updater
