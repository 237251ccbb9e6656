#pragma once
// MessagePack writer and reader for store records and binary answers.
//
// The writer always uses the shortest form of every header and number. The reader is
// tolerant the way store files need it to be: records come as maps keyed by text, byte
// string or field number, or as positional arrays; a byte string given for a record or a
// list reads as an array of its bytes; unknown keys are skipped however deep they nest.
// Reading stops at the first error and never yields a partial value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "codec/result.hpp"
#include "codec/schema.hpp"

namespace qarvo::codec::msgpack {

using Bytes = std::vector<std::uint8_t>;

// Containers nested this deep (the outermost counting as the first) are refused.
inline constexpr std::size_t kMaxDepth = 1024;

class Writer {
 public:
  void nil();
  void boolean(bool value);
  void uint(std::uint64_t value);
  void sint(std::int64_t value);  // non-negative values take the unsigned forms
  void str(std::string_view text);
  void bin(std::span<const std::uint8_t> bytes);
  void array_header(std::size_t count);
  void map_header(std::size_t count);

  const Bytes& bytes() const { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  void put(std::uint8_t byte) { out_.push_back(byte); }
  void put_be(std::uint64_t value, int bytes);
  Bytes out_;
};

// Field writers: the field name as text, then the value.
void write_msgpack_str_field(Writer& w, std::string_view name, std::string_view value);
void write_msgpack_uint_field(Writer& w, std::string_view name, std::uint64_t value);
void write_msgpack_int_field(Writer& w, std::string_view name, std::int64_t value);
void write_msgpack_bool_field(Writer& w, std::string_view name, bool value);

enum class Kind { nil, boolean, uint, sint, f32, f64, str, bin, array, map, ext };

// One value's header as read: scalars complete, text/bin/ext with their payload, arrays and
// maps with their entry count only.
struct Head {
  Kind kind = Kind::nil;
  std::uint8_t marker = 0xc0;
  bool boolean = false;
  std::uint64_t u = 0;                 // Kind::uint
  std::int64_t i = 0;                  // Kind::sint (signed forms, whatever the sign)
  double f = 0;                        // Kind::f32, Kind::f64
  std::span<const std::uint8_t> data;  // Kind::str, Kind::bin, Kind::ext
  std::uint32_t len = 0;               // Kind::array, Kind::map: entries
};

// Pull reader over a whole input held in memory. Every reading call returns false after
// recording the error text; the first error is kept.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> input, std::size_t max_depth = kMaxDepth)
      : in_(input), remaining_depth_(max_depth) {}

  bool read_head(Head& head);
  // Reads and drops one whole value.
  bool skip_value();
  // Drops the entries of an array or map whose head was just read.
  bool skip_entries(const Head& head);
  // Brackets the reading of a container's entries; refuses the depth limit.
  bool enter();
  void leave() { ++remaining_depth_; }

  bool fail(std::string message);
  const std::string& error() const { return error_; }
  std::size_t position() const { return pos_; }
  bool at_end() const { return pos_ == in_.size(); }

