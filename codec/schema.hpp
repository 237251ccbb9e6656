#pragma once
// Declarative descriptions of records and enumerations, shared by the MessagePack
// and the JSON readers and writers. A type opts in by specialising `Record<T>`,
// `UnitEnum<T>` or `Variants<T>`; the codecs then need no per-record code.
//
//   template <> struct qarvo::codec::Record<Point> {
//     static constexpr std::string_view name = "Point";
//     static constexpr auto fields = std::tuple{
//         qarvo::codec::field("x", &Point::x, qarvo::codec::Presence::required),
//         qarvo::codec::field("y", &Point::y, qarvo::codec::Presence::defaulted)};
//   };

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace qarvo::codec {

// The name both readers give an integer type in their error texts ("u8", "i64", ...).
template <class T>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}

// What a reader does when a field is not given.
enum class Presence {
  required,   // an error in either form
  optional,   // map form: absent; positional form: its position must be present
  defaulted,  // absent in either form: the value a default-constructed record holds
};

// How the JSON writer gives an optional member that holds nothing: as `null`, or not at
// all. It is the table's choice, because the UI's payloads differ on it; a table without
// `static constexpr Absent absent = ...;` writes null.
enum class Absent { null, omit };

template <class T, class M>
struct Field {
  std::string_view name;
  M T::*member;
  Presence presence;
  using record_type = T;
  using value_type = M;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member, Presence presence) {
  return {name, member, presence};
}

// Specialise with `name` (text used in "struct <name>") and `fields` (a tuple of Field).
template <class T>
struct Record;

// An enumeration whose variants all carry nothing (an enum class numbered 0..N-1).
// Specialise with `name` and `names` (std::array of the variant names in order).
template <class T>
struct UnitEnum;

// An enumeration held in a std::variant. Specialise with `name` and `variants`, a tuple of
// unit_variant / wrapping_variant / record_variant entries, one per alternative, in order.
template <class T>
struct Variants;

enum class VariantShape { unit, wrapping, record };

template <class Alt>
struct UnitVariant {
  std::string_view name;
  using type = Alt;
  static constexpr VariantShape shape = VariantShape::unit;
};

template <class Alt, class M>
struct WrappingVariant {
  std::string_view name;
  M Alt::*member;
  using type = Alt;
  static constexpr VariantShape shape = VariantShape::wrapping;
};

template <class Alt>
struct RecordVariant {
  std::string_view name;
  using type = Alt;
  static constexpr VariantShape shape = VariantShape::record;
};

template <class Alt>
constexpr UnitVariant<Alt> unit_variant(std::string_view name) {
  return {name};
}
template <class Alt, class M>
constexpr WrappingVariant<Alt, M> wrapping_variant(std::string_view name, M Alt::*member) {
  return {name, member};
}
template <class Alt>
constexpr RecordVariant<Alt> record_variant(std::string_view name) {
  return {name};
}

template <class T>
concept IsRecord = requires {
  Record<T>::fields;
  Record<T>::name;
};
template <class T>
concept IsUnitEnum = requires {
  UnitEnum<T>::names;
  UnitEnum<T>::name;
};
template <class T>
concept IsVariants = requires {
  Variants<T>::variants;
  Variants<T>::name;
};

template <class T>
constexpr Absent absent_rule() {
  if constexpr (requires { Record<T>::absent; }) return Record<T>::absent;
  else return Absent::null;
}

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
}

// Calls fn(std::integral_constant<size_t, I>) for the I equal to index, and returns
// its answer; false when index is N or beyond.
template <std::size_t N, class F>
bool with_index(std::size_t index, F&& fn) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool result = false;
    static_cast<void>(((index == I ? (result = fn(std::integral_constant<std::size_t, I>{}), true) : false) || ...));
    return result;
  }
  (std::make_index_sequence<N>{});
}

}  // namespace qarvo::codec
