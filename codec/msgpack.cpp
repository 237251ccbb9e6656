/*
 * Turns values into MessagePack bytes and pulls them back out one header at a time. The writer
 * chooses each marker by size or range and appends to a single buffer. The reader moves one
 * position forward through the input: a head brings its scalar or payload with it, but an array or
 * map head stops before its entries, which the caller must read or drop next. Failures end in
 * Reader::fail, so a false result is simply passed up. The free functions at the end check a head
 * already read against the type wanted and word the mismatch.
 */
#include "codec/msgpack.hpp"

#include <charconv>
#include <cstring>

#include "codec/found.hpp"
#include "codec/text.hpp"

namespace qarvo::codec::msgpack {

// ---- writer ---------------------------------------------------------------------------

void Writer::put_be(std::uint64_t value, int bytes) {
  // Most significant byte first: 0x1234 in two bytes shifts by 8, then by 0, and appends 12 34.
  // Higher bytes are dropped, so the caller picks a width that holds the value.
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(value >> shift));
}

void Writer::nil() { put(0xc0); }

void Writer::boolean(bool value) { put(value ? 0xc3 : 0xc2); }

void Writer::uint(std::uint64_t v) {
  // Below 128 the value is its own marker. Above that the narrowest width wins: 300 goes out as cd
  // 01 2c.
  if (v < 128) {
    put(static_cast<std::uint8_t>(v));
  } else if (v <= 0xff) {
    put(0xcc);
    put_be(v, 1);
  } else if (v <= 0xffff) {
    put(0xcd);
    put_be(v, 2);
  } else if (v <= 0xffffffffULL) {
    put(0xce);
    put_be(v, 4);
  } else {
    put(0xcf);
    put_be(v, 8);
  }
}

void Writer::sint(std::int64_t v) {
  // Sends zero and up to the unsigned forms, so the branches below see negative values only.
  if (v >= 0) {
    uint(static_cast<std::uint64_t>(v));
  } else if (v >= -32) {
    // The low byte of -32 to -1 is 0xe0 to 0xff, the very range read_head takes as small
    // negatives.
    put(static_cast<std::uint8_t>(v));
  } else if (v >= -128) {
    put(0xd0);
    // The cast keeps the two's complement bits and put_be takes the low byte, so -100 becomes d0
    // 9c.
    put_be(static_cast<std::uint64_t>(v), 1);
  } else if (v >= -32768) {
    put(0xd1);
    put_be(static_cast<std::uint64_t>(v), 2);
  } else if (v >= INT32_MIN) {
    put(0xd2);
    put_be(static_cast<std::uint64_t>(v), 4);
  } else {
    put(0xd3);
    put_be(static_cast<std::uint64_t>(v), 8);
  }
}

void Writer::str(std::string_view text) {
  const std::size_t n = text.size();
  if (n < 32) {
    // The length sits in the marker's low five bits, hence the limit of 31: "abc" starts with a3.
    // It counts bytes, not characters.
    put(static_cast<std::uint8_t>(0xa0 | n));
  } else if (n < 256) {
    put(0xd9);
    put_be(n, 1);
  } else if (n <= 0xffff) {
    put(0xda);
    put_be(n, 2);
  } else {
    put(0xdb);
    put_be(n, 4);
  }
  out_.insert(out_.end(), text.begin(), text.end());
}

