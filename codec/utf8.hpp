#pragma once
// Writing code points as UTF-8, for the readers that turn JSON's \u escapes back into text.

#include <cstdint>
#include <string>

namespace qarvo::codec::text {

// Appends the UTF-8 encoding of the code point `code` (at most U+10FFFF, never a surrogate).
void append_utf8(std::string& out, std::uint32_t code);

}  // namespace qarvo::codec::text