 private:
  bool read_marker(std::uint8_t& marker);
  bool read_be(int bytes, std::uint64_t& value);
  bool read_payload(std::size_t n, std::span<const std::uint8_t>& out);

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::size_t remaining_depth_;
  std::string error_;
};

// Texts of the reader's errors.
std::string marker_name(std::uint8_t marker);
std::string describe(const Head& head);
bool fail_invalid_type(Reader& r, const Head& found, std::string_view expected);
bool fail_invalid_length(Reader& r, std::size_t got, std::string_view expected_struct, std::size_t fields);
bool fail_unknown_variant(Reader& r, std::span<const std::uint8_t> name, std::span<const std::string_view> variants);
bool fail_variant_index(Reader& r, std::uint64_t index, std::size_t variants);
bool read_text(Reader& r, const Head& head, std::string& out);
bool read_unsigned(Reader& r, const Head& head, std::uint64_t max, std::string_view type, std::uint64_t& out);
bool read_signed(Reader& r, const Head& head, std::int64_t min, std::int64_t max, std::string_view type,
                 std::int64_t& out);

// The head of a byte taken from a byte string read as an array.
Head byte_head(std::uint8_t byte);

// ---- value codecs ---------------------------------------------------------------------
// Codec<T> has `static void encode(Writer&, const T&)` and
// `static bool decode(Reader&, const Head&, T&)`; records, unit enumerations and variant
// enumerations described in codec/schema.hpp get theirs from the templates below.

template <class T>
struct Codec;

template <>
struct Codec<std::string> {
  static void encode(Writer& w, const std::string& v) { w.str(v); }
  static bool decode(Reader& r, const Head& h, std::string& out) { return read_text(r, h, out); }
};

template <>
struct Codec<bool> {
  static void encode(Writer& w, bool v) { w.boolean(v); }
  static bool decode(Reader& r, const Head& h, bool& out) {
    if (h.kind != Kind::boolean) return fail_invalid_type(r, h, "a boolean");
    out = h.boolean;
    return true;
  }
};

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) struct Codec<T> {
  static void encode(Writer& w, T v) {
    if constexpr (std::is_unsigned_v<T>) w.uint(v);
    else w.sint(v);
  }
  static bool decode(Reader& r, const Head& h, T& out) {
    if constexpr (std::is_unsigned_v<T>) {
      std::uint64_t v = 0;
      if (!read_unsigned(r, h, std::numeric_limits<T>::max(), codec::int_name<T>(), v)) return false;
      out = static_cast<T>(v);
    } else {
      std::int64_t v = 0;
      if (!read_signed(r, h, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), codec::int_name<T>(), v))
        return false;
      out = static_cast<T>(v);
    }
    return true;
  }
};

// Byte strings are written as bin; a reader takes bin (or text bytes).
template <>
struct Codec<Bytes> {
  static void encode(Writer& w, const Bytes& v) { w.bin(v); }
  static bool decode(Reader& r, const Head& h, Bytes& out) {
    if (h.kind != Kind::bin && h.kind != Kind::str) return fail_invalid_type(r, h, "a byte array");
    out.assign(h.data.begin(), h.data.end());
    return true;
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static void encode(Writer& w, const std::optional<T>& v) {
    if (v) Codec<T>::encode(w, *v);
    else w.nil();
  }
  static bool decode(Reader& r, const Head& h, std::optional<T>& out) {
    if (h.kind == Kind::nil) {
      out.reset();
      return true;
    }
    T value{};
    if (!Codec<T>::decode(r, h, value)) return false;
    out = std::move(value);
    return true;
  }
};

template <class T>
requires(!std::is_same_v<T, std::uint8_t>) struct Codec<std::vector<T>> {
  static void encode(Writer& w, const std::vector<T>& v) {
    w.array_header(v.size());
    for (const auto& e : v) Codec<T>::encode(w, e);
  }
  static bool decode(Reader& r, const Head& h, std::vector<T>& out) {
    out.clear();
    if (h.kind == Kind::array) {
      if (!r.enter()) return false;
      for (std::uint32_t n = 0; n < h.len; ++n) {
        Head eh;
        if (!r.read_head(eh)) return false;
        T value{};
        if (!Codec<T>::decode(r, eh, value)) return false;
        out.push_back(std::move(value));
      }
      r.leave();
      return true;
    }
    if (h.kind == Kind::bin) {
      for (std::uint8_t b : h.data) {
        T value{};
        if (!Codec<T>::decode(r, byte_head(b), value)) return false;
        out.push_back(std::move(value));
      }
      return true;
    }
    return fail_invalid_type(r, h, "a sequence");
  }
};

// ---- records --------------------------------------------------------------------------

namespace detail {

template <class T>
constexpr auto field_names() {
  return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
                    Record<T>::fields);
}

template <class T>
constexpr auto field_presences() {
  return std::apply([](const auto&... f) { return std::array<Presence, sizeof...(f)>{f.presence...}; },
                    Record<T>::fields);
}

inline std::size_t find_name(std::span<const std::string_view> names, std::span<const std::uint8_t> key) {
  const std::string_view k(reinterpret_cast<const char*>(key.data()), key.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == k) return i;
  return names.size();
}

template <class T>
bool decode_field(Reader& r, const Head& h, T& out, std::size_t index) {
  return with_index<field_count<T>()>(index, [&](auto I) {
    const auto& f = std::get<I.value>(Record<T>::fields);
    using M = typename std::remove_cvref_t<decltype(f)>::value_type;
    return Codec<M>::decode(r, h, out.*(f.member));
  });
}

}  // namespace detail

