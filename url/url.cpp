/*
 * Splits an absolute address into scheme, credentials, host, port, path, query and fragment by the
 * rules browsers follow, and joins the parts into text again. parse cleans the input and reads the
 * scheme, which decides the rest: "file" has its own routine, other special schemes always have a
 * host, and the remaining ones may have a host, a plain path or an opaque path. Each part is
 * percent-encoded as it is stored, and href joins the stored parts without encoding them again.
 * Code that changes a part in between must therefore encode it itself.
 */
#include "url/url.hpp"

#include "codec/text.hpp"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <limits>
#include <vector>

namespace qarvo::url {

std::string_view reason(ParseError error) {
  switch (error) {
    case ParseError::empty_host: return "empty host";
    case ParseError::idna: return "invalid international domain name";
    case ParseError::invalid_port: return "invalid port number";
    case ParseError::invalid_ipv4_address: return "invalid IPv4 address";
    case ParseError::invalid_ipv6_address: return "invalid IPv6 address";
    case ParseError::invalid_domain_character: return "invalid domain character";
    case ParseError::relative_url_without_base: return "relative URL without a base";
    case ParseError::relative_url_with_cannot_be_a_base_base: return "relative URL with a cannot-be-a-base base";
    case ParseError::set_host_on_cannot_be_a_base_url: return "a cannot-be-a-base URL doesn\u2019t have a host to set";
    case ParseError::overflow: return "URLs more than 4 GB are not supported";
  }
  return "invalid URL";
}

namespace {

using Failure = codec::Failure<ParseError>;
using codec::text::ascii_lower;
using codec::text::hex_digit_value;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return hex_digit_value(c) >= 0; }

// This table does double duty: parse_authority drops a port equal to the default, and is_special
// treats each scheme listed here as special. "file" has no port, so is_special names it
// separately.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}
bool is_special(std::string_view scheme) { return scheme == "file" || default_port(scheme).has_value(); }

// The percent-encode sets of the standard, as predicates over one byte.
enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  // Control characters, DEL and all bytes beyond ASCII are encoded in every set. "%" is in none of
  // them, so an escape already present, such as "%20", passes through without being encoded twice.
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case EncodeSet::c0: return false;
    case EncodeSet::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    // Differs from the plain query set only by the apostrophe.
    case EncodeSet::special_query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return in_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

// Appends to `out` and works byte by byte, so "é" in UTF-8 (C3 A9) becomes "%C3%A9".
void percent_encode(std::string& out, std::string_view in, EncodeSet set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
}

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}
// Applied to hosts of special schemes after decoding, where a remaining "%" is no longer accepted
// as the start of an escape.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1f || c == '%' || c == 0x7f; }

// ---- IPv4 ----

// One dotted part: decimal, "0x" hexadecimal or "0" octal. None when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // "0x1F" gives 31, "010" gives 8, and "08" gives none because 8 is not an octal digit. A single
  // "0" stays decimal.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  // "0x" with nothing after it counts as zero.
  if (part.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : part) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_digit_value(c);
    else if (is_digit(c) && c - '0' < radix) d = c - '0';
    else return std::nullopt;
    n = n * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (n > (std::uint64_t{1} << 40)) n = std::uint64_t{1} << 40;  // large enough to fail, small enough not to wrap
  }
  return n;
}

// Decides whether a host must be an IPv4 address. Only the last part matters: "1.2.3.example" is a
// name, while "example.5" is held to be an address and then fails in parse_ipv4.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  // One trailing dot is allowed, so "1.2.3.4." is judged by its "4".
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  auto last = parts.back();
  // Digits are tested apart from ipv4_number because "09" is no valid octal number, yet must still
  // count as numeric, so that the host is refused rather than taken for a name.
  bool digits = !last.empty();
  for (char c : last) digits = digits && is_digit(c);
  return digits || ipv4_number(last).has_value();
}

codec::Result<std::string, ParseError> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      parts.push_back(host.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Failure{ParseError::invalid_ipv4_address};
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return Failure{ParseError::invalid_ipv4_address};
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return Failure{ParseError::invalid_ipv4_address};
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
    return Failure{ParseError::invalid_ipv4_address};
  std::uint64_t address = numbers.back();
  // The first part goes to the top byte (shift 24), the second to the next (shift 16), and so on.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 255);
    if (i) out.push_back('.');
  }
  return out;
}

