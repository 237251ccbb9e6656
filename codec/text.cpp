/*
 * Checks, escapes and re-encodes byte strings, keeping no state between calls. The UTF-8 functions
 * walk their input through one scanner, which tells a broken sequence from one cut off by the end
 * of the input. Decoders that can refuse input build their result locally and return nothing when
 * it is malformed, so a caller gets no partial output; percent_decode instead copies malformed
 * escapes through. The quoting functions pass bytes from 0x80 up unchanged without checking them,
 * so a caller that needs valid UTF-8 must check or repair the text first.
 */
#include "codec/text.hpp"

#include <charconv>
#include <cmath>

namespace qarvo::codec::text {

namespace {

// A digit's position here is its value, so the order must agree with alphanumeric_digit and the
// two digit functions below, or decoding no longer reverses encoding.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The 62 letters and digits both alphabets share, -1 for the rest.
int alphanumeric_digit(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return -1;
}

}  // namespace

int base64_digit(unsigned char c) {
  if (c == '+') return 62;
  if (c == '/') return 63;
  return alphanumeric_digit(c);
}

int base64url_digit(unsigned char c) {
  if (c == '-') return 62;
  if (c == '_') return 63;
  return alphanumeric_digit(c);
}

namespace {

// Scans one sequence at the start of `s`. Returns its length when valid; otherwise 0 and sets
// `bad` to the length of the invalid prefix (0 when the input ends inside the sequence).
std::size_t scan(std::string_view s, std::size_t& bad) {
  // Reads the first byte unconditionally, so callers must pass at least one byte.
  const auto b0 = static_cast<unsigned char>(s[0]);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  // Bounds for the second byte only; later ones take the full 0x80 to 0xbf. The narrowed cases
  // shut out overlong forms (after 0xe0 and 0xf0), surrogates (after 0xed) and values above
  // U+10FFFF (after 0xf4). Lead bytes 0xc0 and 0xc1 could only start overlong forms, so the ranges
  // begin at 0xc2.
  unsigned char lo = 0x80, hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    need = 1;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    need = 2;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    need = 3;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (k >= s.size()) {
      bad = 0;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[k]);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xbf;
    if (b < l || b > h) {
      // The offending byte is not counted, since it may start a sequence of its own: for E2 82 41
      // this gives 2, and utf8_lossy goes on at the 41.
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes) {
  if (bytes.empty()) return 0;
  std::size_t bad = 0;
  return scan(bytes, bad);
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = scan(bytes.substr(i), bad);
    if (n == 0) {
      if (bad == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(i);
    }
    i += n;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = scan(bytes.substr(i), bad);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xef\xbf\xbd");
      // A zero `bad` means the input ended inside the sequence, so the whole rest becomes one
      // replacement character. Adding zero instead would loop forever.
      i += bad ? bad : bytes.size() - i;
    }
  }
  return out;
}

std::string float_display(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation writes no exponent, so extreme values get long: about 309 digits for the
  // largest double and some 325 characters for the tiniest. Both fit, which is why the result's
  // error code is not examined.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Compared as unsigned, because where char is signed the bytes of a multi-byte character
        // are negative and would be taken for control characters.
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(hex[u >> 4]);
          out.push_back(hex[u & 15]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

namespace {

// The byte a "%XX" escape at `at` stands for; none when `at` starts no escape.
std::optional<char> escape_at(std::string_view in, std::size_t at) {
  // Both digits must lie inside the input: "%41" at 0 has size 3 and passes, while "%4" stops here
  // before anything is read past the end.
  if (in[at] != '%' || at + 2 >= in.size()) return std::nullopt;
  const int hi = hex_digit_value(in[at + 1]), lo = hex_digit_value(in[at + 2]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<char>(hi * 16 + lo);
}

}  // namespace

std::string percent_encode_component(std::string_view in) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size());
  // Unsigned, so that c >> 4 stays within 0 to 15 as an index into hex for bytes from 0x80 up.
  for (unsigned char c : in) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (auto byte = escape_at(in, i)) {
      out.push_back(*byte);
      // With the loop's own step this skips all three characters. The decoded byte is not looked
      // at again, so "%2541" gives "%41" and not "A".
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

std::optional<std::string> percent_decode_strict(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    auto byte = escape_at(in, i);
    if (!byte) return std::nullopt;
    out.push_back(*byte);
    i += 2;
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One byte left gives 8 bits, filled up with zeros to two digits: "M" (0x4D) becomes 19 and 16,
  // written "TQ==".
  if (bytes.size() - i == 1) {
    std::uint32_t n = at(i) << 16;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    std::uint32_t n = at(i) << 16 | at(i + 1) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int d[4];
    std::size_t pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      // Padding counts only in the last two places of the final group. Elsewhere "=" falls through
      // to base64_digit, which returns -1 and so refuses the text.
      if (c == '=' && last && k >= 2) {
        d[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return std::nullopt;  // a symbol after padding
      d[k] = base64_digit(c);
      if (d[k] < 0) return std::nullopt;
    }
    // "TQ==" gives 0x4D0000 and decodes to "M"; "TR==" gives 0x4D1000, whose low 16 bits are not
    // zero, and is refused, so each byte string has a single accepted spelling.
    const std::uint32_t n = static_cast<std::uint32_t>(d[0]) << 18 | static_cast<std::uint32_t>(d[1]) << 12 |
                            static_cast<std::uint32_t>(d[2]) << 6 | static_cast<std::uint32_t>(d[3]);
    // Canonical form: the bits that padding leaves unused must be zero.
    if ((pad == 1 && (n & 0xFF)) || (pad == 2 && (n & 0xFFFF))) return std::nullopt;
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

std::string debug_quoted(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += "\\u{";
          if (u >= 16) out.push_back(hex[u >> 4]);
          out.push_back(hex[u & 15]);
          out += "}";
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  // Old bits are never cleared and simply shift out at the top. At most 4 unread bits remain
  // before a byte is added, so the 12 needed always fit.
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kUrlAlphabet[(acc >> bits) & 0x3F]);
    }
  }
  // Two or four bits can remain; they move to the top of a last digit with zeros below. For "M"
  // the remaining 01 becomes 010000, giving "TQ".
  if (bits > 0) out.push_back(kUrlAlphabet[(acc << (6 - bits)) & 0x3F]);
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // A lone last digit carries 6 bits, too few for a byte. Without this test "A" would pass the
  // check on leftover bits and decode to an empty string.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = base64url_digit(static_cast<unsigned char>(c));
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // What is left over must be the zero padding bits of the last digit.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace qarvo::codec::text
