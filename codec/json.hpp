#pragma once
// Strict JSON reader and compact JSON writer for typed records.
//
// A record (described by codec/schema.hpp) is read from a JSON object or array: members in
// any order, unknown members skipped whatever they hold, a repeated member refused, missing
// required members refused in field order, positional arrays by field order. Errors carry
// the text and the place where reading stopped ("missing field `mode` at line 1 column 18").
//
//   auto config = qarvo::codec::json::read<PublicConfig>(body);
//   if (!config) report(config.error().text());
//
// For readers that walk a document themselves, `Reader` exposes the token-level steps
// (object keys, array elements, values of a given kind, skipping); it reads its tokens
// through codec/json_scan.hpp.
//
// The writer gives the compact form (no whitespace) the UI receives: record members in
// their table's order, an absent optional member as null or left out as the table says
// (`Absent`), texts escaped by `text::append_json_string` (other bytes pass through as
// they are).
//
//   events.emit("auth:banned", qarvo::codec::json::write(payload));

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "codec/json_scan.hpp"
#include "codec/result.hpp"
#include "codec/schema.hpp"
#include "codec/text.hpp"

namespace qarvo::codec::json {

// Containers nested this deep (the outermost counting as the first) are refused.
inline constexpr std::size_t kMaxDepth = 128;

struct Error {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  // "<message> at line <L> column <C>"
  std::string text() const;
};

class Reader {
 public:
  explicit Reader(std::string_view input, std::size_t max_depth = kMaxDepth)
      : in_(input), remaining_depth_(max_depth) {}

  // Skips whitespace and returns the next byte without taking it (-1 at the end).
  int peek_ws();
  int peek() const { return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_]) : -1; }
  void bump() { ++pos_; }
  std::size_t offset() const { return pos_; }

  // Scalars, at the next value (whitespace is skipped first).
  bool read_string(std::string& out);
  bool read_bool(bool& out);
  bool read_number(Number& out);
  // Takes `null` when it comes next; false (nothing taken) otherwise. Errors only on a broken
  // literal, reported through `failed()`.
  bool take_null();
  bool skip_value();

  // Containers. `begin_*` checks the depth and takes the bracket; `next_*` answers whether
  // another entry follows (taking the comma); `end_*` takes the closing bracket.
  bool begin_object();
  bool next_key(bool& first, bool& has_key, std::string& key);  // also takes nothing else
  bool object_colon();
  bool end_object();
  bool begin_array();
  bool next_element(bool& first, bool& has_element);
  bool end_array();
  void leave() { ++remaining_depth_; }

  // After the top-level value: only whitespace may follow.
  bool finish();

  // Fails with "invalid type: <what comes next>, expected <expected>", taking that value's
  // token when it is a literal, number or string.
  bool fail_invalid_type(std::string_view expected);
  // Errors placed where reading stopped (`fail_here`), or one byte further, at the byte that
  // was looked at (`fail_peek`).
  bool fail_here(std::string message);
  bool fail_peek(std::string message);
  // An error whose place is fixed later by `place_pending` (record-level errors are placed
  // after the record's closing bracket has been looked for).
  bool fail_pending(std::string message);
  void place_pending();
  bool failed() const { return failed_; }
  const Error& error() const { return error_; }

 private:
  bool parse_string_body(std::string& out);
  bool parse_ident(std::string_view rest);
  bool check_depth();
  Error at(std::string message, std::size_t index) const;

  std::string_view in_;
  std::size_t pos_ = 0;
  std::size_t remaining_depth_;
  bool failed_ = false;
  bool pending_ = false;
  Error error_;
};

// ---- value codecs ---------------------------------------------------------------------
// Codec<T>::read(Reader&, T&) reads one value of T at the reader's position;
// Codec<T>::write(std::string&, const T&) appends one value of T.

template <class T>
struct Codec;

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& out) { return r.read_string(out); }
  static void write(std::string& out, std::string_view v) { text::append_json_string(out, v); }
};

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
  static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
};

// A payload that is nothing but null (written only).
template <>
struct Codec<std::nullptr_t> {
  static void write(std::string& out, std::nullptr_t) { out += "null"; }
};

namespace detail {
bool read_integer(Reader& r, std::int64_t min, std::uint64_t max, std::string_view type, bool& negative,
                  std::uint64_t& magnitude);
}  // namespace detail

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) struct Codec<T> {
  static bool read(Reader& r, T& out) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (!detail::read_integer(r, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), codec::int_name<T>(),
                              negative, magnitude))
      return false;
    out = negative ? static_cast<T>(-static_cast<std::int64_t>(magnitude - 1) - 1) : static_cast<T>(magnitude);
    return true;
  }
  static void write(std::string& out, T v) { out += std::to_string(v); }
};

template <>
struct Codec<double> {
  static bool read(Reader& r, double& out);
};

template <class T>
struct Codec<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& out) {
    if (r.peek_ws() == 'n') {
      if (!r.take_null()) return false;
      out.reset();
      return true;
    }
    T value{};
    if (!Codec<T>::read(r, value)) return false;
    out = std::move(value);
    return true;
  }
  // Inside a record, an absent member may be left out instead (`Absent::omit`).
  static void write(std::string& out, const std::optional<T>& v) {
    if (v) Codec<T>::write(out, *v);
    else out += "null";
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& out) {
    out.clear();
    if (r.peek_ws() != '[') return r.fail_invalid_type("a sequence");
    if (!r.begin_array()) return false;
    bool first = true, has = false;
    while (true) {
      if (!r.next_element(first, has)) return false;
      if (!has) break;
      T value{};
      if (!Codec<T>::read(r, value)) return false;
      out.push_back(std::move(value));
    }
    r.leave();
    return r.end_array();
  }
  static void write(std::string& out, const std::vector<T>& v) {
    out.push_back('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out.push_back(',');
      Codec<T>::write(out, v[i]);
    }
    out.push_back(']');
  }
};

