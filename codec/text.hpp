#pragma once
// Small text helpers shared by the readers' error texts and the JSON writer.

#include <optional>
#include <string>
#include <string_view>

namespace qarvo::codec::text {

// Why `bytes` is not valid UTF-8 ("invalid utf-8 sequence of 1 bytes from index 3",
// "incomplete utf-8 byte sequence from index 5"), or nothing when it is valid.
std::optional<std::string> utf8_error(std::string_view bytes);

// Length of the valid UTF-8 sequence at the start of `bytes` (0 when it starts with an invalid
// or incomplete one).
std::size_t utf8_sequence_length(std::string_view bytes);

// `bytes` with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A float as shortest round-trip decimal with at least one fractional digit ("1.0", "0.5").
std::string float_display(double value);

// ASCII letters in lower case, every other byte as it is: host names, schemes and file
// stems compare this way whatever the locale.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);

// Equal but for the case of ASCII letters (header names, host names).
bool ascii_iequals(std::string_view a, std::string_view b);

// The value of a hexadecimal digit of either case, -1 for any other byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every "%XX" escape decoded; a "%" without two hexadecimal digits after it stays as it
// is, as the URL Standard's percent-decode leaves it.
std::string percent_decode(std::string_view in);
// The same, but nothing when a "%" lacks its two hexadecimal digits.
std::optional<std::string> percent_decode_strict(std::string_view in);
// Every byte but the unreserved ones (letters, digits, "-", "_", ".", "~") as "%XX": a
// value that goes into a query string or a form body whole.
std::string percent_encode_component(std::string_view in);

// Appends `s` as a JSON string (quotes, backslash and control characters escaped).
void append_json_string(std::string& out, std::string_view s);

// `s` in double quotes with the escapes of a debugging display (\" \\ \0 \t \r \n, other
// control characters as \u{hex}): how a found text stands inside an error's text.
std::string debug_quoted(std::string_view s);

// The value of a digit of standard base64 ("+/") or of base64url ("-_", RFC 4648
// section 5), -1 for any other byte ("=" included).
int base64_digit(unsigned char c);
int base64url_digit(unsigned char c);

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);
// The bytes of canonical standard base64 (padding required, unused bits zero); none otherwise.
std::optional<std::string> base64_decode(std::string_view text);

// base64url without padding.
std::string base64url_encode(std::string_view bytes);
// The bytes of unpadded base64url whose unused trailing bits are zero; none otherwise
// (another byte, "=" included, or a length that leaves a lone digit).
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace qarvo::codec::text