void Writer::bin(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  // Byte strings have no form with the length inside the marker, so even an empty one takes two
  // bytes, c4 00.
  if (n < 256) {
    put(0xc4);
    put_be(n, 1);
  } else if (n <= 0xffff) {
    put(0xc5);
    put_be(n, 2);
  } else {
    put(0xc6);
    put_be(n, 4);
  }
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

void Writer::array_header(std::size_t n) {
  // Only the header is written; the caller must follow it with exactly n values. Sixteen entries
  // are the first to need the longer form, dc 00 10.
  if (n < 16) {
    put(static_cast<std::uint8_t>(0x90 | n));
  } else if (n <= 0xffff) {
    put(0xdc);
    put_be(n, 2);
  } else {
    put(0xdd);
    put_be(n, 4);
  }
}

void Writer::map_header(std::size_t n) {
  // Here n counts pairs, so n keys, each followed by its value, must come after.
  if (n < 16) {
    put(static_cast<std::uint8_t>(0x80 | n));
  } else if (n <= 0xffff) {
    put(0xde);
    put_be(n, 2);
  } else {
    put(0xdf);
    put_be(n, 4);
  }
}

// Writes one map entry. The enclosing map_header must already have counted it, as nothing here
// adjusts a header.
void write_msgpack_str_field(Writer& w, std::string_view name, std::string_view value) {
  w.str(name);
  w.str(value);
}
void write_msgpack_uint_field(Writer& w, std::string_view name, std::uint64_t value) {
  w.str(name);
  w.uint(value);
}
void write_msgpack_int_field(Writer& w, std::string_view name, std::int64_t value) {
  w.str(name);
  w.sint(value);
}
void write_msgpack_bool_field(Writer& w, std::string_view name, bool value) {
  w.str(name);
  w.boolean(value);
}

// ---- reader ---------------------------------------------------------------------------

bool Reader::fail(std::string message) {
  // Keeps the first message, the one nearest the cause, if a caller fails again on the way out.
  if (error_.empty()) error_ = std::move(message);
  return false;
}

bool Reader::read_marker(std::uint8_t& marker) {
  if (pos_ >= in_.size()) return fail("IO error while reading marker: failed to fill whole buffer");
  marker = in_[pos_++];
  return true;
}

bool Reader::read_be(int bytes, std::uint64_t& value) {
  // pos_ never passes the end, so the subtraction cannot wrap. Checking before the loop means a
  // short read consumes nothing.
  if (in_.size() - pos_ < static_cast<std::size_t>(bytes))
    return fail("IO error while reading data: failed to fill whole buffer");
  value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | in_[pos_++];
  return true;
}

bool Reader::read_payload(std::size_t n, std::span<const std::uint8_t>& out) {
  // Comparing with what is left, instead of adding n to pos_, keeps a huge declared length from
  // overflowing.
  if (in_.size() - pos_ < n) return fail("IO error while reading data: unexpected end of file");
  // A view, not a copy: a head's data is valid only as long as the input buffer is.
  out = in_.subspan(pos_, n);
  pos_ += n;
  return true;
}

bool Reader::enter() {
  // The last level is never handed out: with a limit of 1024, 1023 nested containers open and the
  // next is refused. A refusal takes no level, so it needs no leave().
  if (remaining_depth_ <= 1) return fail("depth limit exceeded");
  --remaining_depth_;
  return true;
}

bool Reader::read_head(Head& h) {
  std::uint8_t m = 0;
  if (!read_marker(m)) return false;
  // Clears what an earlier value left in a reused head. It comes after the marker is read, so at
  // the end of the input the old head stays as it was.
  h = Head{};
  h.marker = m;
  std::uint64_t v = 0;
  auto sized = [&](Kind kind, int len_bytes) -> bool {
    h.kind = kind;
    if (!read_be(len_bytes, v)) return false;
    return read_payload(static_cast<std::size_t>(v), h.data);
  };
  // The count is not compared with the input left; a false count shows up when reading an entry
  // fails.
  auto counted = [&](Kind kind, int len_bytes) -> bool {
    h.kind = kind;
    if (!read_be(len_bytes, v)) return false;
    h.len = static_cast<std::uint32_t>(v);
    return true;
  };
  auto signed_of = [&](int bytes) -> bool {
    h.kind = Kind::sint;
    if (!read_be(bytes, v)) return false;
    const int shift = 64 - bytes * 8;
    // Sign extension: for the byte 9c the shift is 56, which moves its top bit to bit 63; shifting
    // back copies that bit down and gives -100.
    h.i = static_cast<std::int64_t>(v << shift) >> shift;
    return true;
  };
  // Fixed sizes pass no length bytes and give the size directly; the others read their length
  // first.
  auto ext = [&](int len_bytes, std::size_t fixed) -> bool {
    h.kind = Kind::ext;
    std::size_t n = fixed;
    if (len_bytes) {
      if (!read_be(len_bytes, v)) return false;
      n = static_cast<std::size_t>(v);
    }
    std::uint64_t type = 0;
    // The type byte lies between length and payload. It is read to step over it and is not kept in
    // the head.
    if (!read_be(1, type)) return false;
    return read_payload(n, h.data);
  };

  // These range tests must come before the switch: they leave it just 0xc0 to 0xdf, which is why
  // its default can only be 0xdf.
  if (m <= 0x7f) {
    h.kind = Kind::uint;
    h.u = m;
    return true;
  }
  if (m >= 0xe0) {
    h.kind = Kind::sint;
    h.i = static_cast<std::int8_t>(m);
    return true;
  }
  if ((m & 0xf0) == 0x80) {
    h.kind = Kind::map;
    h.len = m & 0x0f;
    return true;
  }
  if ((m & 0xf0) == 0x90) {
    h.kind = Kind::array;
    h.len = m & 0x0f;
    return true;
  }
  if ((m & 0xe0) == 0xa0) {
    h.kind = Kind::str;
    return read_payload(m & 0x1f, h.data);
  }
  switch (m) {
    case 0xc0: h.kind = Kind::nil; return true;
    case 0xc1: return fail("wrong msgpack marker Reserved");
    case 0xc2:
      h.kind = Kind::boolean;
      h.boolean = false;
      return true;
    case 0xc3:
      h.kind = Kind::boolean;
      h.boolean = true;
      return true;
    case 0xc4: return sized(Kind::bin, 1);
    case 0xc5: return sized(Kind::bin, 2);
    case 0xc6: return sized(Kind::bin, 4);
    case 0xc7: return ext(1, 0);
    case 0xc8: return ext(2, 0);
    case 0xc9: return ext(4, 0);
    case 0xca: {
      h.kind = Kind::f32;
      if (!read_be(4, v)) return false;
      // Narrowed as an integer before the copy, so the right four bytes are taken whatever the
      // machine's byte order.
      const auto bits = static_cast<std::uint32_t>(v);
      float f;
      std::memcpy(&f, &bits, 4);
      h.f = f;
      return true;
    }
    case 0xcb: {
      h.kind = Kind::f64;
      if (!read_be(8, v)) return false;
      std::memcpy(&h.f, &v, 8);
      return true;
    }
    case 0xcc:
    case 0xcd:
    case 0xce:
    case 0xcf:
      h.kind = Kind::uint;
      // The four markers run in order of width: 0xce gives 1 << 2, four bytes.
      if (!read_be(1 << (m - 0xcc), v)) return false;
      h.u = v;
      return true;
    case 0xd0: return signed_of(1);
    case 0xd1: return signed_of(2);
    case 0xd2: return signed_of(4);
    case 0xd3: return signed_of(8);
    case 0xd4: return ext(0, 1);
    case 0xd5: return ext(0, 2);
    case 0xd6: return ext(0, 4);
    case 0xd7: return ext(0, 8);
    case 0xd8: return ext(0, 16);
    case 0xd9: return sized(Kind::str, 1);
    case 0xda: return sized(Kind::str, 2);
    case 0xdb: return sized(Kind::str, 4);
    case 0xdc: return counted(Kind::array, 2);
    case 0xdd: return counted(Kind::array, 4);
    case 0xde: return counted(Kind::map, 2);
    default: return counted(Kind::map, 4);  // 0xdf
  }
}

bool Reader::skip_entries(const Head& h) {
  if (h.kind != Kind::array && h.kind != Kind::map) return true;
  // Counting the level here bounds the recursion between skip_value and skip_entries on deeply
  // nested input.
  if (!enter()) return false;
  // Counts come from the input, so the loop is bounded by the input running out.
  const std::uint64_t values = h.kind == Kind::map ? std::uint64_t{h.len} * 2 : h.len;
  // A map of three entries is six values to drop. The doubling is done in 64 bits because a 32-bit
  // count could overflow.
  for (std::uint64_t n = 0; n < values; ++n)
    if (!skip_value()) return false;
  leave();
  return true;
}

bool Reader::skip_value() {
  Head h;
  return read_head(h) && skip_entries(h);
}

Head byte_head(std::uint8_t byte) {
  Head h;
  h.kind = Kind::uint;
  // Gives the byte the marker the writer would have used, so that error texts can name it: 200
  // reads as U8.
  h.marker = byte <= 0x7f ? byte : 0xcc;
  h.u = byte;
  return h;
}

// ---- error texts ----------------------------------------------------------------------

std::string marker_name(std::uint8_t m) {
  if (m <= 0x7f) return "FixPos(" + std::to_string(m) + ")";
  if (m >= 0xe0) return "FixNeg(" + std::to_string(static_cast<std::int8_t>(m)) + ")";
  if ((m & 0xf0) == 0x80) return "FixMap(" + std::to_string(m & 0x0f) + ")";
  if ((m & 0xf0) == 0x90) return "FixArray(" + std::to_string(m & 0x0f) + ")";
  if ((m & 0xe0) == 0xa0) return "FixStr(" + std::to_string(m & 0x1f) + ")";
  // Indexed by marker minus 0xc0, so the order must follow the marker values: 0xcc is entry 12,
  // "U8".
  static constexpr std::array<const char*, 32> names = {
      "Null",    "Reserved", "False",    "True", "Bin8",  "Bin16", "Bin32",   "Ext8",    "Ext16", "Ext32",   "F32",
      "F64",     "U8",       "U16",      "U32",  "U64",   "I8",    "I16",     "I32",     "I64",   "FixExt1", "FixExt2",
      "FixExt4", "FixExt8",  "FixExt16", "Str8", "Str16", "Str32", "Array16", "Array32", "Map16", "Map32"};
  return names[m - 0xc0];
}

std::string describe(const Head& h) {
  switch (h.kind) {
    case Kind::nil: return "unit value";
    case Kind::boolean: return found::boolean(h.boolean);
    case Kind::uint: return found::integer(h.u);
    case Kind::sint: return found::integer(h.i);
    case Kind::f32:
    case Kind::f64: return found::floating(h.f);
    // The text itself is left out on purpose: store records hold tokens and keys.
    case Kind::str: return "string";
    case Kind::bin: return "byte array";
    case Kind::array: return std::string(found::kSequence);
    case Kind::map: return std::string(found::kMap);
    case Kind::ext: return "newtype struct";
  }
  return "value";
}

bool fail_invalid_type(Reader& r, const Head& found, std::string_view expected) {
  return r.fail("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

bool fail_invalid_length(Reader& r, std::size_t got, std::string_view expected_struct, std::size_t fields) {
  return r.fail("invalid length " + std::to_string(got) + ", expected " + std::string(expected_struct) + " with " +
                std::to_string(fields) + (fields == 1 ? " element" : " elements"));
}

bool fail_unknown_variant(Reader& r, std::span<const std::uint8_t> name, std::span<const std::string_view> variants) {
  std::string list;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i) list += ", ";
    list += "`" + std::string(variants[i]) + "`";
  }
  const std::string_view raw(reinterpret_cast<const char*>(name.data()), name.size());
  // The name is raw input and may be a byte string, so it need not be valid UTF-8.
  return r.fail("unknown variant `" + text::utf8_lossy(raw) + "`, expected one of " + list);
}

bool fail_variant_index(Reader& r, std::uint64_t index, std::size_t variants) {
  return r.fail("invalid value: integer `" + std::to_string(index) + "`, expected variant index 0 <= i < " +
                std::to_string(variants));
}

bool read_text(Reader& r, const Head& h, std::string& out) {
  const std::string_view bytes(reinterpret_cast<const char*>(h.data.data()), h.data.size());
  if (h.kind == Kind::str) {
    if (auto bad = text::utf8_error(bytes)) return r.fail("string found to be invalid UTF-8: " + *bad);
    out.assign(bytes);
    return true;
  }
  if (h.kind == Kind::bin) {
    // A byte string passes as text only if it is valid UTF-8; `out` is left untouched on failure.
    if (text::utf8_error(bytes)) return r.fail("invalid value: byte array, expected a string");
    out.assign(bytes);
    return true;
  }
  return fail_invalid_type(r, h, "a string");
}

bool read_unsigned(Reader& r, const Head& h, std::uint64_t max, std::string_view type, std::uint64_t& out) {
  if (h.kind == Kind::uint) {
    if (h.u > max) return r.fail("invalid value: integer `" + std::to_string(h.u) + "`, expected " + std::string(type));
    out = h.u;
    return true;
  }
  if (h.kind == Kind::sint) {
    // A signed form may hold a non-negative number, as d0 05 holds 5. The sign is tested first,
    // since the cast would turn -1 into a huge value.
    if (h.i < 0 || static_cast<std::uint64_t>(h.i) > max)
      return r.fail("invalid value: integer `" + std::to_string(h.i) + "`, expected " + std::string(type));
    out = static_cast<std::uint64_t>(h.i);
    return true;
  }
  return fail_invalid_type(r, h, type);
}

bool read_signed(Reader& r, const Head& h, std::int64_t min, std::int64_t max, std::string_view type,
                 std::int64_t& out) {
  if (h.kind == Kind::uint) {
    // Compared as unsigned, because casting a large h.u to signed could make it negative and let
    // it through. This relies on max not being negative.
    if (h.u > static_cast<std::uint64_t>(max))
      return r.fail("invalid value: integer `" + std::to_string(h.u) + "`, expected " + std::string(type));
    out = static_cast<std::int64_t>(h.u);
    return true;
  }
  if (h.kind == Kind::sint) {
    if (h.i < min || h.i > max)
      return r.fail("invalid value: integer `" + std::to_string(h.i) + "`, expected " + std::string(type));
    out = h.i;
    return true;
  }
  return fail_invalid_type(r, h, type);
}

namespace detail {
bool expect_unit_content(Reader& r, const Head& content) {
  // A unit variant written as a one-entry map must carry nil as its content; a 5 there is reported
  // as FixPos(5).
  if (content.kind != Kind::nil) return r.fail("wrong msgpack marker " + marker_name(content.marker));
  return true;
}
}  // namespace detail

}  // namespace qarvo::codec::msgpack
