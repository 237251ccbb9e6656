#pragma once
// How a reader names the value it found when it refuses one: every reader of the tree
// (the MessagePack and JSON readers, the command arguments, the realtime frames) says
// "invalid type: <found>, expected <what>" in the same words, so the page sees one
// vocabulary whichever reader refused.

#include "codec/json_document.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace qarvo::codec::found {

std::string boolean(bool value);             // "boolean `true`"
std::string integer(std::uint64_t value);    // "integer `5`"
std::string integer(std::int64_t value);     // "integer `-5`"
std::string floating(double value);          // "floating point `1.0`"
std::string string(std::string_view value);  // "string \"a\"", with a debugging display's escapes
inline constexpr std::string_view kSequence = "sequence";
inline constexpr std::string_view kMap = "map";

// A parsed document's value: "null", one of the above, "sequence" or "map". A binary
// value is the byte array the page sent as numbers, so it is a sequence too.
std::string describe(const nlohmann::json& value);

// "invalid type: <found>, expected <expected>" and "invalid value: ...": the second
// when the kind is right but the value is not (a negative or too large integer).
std::string invalid_type(const nlohmann::json& value, std::string_view expected);
std::string invalid_value(const nlohmann::json& value, std::string_view expected);

}  // namespace qarvo::codec::found
