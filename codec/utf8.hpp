#pragma once
// Writing code points as UTF-8, and the characters JSON's other escapes stand for, for the
// readers that turn JSON's escapes back into text.

#include <cstdint>
#include <string>

namespace qarvo::codec::text {

// Appends the UTF-8 encoding of the code point `code` (at most U+10FFFF, never a surrogate)
// to a string or any other container of chars.
template <class Out>
void append_utf8(Out& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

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
