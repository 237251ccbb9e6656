#pragma once
// A command's JSON arguments read into a document, as every command receives them.

#include "codec/json_document.hpp"

#include <optional>
#include <string_view>

namespace qarvo::codec::json_document {

// One strict JSON value with only whitespace after it (a NUL byte ends the text, as
// nlohmann's reader has it), where an array of 64 or more byte values (a file's bytes
// sent as numbers) becomes one binary value rather than a node per byte. Nothing when
// the text is not JSON.
std::optional<nlohmann::json> read_arguments(std::string_view text);

}  // namespace qarvo::codec::json_document
