#pragma once
// Text helpers of the API client: Unicode white space, character cuts, header bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace qarvo::api_client::text {

// `s` (UTF-8) without Unicode White_Space at both ends.
std::string_view trim_unicode_ws(std::string_view s);

// The first `n` characters of UTF-8 text `s`.
std::string first_chars(std::string_view s, std::size_t n);

// A header value must hold no byte 0x00-0x08, 0x0A-0x1F or 0x7F; tab and 0x80 up pass.
bool valid_header_value(std::string_view value);

}  // namespace qarvo::api_client::text
