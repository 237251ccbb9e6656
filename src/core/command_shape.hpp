#pragma once
// What the page sees of a command: the members of its argument record as TypeScript
// types, and the TypeScript type of its answer. The build writes the UI's typed command
// list from these (src/app/contract/), so a command renamed, or an argument added, removed or
// retyped here, fails the UI's type check instead of failing a call at run time.
//
// The TypeScript types follow what the argument reader accepts, not the member's C++
// type alone: an optional member may be left out or sent as null, a `bool` whose field
// is not required may be left out, and every other member must be present.

#include "codec/json_document.hpp"
#include "codec/schema.hpp"
#include "shell/ipc.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace qarvo::app {
inline namespace core {

struct RawBody;
struct VideoEditArg;

struct ArgField {
  std::string_view name;
  std::string_view ts_type;
  bool required = true;
};

// How a command's arguments are known: not at all (a handler that reads them itself; the
// page may send any object), as a record's fields, or as the whole payload (JSON or bytes).
enum class ArgsForm : std::uint8_t { undescribed, record, whole_payload };

struct CommandShape {
  ArgsForm form = ArgsForm::undescribed;
  // The argument record's members in field order; empty for a command without arguments.
  std::span<const ArgField> fields;
  // The answer's TypeScript type; empty when the command does not say (`unknown`, or
  // `ArrayBuffer` for a raw answer).
  std::string_view answer;
};

namespace detail {

template <class M>
struct is_std_optional : std::false_type {};
template <class M>
struct is_std_optional<std::optional<M>> : std::true_type {};

template <class M>
constexpr bool member_is_optional(codec::Presence presence) {
  if constexpr (std::is_same_v<M, bool>) return presence != codec::Presence::required;
  else return is_std_optional<M>::value;
}

// Mirrors `arg_kind_of` in command.hpp: a member type without a reader has no type here.
template <class M>
constexpr std::string_view ts_type_of() {
  using shell::Bytes;
  using shell::Json;
  if constexpr (std::is_same_v<M, std::string>) return "string";
  else if constexpr (std::is_same_v<M, std::optional<std::string>>) return "string | null";
  else if constexpr (std::is_same_v<M, bool>) return "boolean";
  else if constexpr (std::is_same_v<M, std::optional<bool>>) return "boolean | null";
  else if constexpr (std::is_same_v<M, std::uint64_t> || std::is_same_v<M, std::int64_t>) return "number";
  else if constexpr (std::is_same_v<M, std::optional<std::uint64_t>>) return "number | null";
  else if constexpr (std::is_same_v<M, std::vector<std::string>>) return "string[]";
  // A byte list travels as an array of numbers (JSON has no bytes).
  else if constexpr (std::is_same_v<M, std::optional<Bytes>>) return "number[] | null";
  else if constexpr (std::is_same_v<M, std::optional<Json>>) return "Record<string, unknown> | null";
  else if constexpr (std::is_same_v<M, Json>) return "unknown";
  else if constexpr (std::is_same_v<M, std::optional<VideoEditArg>>) return "object | null";
  // A channel is sent as the page's channel object, which writes itself as its id.
  else if constexpr (std::is_same_v<M, shell::Channel>) return "ChannelArg";
  else if constexpr (std::is_same_v<M, std::optional<shell::Channel>>) return "ChannelArg | null";
  else static_assert(sizeof(M) == 0, "no TypeScript type for this argument member type");
}

template <class Args>
constexpr auto arg_fields_of() {
  return std::apply(
      [](const auto&... f) {
        return std::array<ArgField, sizeof...(f)>{
            ArgField{f.name, ts_type_of<typename std::remove_cvref_t<decltype(f)>::value_type>(),
                     !member_is_optional<typename std::remove_cvref_t<decltype(f)>::value_type>(f.presence)}...};
      },
      codec::Record<Args>::fields);
}

template <class Args>
inline constexpr auto kArgFields = arg_fields_of<Args>();

}  // namespace detail

// The shape of a command taking `Args` and answering `T`.
template <class Args, class T>
constexpr CommandShape command_shape() {
  CommandShape shape;
  if constexpr (std::is_same_v<Args, RawBody>) {
    shape.form = ArgsForm::whole_payload;
  } else {
    shape.form = ArgsForm::record;
    if constexpr (!std::is_empty_v<Args>) shape.fields = detail::kArgFields<Args>;
  }
  if constexpr (std::is_same_v<T, shell::Bytes>) shape.answer = "ArrayBuffer";
  return shape;
}

}  // namespace core
}  // namespace qarvo::app
