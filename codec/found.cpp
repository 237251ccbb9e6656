/*
 * Turns a refused value into the words of an error message. The helpers each word one kind of
 * value, describe picks among them by the type the document value holds, and the two builders at
 * the end wrap that phrase with what was expected.
 */
#include "codec/found.hpp"

#include "codec/text.hpp"

namespace qarvo::codec::found {

std::string boolean(bool value) { return value ? "boolean `true`" : "boolean `false`"; }
std::string integer(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string integer(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string floating(double value) { return "floating point `" + text::float_display(value) + "`"; }
std::string string(std::string_view value) { return "string " + text::debug_quoted(value); }

std::string describe(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null: return "null";
    case Type::boolean: return boolean(value.get<bool>());
    case Type::number_integer: return integer(value.get<std::int64_t>());
    // Kept apart from the signed case: 18446744073709551615 read as a signed integer would be
    // reported as -1.
    case Type::number_unsigned: return integer(value.get<std::uint64_t>());
    case Type::number_float: return floating(value.get<double>());
    case Type::string: return string(value.get_ref<const std::string&>());
    case Type::array:
    case Type::binary: return std::string(kSequence);
    case Type::object: return std::string(kMap);
    case Type::discarded: break;
  }
  // Only a discarded value gets here, the mark nlohmann leaves for a failed parse; it has no kind
  // to name.
  return "value";
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const nlohmann::json& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

}  // namespace qarvo::codec::found
