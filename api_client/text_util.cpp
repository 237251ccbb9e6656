/*
 * Cuts and checks text without allocating more than the result. Trimming and counting both step
 * through the bytes with one lenient decoder, which takes a malformed lead byte as a single
 * character, so broken input still moves forward.
 */
#include "api_client/text_util.hpp"

namespace qarvo::api_client::text {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the character starting at `i`; `len` is its byte length (1 for a stray byte).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (i + n > s.size()) n = 1;
  len = n;
  // A stray byte gets a value outside Unicode, which never counts as white space, so trimming
  // stops there.
  if (n == 1) return b < 0x80 ? b : 0xFFFFFFFF;
  // The mask drops the length bits: for 0xC2 0xA0 it leaves 2, and 2 * 64 + 0x20 gives 0xA0, the
  // no-break space.
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

// Byte index where the character that ends at `end` starts.
std::size_t char_start_before(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  std::size_t steps = 0;
  // Three steps back are enough, as a UTF-8 character has at most four bytes.
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && steps < 3) {
    --i;
    ++steps;
  }
  return i;
}

}  // namespace

std::string_view trim_unicode_ws(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    std::size_t len;
    if (!is_white_space(decode_at(s, b, len))) break;
    b += len;
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t start = char_start_before(s, e);
    std::size_t len;
    char32_t c = decode_at(s, start, len);
    // The decoded character must end exactly at e; otherwise the tail is malformed and stays.
    if (start + len != e || !is_white_space(c)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    std::size_t len;
    decode_at(s, i, len);
    i += len;
    ++count;
  }
  return std::string(s.substr(0, i));
}

bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c <= 0x08) || (c >= 0x0A && c <= 0x1F) || c == 0x7F) return false;
  }
  return true;
}

}  // namespace qarvo::api_client::text
