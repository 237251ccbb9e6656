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

// Equal but for the case of ASCII letters (header names, host names).
bool ascii_iequals(std::string_view a, std::string_view b);

// Appends `s` as a JSON string (quotes, backslash and control characters escaped).
void append_json_string(std::string& out, std::string_view s);

// `s` in double quotes with the escapes of a debugging display (\" \\ \0 \t \r \n, other
// control characters as \u{hex}): how a found text stands inside an error's text.
std::string debug_quoted(std::string_view s);

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);
// The bytes of canonical standard base64 (padding required, unused bits zero); none otherwise.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace qarvo::codec::text
