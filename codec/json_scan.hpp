#pragma once
// JSON's tokens read over a caller's text: a string's body, a number, a whole value passed
// over, and a \u escape's four digits. The strict reader (codec/json.hpp) is built on them,
// and so are the readers that bind values where they lie in a text instead of copying them.
//
// Each scan starts at `pos` and leaves it past what it took. When a scan stops short it
// answers why, in the strict reader's own words ("invalid escape"), and leaves `pos` where
// that reader places the error; it answers an empty text when the token was read whole.
//
//   std::string_view text;
//   if (auto fault = scan::string(in, pos, unescaped, text); !fault.empty()) return refuse(fault, pos);

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::codec::json {

struct Number {
  enum class Kind { unsigned_int, signed_int, floating } kind = Kind::unsigned_int;
  std::uint64_t u = 0;
  std::int64_t i = 0;  // negative values only
  double f = 0;
  std::string describe() const;  // "integer `5`", "floating point `1.5`"
};

namespace scan {

// Why a scan stopped short; empty when it did not.
using Fault = std::string_view;

// How a real too small for a double reads: refused as out of range, as the strict reader
// refuses it, or as a zero of its sign, as strtod and the document reader take it.
enum class TinyReals { refused, zero };

// The code unit four hexadecimal digits at `at` spell; none unless all four are there.
std::optional<std::uint16_t> hex4(std::string_view in, std::size_t at);

// A string's body, from just past its opening quote to just past its closing one: no
// control character, whole UTF-8, escapes JSON has (a surrogate pair's halves together).
// Without escapes `text` is a view of `in`; with them the body is unescaped onto the end of
// `out` and `text` views what was added, so a caller that keeps such views reserves `out`
// beforehand (a body never grows when unescaped).
Fault string(std::string_view in, std::size_t& pos, std::string& out, std::string_view& text);
Fault string(std::string_view in, std::size_t& pos, std::vector<char>& out, std::string_view& text);

// A number from its first byte: an integral one as a 64-bit integer when it fits with its
// sign ("-0" is the unsigned zero), anything else as a double; one too large for a double
// is refused.
Fault number(std::string_view in, std::size_t& pos, Number& out, TinyReals tiny = TinyReals::refused);

// One value of any kind, whitespace before it included, checked and passed over. Containers
// may open while more than one level of `depth` is left, as the strict reader counts them.
Fault skip_value(std::string_view in, std::size_t& pos, std::size_t depth = std::numeric_limits<std::size_t>::max(),
                 TinyReals tiny = TinyReals::refused);

}  // namespace scan
}  // namespace qarvo::codec::json