// Reads a record into `out` (which must hold the defaults); `what` names it in error texts
// ("struct <Record>" unless a record variant names itself otherwise).
template <class T>
bool decode_record(Reader& r, const Head& h, T& out, std::string_view what) {
  constexpr std::size_t N = field_count<T>();
  static constexpr auto names = detail::field_names<T>();
  static constexpr auto presences = detail::field_presences<T>();

  auto by_position = [&](std::size_t count, auto&& element_head) -> bool {
    for (std::size_t i = 0; i < N; ++i) {
      if (i < count) {
        Head eh;
        if (!element_head(i, eh)) return false;
        if (!detail::decode_field(r, eh, out, i)) return false;
      } else if (presences[i] != Presence::defaulted) {
        return fail_invalid_length(r, i, what, N);
      }
    }
    if (count > N) return r.fail("array had incorrect length, expected " + std::to_string(N));
    return true;
  };

  switch (h.kind) {
    case Kind::map: {
      if (!r.enter()) return false;
      std::array<bool, N> seen{};
      for (std::uint32_t e = 0; e < h.len; ++e) {
        Head key;
        if (!r.read_head(key)) return false;
        std::size_t index = N;
        if (key.kind == Kind::str || key.kind == Kind::bin) {
          index = detail::find_name(names, key.data);
        } else if (key.kind == Kind::uint) {
          index = key.u < N ? static_cast<std::size_t>(key.u) : N;
        } else {
          return fail_invalid_type(r, key, "field identifier");
        }
        if (index == N) {
          if (!r.skip_value()) return false;
          continue;
        }
        if (seen[index]) return r.fail("duplicate field `" + std::string(names[index]) + "`");
        seen[index] = true;
        Head vh;
        if (!r.read_head(vh)) return false;
        if (!detail::decode_field(r, vh, out, index)) return false;
      }
      for (std::size_t i = 0; i < N; ++i)
        if (!seen[i] && presences[i] == Presence::required)
          return r.fail("missing field `" + std::string(names[i]) + "`");
      r.leave();
      return true;
    }
    case Kind::array: {
      if (!r.enter()) return false;
      if (!by_position(h.len, [&](std::size_t, Head& eh) { return r.read_head(eh); })) return false;
      r.leave();
      return true;
    }
    case Kind::bin:
      return by_position(h.data.size(), [&](std::size_t i, Head& eh) {
        eh = byte_head(h.data[i]);
        return true;
      });
    default: return fail_invalid_type(r, h, what);
  }
}

template <class T>
void encode_record(Writer& w, const T& v) {
  w.map_header(field_count<T>());
  std::apply(
      [&](const auto&... f) {
        ((w.str(f.name), Codec<typename std::remove_cvref_t<decltype(f)>::value_type>::encode(w, v.*(f.member))), ...);
      },
      Record<T>::fields);
}

template <IsRecord T>
struct Codec<T> {
  static void encode(Writer& w, const T& v) { encode_record(w, v); }
  static bool decode(Reader& r, const Head& h, T& out) {
    static const std::string what = "struct " + std::string(Record<T>::name);
    return decode_record(r, h, out, what);
  }
};

// ---- enumerations ---------------------------------------------------------------------

namespace detail {

// Reads the variant named by a key or a bare value: text or byte string by name, unsigned
// integer by number.
inline bool identify_variant(Reader& r, const Head& h, std::span<const std::string_view> names, std::size_t& index) {
  if (h.kind == Kind::str || h.kind == Kind::bin) {
    index = find_name(names, h.data);
    if (index == names.size()) return fail_unknown_variant(r, h.data, names);
    return true;
  }
  if (h.kind == Kind::uint) {
    if (h.u >= names.size()) return fail_variant_index(r, h.u, names.size());
    index = static_cast<std::size_t>(h.u);
    return true;
  }
  return fail_invalid_type(r, h, "variant identifier");
}

bool expect_unit_content(Reader& r, const Head& content);

}  // namespace detail