// ---- IPv6 ----

codec::Result<std::string, ParseError> parse_ipv6(std::string_view in) {
  // Pieces start at zero, so those skipped by "::" need no writing.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  // The index just after the piece where "::" stood, or -1 while none has been seen.
  int compress = -1;
  std::size_t p = 0;
  // Gives -1 past the end, so the code below can look ahead without checking bounds.
  auto c = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  const auto bad = Failure{ParseError::invalid_ipv6_address};
  if (c(p) == ':') {
    if (c(p + 1) != ':') return bad;
    p += 2;
    // "::" itself takes up one zero piece, hence the increment before the index is stored.
    compress = ++piece;
  }
  while (c(p) != -1) {
    if (piece == 8) return bad;
    if (c(p) == ':') {
      // A second "::" would leave the number of zeros on each side undefined.
      if (compress != -1) return bad;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Takes at most four digits; a fifth is neither ":" nor the end, and is refused further down.
    while (length < 4 && c(p) != -1 && is_hex(static_cast<char>(c(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(static_cast<char>(c(p))));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return bad;
      // The digits just read as hexadecimal were the first decimal number of an embedded IPv4
      // address, so they are read again.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return bad;
      int seen = 0;
      while (c(p) != -1) {
        int v = -1;
        if (seen > 0) {
          if (c(p) == '.' && seen < 4) ++p;
          else return bad;
        }
        if (!is_digit(static_cast<char>(c(p)))) return bad;
        while (c(p) != -1 && is_digit(static_cast<char>(c(p)))) {
          int n = c(p) - '0';
          if (v == -1) v = n;
          else if (v == 0) return bad;
          else v = v * 10 + n;
          if (v > 255) return bad;
          ++p;
        }
        // Two numbers share a piece: 192.168 gives 192 * 256 + 168 = 0xC0A8. The index moves on
        // after the second and the fourth.
        address[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + v);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return bad;
      // The inner loop has consumed the input to its end, so nothing can follow the IPv4 tail.
      break;
    }
    if (c(p) == ':') {
      ++p;
      // A single colon at the end is refused. "1::" passes, because its second colon is still
      // there to be read as "::".
      if (c(p) == -1) return bad;
    } else if (c(p) != -1) {
      return bad;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces after "::" to the end, last one first. For "1::2", compress is 2 and piece
    // is 3, so one swap takes the 2 from index 2 to index 7 and leaves a zero behind.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad;
  }
  // The longest run of two or more zero pieces is written "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    // Strictly longer, so the first of two equal runs wins; best_len starts at 1, so a lone zero
    // is never shortened.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // Past the start, the previous piece has already written its colon, and one more completes
      // the "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    auto v = address[static_cast<std::size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (v >> shift) & 15;
      // Skips leading zeros but always writes the last digit: 0x00A0 gives "a0", zero gives "0".
      if (d || started || shift == 0) {
        out.push_back(hex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out + "]";
}

// ---- hosts ----

codec::Result<std::string, ParseError> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return Failure{ParseError::invalid_ipv6_address};
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    // Hosts of other schemes are neither decoded nor lower-cased; they are checked as written and
    // then encoded.
    for (char c : input)
      if (forbidden_host(static_cast<unsigned char>(c))) return Failure{ParseError::invalid_domain_character};
    std::string out;
    percent_encode(out, input, EncodeSet::c0);
    return out;
  }
  // Decoding comes before the checks so that they see the real characters: "a%2Fb" becomes "a/b"
  // and is refused for its slash.
  std::string domain = codec::text::percent_decode(input);
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  std::string ascii_domain;
  if (ascii) {
    for (char c : domain) ascii_domain.push_back(ascii_lower(c));
  } else {
    char* converted = nullptr;
    // The flags ask for non-transitional processing and have the library normalise the input to
    // NFC.
    int rc = idn2_to_ascii_8z(domain.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK || !converted) {
      if (converted) idn2_free(converted);
      return Failure{ParseError::idna};
    }
    // Copied before the library's buffer is released; that buffer belongs to this function and
    // must go back through idn2_free on each path.
    ascii_domain = converted;
    idn2_free(converted);
  }
  if (ascii_domain.empty()) return Failure{ParseError::empty_host};
  // Runs on the converted name, since the conversion can map other characters to ASCII ones, such
  // as full-width forms.
  for (char c : ascii_domain)
    if (forbidden_domain(static_cast<unsigned char>(c))) return Failure{ParseError::invalid_domain_character};
  if (ends_in_number(ascii_domain)) return parse_ipv4(ascii_domain);
  return ascii_domain;
}

// Path segments are never decoded, so the escaped spellings of a dot have to be recognised as they
// stand.
bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  return s == ".." || s == ".%2e" || s == ".%2E" || s == "%2e." || s == "%2E." || s == "%2e%2e" || s == "%2E%2E" ||
         s == "%2e%2E" || s == "%2E%2e";
}
bool windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The path from `in` (up to "?" or "#"), its "." and ".." segments resolved.
void parse_path(Url& url, std::string_view in, bool special) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  bool leading = !in.empty() && (in[0] == '/' || (special && in[0] == '\\'));
  if (leading) start = 1;
  // Goes one step past the end so that the last segment is handled by the same code as the others.
  for (std::size_t i = start; i <= in.size(); ++i) {
    if (i < in.size() && !(in[i] == '/' || (special && in[i] == '\\'))) continue;
    std::string_view seg = in.substr(start, i - start);
    const bool last = i == in.size();
    if (double_dot(seg)) {
      if (!segments.empty() && !(url.scheme == "file" && segments.size() == 1 && windows_drive_letter(segments[0])))
        segments.pop_back();
      // A final dot segment names a folder, so an empty segment keeps the closing slash: "/a/b/.."
      // gives "/a/".
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      if (url.scheme == "file" && segments.empty() && windows_drive_letter(seg)) {
        // The old spelling "C|" is stored as "C:".
        encoded = std::string{seg[0], ':'};
      } else {
        percent_encode(encoded, seg, EncodeSet::path);
      }
      // Empty segments are kept, so "/a//b" stays as it is.
      segments.push_back(std::move(encoded));
    }
    start = i + 1;
  }
  url.path.clear();
  for (auto& s : segments) url.path += "/" + s;
  if (url.path.empty() && (special || leading)) url.path = special ? "/" : "";
}

// Query and fragment after the path or opaque path.
void parse_tail(Url& url, std::string_view rest) {
  // The fragment is cut off first, because a "?" after "#" belongs to it: "#a?b" has no query.
  auto hash = rest.find('#');
  std::string_view before = hash == std::string_view::npos ? rest : rest.substr(0, hash);
  if (hash != std::string_view::npos) {
    std::string f;
    percent_encode(f, rest.substr(hash + 1), EncodeSet::fragment);
    url.fragment = std::move(f);
  }
  if (!before.empty() && before[0] == '?') {
    std::string q;
    percent_encode(q, before.substr(1), is_special(url.scheme) ? EncodeSet::special_query : EncodeSet::query);
    // A bare "?" gives a query that is present but empty, and href writes the "?" back.
    url.query = std::move(q);
  }
}

// The authority up to the path: userinfo, host and port.
codec::Result<std::size_t, ParseError> parse_authority(Url& url, std::string_view in, bool special) {
  // The return value is the length of the authority, which the caller removes to reach the path. A
  // backslash ends it only for special schemes.
  std::size_t end = 0;
  while (end < in.size() && in[end] != '/' && in[end] != '?' && in[end] != '#' && !(special && in[end] == '\\')) ++end;
  std::string_view authority = in.substr(0, end);
  // The last "@" separates the host: in "u@v@h" the host is "h" and the user name is stored as
  // "u%40v".
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    auto userinfo = authority.substr(0, at);
    // The first colon ends the user name; later ones belong to the password and are stored as
    // "%3A".
    auto colon = userinfo.find(':');
    percent_encode(url.username, userinfo.substr(0, colon), EncodeSet::userinfo);
    if (colon != std::string_view::npos) percent_encode(url.password, userinfo.substr(colon + 1), EncodeSet::userinfo);
    authority = authority.substr(at + 1);
    if (authority.empty()) return Failure{ParseError::empty_host};
  }
  // The port's colon is the first one outside brackets.
  std::size_t colon = std::string_view::npos;
  bool bracket = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') bracket = true;
    else if (authority[i] == ']') bracket = false;
    else if (authority[i] == ':' && !bracket) {
      colon = i;
      break;
    }
  }
  std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty()) {
    if (special || colon != std::string_view::npos || at != std::string_view::npos)
      return Failure{ParseError::empty_host};
    url.host = "";
    return end;
  }
  auto host = parse_host(host_text, special);
  if (!host) return Failure{host.error()};
  url.host = std::move(host.value());
  if (colon != std::string_view::npos) {
    auto digits = authority.substr(colon + 1);
    std::uint32_t port = 0;
    for (char c : digits) {
      if (!is_digit(c)) return Failure{ParseError::invalid_port};
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so the value cannot grow past 655359 and the 32-bit arithmetic
      // cannot wrap, however many digits come.
      if (port > 65535) return Failure{ParseError::invalid_port};
    }
    if (!digits.empty() && default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
  }
  return end;
}

codec::Result<Url, ParseError> parse_file(Url url, std::string_view rest) {
  // "file:" then any slashes; with two or more, a host comes first.
  std::size_t slashes = 0;
  while (slashes < rest.size() && (rest[slashes] == '/' || rest[slashes] == '\\')) ++slashes;
  // With fewer than two slashes there is no host, and everything is path.
  std::string_view after = rest;
  if (slashes >= 2) {
    after = rest.substr(2);
    std::size_t end = 0;
    while (end < after.size() && after[end] != '/' && after[end] != '\\' && after[end] != '?' && after[end] != '#')
      ++end;
    std::string_view host_text = after.substr(0, end);
    if (windows_drive_letter(host_text)) {
      url.host = "";
    } else if (host_text.empty()) {
      url.host = "";
      after = after.substr(end);
    } else {
      auto host = parse_host(host_text, true);
      if (!host) return Failure{host.error()};
      url.host = *host == "localhost" ? std::string() : std::move(host.value());
      after = after.substr(end);
    }
  } else {
    url.host = "";
  }
  auto path_end = after.find_first_of("?#");
  parse_path(url, after.substr(0, path_end), true);
  if (path_end != std::string_view::npos) parse_tail(url, after.substr(path_end));
  return url;
}

}  // namespace

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.starts_with("//")) {
    // Without a host, a path starting with "//" would be read back as an authority. "foo:/.//x"
    // has the path "//x", and the "/." written here lets it survive another parse.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

codec::Result<Url, ParseError> parse(std::string_view raw) {
  if (raw.size() > std::numeric_limits<std::uint32_t>::max()) return Failure{ParseError::overflow};
  // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

  Url url;
  std::size_t i = 0;
  // A scheme has to start with a letter. As parse takes no base address, text without a scheme,
  // such as "/a/b", is an error.
  if (input.empty() || !is_alpha(input[0])) return Failure{ParseError::relative_url_without_base};
  while (i < input.size() &&
         (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' || input[i] == '-' || input[i] == '.'))
    url.scheme.push_back(ascii_lower(input[i++]));
  if (i == input.size() || input[i] != ':') return Failure{ParseError::relative_url_without_base};
  std::string_view rest = std::string_view(input).substr(i + 1);
  const bool special = is_special(url.scheme);
  if (url.scheme == "file") return parse_file(std::move(url), rest);
  if (special) {
    std::size_t skip = 0;
    while (skip < rest.size() && (rest[skip] == '/' || rest[skip] == '\\')) ++skip;
    rest.remove_prefix(skip);
    auto end = parse_authority(url, rest, true);
    if (!end) return Failure{end.error()};
    rest.remove_prefix(*end);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto end = parse_authority(url, rest, false);
    if (!end) return Failure{end.error()};
    rest.remove_prefix(*end);
  } else if (!rest.starts_with('/')) {
    // An opaque path ("mailto:a@b", "data:,x"): kept as written, controls encoded.
    auto end = rest.find_first_of("?#");
    percent_encode(url.path, rest.substr(0, end), EncodeSet::c0);
    url.opaque_path = true;
    if (end != std::string_view::npos) parse_tail(url, rest.substr(end));
    return url;
  }
  // What is left starts at the path. Query and fragment are split off first, so slashes and dots
  // in them are not resolved as segments.
  auto path_end = rest.find_first_of("?#");
  parse_path(url, rest.substr(0, path_end), special);
  if (path_end != std::string_view::npos) parse_tail(url, rest.substr(path_end));
  return url;
}

}  // namespace qarvo::url
