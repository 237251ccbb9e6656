#pragma once
// Reading steps the notification records share on top of the codec's JSON reader:
// the documents they read are the shell's parsed arguments written back as text, so
// every object's keys come in ascending byte order and each key once.

#include "codec/json.hpp"

#include <cstddef>
#include <string>

namespace qarvo::notifications::detail {

// "invalid length <n>, expected fewer elements in array"
std::string too_many_elements(std::size_t length);

// Closes an array of which `read` elements were taken: fails with `too_many_elements`
// (counting them all) when more follow.
bool finish_array(codec::json::Reader& reader, bool& first, std::size_t read);

}  // namespace qarvo::notifications::detail