template <IsUnitEnum E>
struct Codec<E> {
  static void encode(Writer& w, E v) { w.str(UnitEnum<E>::names[static_cast<std::size_t>(v)]); }
  static bool decode(Reader& r, const Head& h, E& out) {
    const auto& names = UnitEnum<E>::names;
    std::size_t index = 0;
    if (h.kind == Kind::map) {
      if (h.len != 1) return r.fail("array had incorrect length, expected " + std::to_string(h.len));
      if (!r.enter()) return false;
      Head key, content;
      if (!r.read_head(key) || !detail::identify_variant(r, key, names, index)) return false;
      if (!r.read_head(content) || !detail::expect_unit_content(r, content)) return false;
      r.leave();
    } else if (!detail::identify_variant(r, h, names, index)) {
      return false;
    }
    out = static_cast<E>(index);
    return true;
  }
};

template <IsVariants V>
struct Codec<V> {
  static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(Variants<V>::variants)>>;
  static constexpr auto names = std::apply(
      [](const auto&... d) { return std::array<std::string_view, sizeof...(d)>{d.name...}; }, Variants<V>::variants);

  static void encode(Writer& w, const V& v) {
    with_index<N>(v.index(), [&](auto I) {
      const auto& d = std::get<I.value>(Variants<V>::variants);
      using D = std::remove_cvref_t<decltype(d)>;
      const auto& alt = std::get<I.value>(v);
      if constexpr (D::shape == VariantShape::unit) {
        w.str(d.name);
      } else {
        w.map_header(1);
        w.str(d.name);
        if constexpr (D::shape == VariantShape::wrapping) {
          using M = std::remove_cvref_t<decltype(alt.*(d.member))>;
          Codec<M>::encode(w, alt.*(d.member));
        } else {
          encode_record(w, alt);
        }
      }
      return true;
    });
  }

  static bool decode(Reader& r, const Head& h, V& out) {
    std::size_t index = 0;
    if (h.kind != Kind::map) {
      if (!detail::identify_variant(r, h, names, index)) return false;
      return with_index<N>(index, [&](auto I) {
        using D = std::remove_cvref_t<decltype(std::get<I.value>(Variants<V>::variants))>;
        if constexpr (D::shape == VariantShape::unit) {
          out.template emplace<I.value>();
          return true;
        } else if constexpr (D::shape == VariantShape::wrapping) {
          return r.fail("invalid type: unit variant, expected newtype variant");
        } else {
          return r.fail("invalid type: unit variant, expected struct variant");
        }
      });
    }
    if (h.len != 1) return r.fail("array had incorrect length, expected " + std::to_string(h.len));
    if (!r.enter()) return false;
    Head key, content;
    if (!r.read_head(key) || !detail::identify_variant(r, key, names, index)) return false;
    if (!r.read_head(content)) return false;
    const bool ok = with_index<N>(index, [&](auto I) {
      const auto& d = std::get<I.value>(Variants<V>::variants);
      using D = std::remove_cvref_t<decltype(d)>;
      typename D::type alt{};
      if constexpr (D::shape == VariantShape::unit) {
        if (!detail::expect_unit_content(r, content)) return false;
      } else if constexpr (D::shape == VariantShape::wrapping) {
        using M = std::remove_cvref_t<decltype(alt.*(d.member))>;
        if (!Codec<M>::decode(r, content, alt.*(d.member))) return false;
      } else {
        const std::string what = "struct variant " + std::string(Variants<V>::name) + "::" + std::string(d.name);
        if (!decode_record(r, content, alt, what)) return false;
      }
      out.template emplace<I.value>(std::move(alt));
      return true;
    });
    if (!ok) return false;
    r.leave();
    return true;
  }
};

template <class T>
void write_msgpack_seq_field(Writer& w, std::string_view name, const std::vector<T>& items) {
  w.str(name);
  Codec<std::vector<T>>::encode(w, items);
}

// ---- whole values ---------------------------------------------------------------------

// Encodes one value; fails only when memory runs out.
template <class T>
Result<Bytes> encode(const T& value) {
  try {
    Writer w;
    Codec<T>::encode(w, value);
    return w.take();
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

// Decodes one value from the start of `input`.
template <class T>
Result<T> decode(std::span<const std::uint8_t> input) {
  try {
    Reader r(input);
    Head h;
    T value{};
    if (!r.read_head(h) || !Codec<T>::decode(r, h, value)) return fail(r.error());
    return value;
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

}  // namespace qarvo::codec::msgpack
