#pragma once
// Writing code points as UTF-8, and the characters JSON's other escapes stand for, for the
// readers that turn JSON's escapes back into text.

#include <cstdint>
#include <string>

namespace qarvo::codec::text {

// Appends the UTF-8 encoding of the code point `code` (at most U+10FFFF, never a surrogate).
void append_utf8(std::string& out, std::uint32_t code);

// The character the escape "\<letter>" stands for ('n' a line feed, '"' a quote); -1 for
// 'u', which a code point follows, and for a letter JSON has no escape for.
constexpr int json_escaped(char letter) {
  switch (letter) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return -1;
  }
}

}  // namespace qarvo::codec::text