// An object with free keys; a repeated key keeps its last value.
template <class T>
struct Codec<std::map<std::string, T>> {
  static bool read(Reader& r, std::map<std::string, T>& out) {
    out.clear();
    if (r.peek_ws() != '{') return r.fail_invalid_type("a map");
    if (!r.begin_object()) return false;
    bool first = true, has = false;
    std::string key;
    while (true) {
      if (!r.next_key(first, has, key)) return false;
      if (!has) break;
      if (!r.object_colon()) return false;
      T value{};
      if (!Codec<T>::read(r, value)) return false;
      out.insert_or_assign(key, std::move(value));
    }
    r.leave();
    return r.end_object();
  }
  // Keys in the map's (sorted) order.
  static void write(std::string& out, const std::map<std::string, T>& v) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : v) {
      if (!first) out.push_back(',');
      first = false;
      text::append_json_string(out, key);
      out.push_back(':');
      Codec<T>::write(out, value);
    }
    out.push_back('}');
  }
};

namespace detail {

template <class T>
bool read_field(Reader& r, T& out, std::size_t index) {
  return with_index<field_count<T>()>(index, [&](auto I) {
    const auto& f = std::get<I.value>(Record<T>::fields);
    using M = typename std::remove_cvref_t<decltype(f)>::value_type;
    return Codec<M>::read(r, out.*(f.member));
  });
}

std::string invalid_length_text(std::size_t got, std::string_view record, std::size_t fields);

template <class M>
constexpr bool is_optional = false;
template <class M>
constexpr bool is_optional<std::optional<M>> = true;

template <Absent rule, class M>
void write_member(std::string& out, bool& first, std::string_view name, const M& value) {
  if constexpr (rule == Absent::omit && is_optional<M>) {
    if (!value) return;
  }
  if (!first) out.push_back(',');
  first = false;
  text::append_json_string(out, name);
  out.push_back(':');
  Codec<M>::write(out, value);
}

}  // namespace detail

template <IsRecord T>
struct Codec<T> {
  static bool read(Reader& r, T& out) {
    constexpr std::size_t N = field_count<T>();
    static constexpr auto names = std::apply(
        [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; }, Record<T>::fields);
    static constexpr auto presences = std::apply(
        [](const auto&... f) { return std::array<Presence, sizeof...(f)>{f.presence...}; }, Record<T>::fields);

    const int c = r.peek_ws();
    if (c == '{') {
      if (!r.begin_object()) return false;
      std::array<bool, N> seen{};
      bool first = true, has = false;
      std::string key;
      bool ok = true;
      while (ok) {
        if (!r.next_key(first, has, key)) return false;
        if (!has) break;
        std::size_t index = N;
        for (std::size_t i = 0; i < N; ++i)
          if (names[i] == key) index = i;
        if (index < N && seen[index]) {
          ok = r.fail_pending("duplicate field `" + key + "`");
          break;
        }
        if (!r.object_colon()) return false;
        if (index == N) {
          if (!r.skip_value()) return false;
          continue;
        }
        seen[index] = true;
        if (!detail::read_field(r, out, index)) return false;
      }
      if (ok) {
        for (std::size_t i = 0; i < N && ok; ++i)
          if (!seen[i] && presences[i] == Presence::required)
            ok = r.fail_pending("missing field `" + std::string(names[i]) + "`");
      }
      r.leave();
      if (!ok) {
        r.place_pending();
        return false;
      }
      return r.end_object();
    }
    if (c == '[') {
      if (!r.begin_array()) return false;
      bool first = true, has = true;
      bool ok = true;
      for (std::size_t i = 0; i < N && ok; ++i) {
        if (has && !r.next_element(first, has)) return false;
        if (has) {
          if (!detail::read_field(r, out, i)) return false;
        } else if (presences[i] != Presence::defaulted) {
          ok = r.fail_pending(detail::invalid_length_text(i, Record<T>::name, N));
        }
      }
      r.leave();
      if (!ok) {
        r.place_pending();
        return false;
      }
      return r.end_array();
    }
    return r.fail_invalid_type("struct " + std::string(Record<T>::name));
  }

  // Always the map form, members in the table's order.
  static void write(std::string& out, const T& v) {
    out.push_back('{');
    bool first = true;
    std::apply(
        [&](const auto&... f) { (detail::write_member<absent_rule<T>()>(out, first, f.name, v.*(f.member)), ...); },
        Record<T>::fields);
    out.push_back('}');
  }
};

// Reads a whole document holding one T; only whitespace may follow it.
template <class T>
Result<T, Error> read(std::string_view text) {
  try {
    Reader r(text);
    T value{};
    if (!Codec<T>::read(r, value) || !r.finish()) return Failure<Error>{r.error()};
    return value;
  } catch (const std::bad_alloc&) {
    return Failure<Error>{Error{"out of memory", 0, 0}};
  }
}

// The compact JSON text of one value.
template <class T>
std::string write(const T& value) {
  std::string out;
  Codec<T>::write(out, value);
  return out;
}

}  // namespace qarvo::codec::json
