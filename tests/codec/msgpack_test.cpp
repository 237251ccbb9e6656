/*
 * Checks the MessagePack codec byte by byte, using a small record, a unit enum and a variant whose
 * tables are specialised in the codec's namespace before the tests use them. Writer tests run a
 * lambda on a fresh writer and compare its output as spaced hex. Decoding tests build input with
 * bytes and fixstr, then compare either the decoded fields or the exact error text. The input
 * forms go beyond what the writer produces: keys by number or byte string, records by position,
 * and variants by index.
 */
#include "codec/msgpack.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "tests/codec/byte_builder.hpp"

namespace {

using qarvo::testing::bytes;
using qarvo::testing::fixstr;
using qarvo::testing::hex;
namespace mp = qarvo::codec::msgpack;
using qarvo::codec::Presence;

// Its fields cover the three kinds of presence: name and x are required, note is optional and flag
// is defaulted. Their positions in the table, 0 to 3, also serve as numeric keys in the inputs
// below.
struct Point {
  std::string name;
  std::optional<std::string> note;
  std::uint64_t x = 0;
  bool flag = false;
};

enum class Colour { Red, Green };

struct Plain {};
struct Boxed {
  std::string text;
};
using Shape = std::variant<Point, Boxed, Plain>;

}  // namespace

namespace qarvo::codec {
template <>
struct Record<Point> {
  // This name and the number of fields appear in the error texts, as in "struct Point with 4
  // elements".
  static constexpr std::string_view name = "Point";
  static constexpr auto fields =
      std::tuple{field("name", &Point::name, Presence::required), field("note", &Point::note, Presence::optional),
                 field("x", &Point::x, Presence::required), field("flag", &Point::flag, Presence::defaulted)};
};
template <>
struct UnitEnum<Colour> {
  static constexpr std::string_view name = "Colour";
  // The order has to match the enumerators, since an input may give a variant by index: 0x01 must
  // mean Green.
  static constexpr std::array<std::string_view, 2> names = {"Red", "Green"};
};
template <>
struct Variants<Shape> {
  // The three entries follow the order of the alternatives in Shape and show one of each kind: a
  // record's fields, a single wrapped value, and no content. Index 0 is Point and index 2 is
  // Plain.
  static constexpr std::string_view name = "Shape";
  static constexpr auto variants =
      std::tuple{record_variant<Point>("Point"), wrapping_variant("Boxed", &Boxed::text), unit_variant<Plain>("Plain")};
};
}  // namespace qarvo::codec

namespace {

// Hex text is returned instead of bytes so that a failed comparison prints something readable.
template <class F>
std::string written(F&& fn) {
  mp::Writer w;
  fn(w);
  return hex(w.bytes());
}

// An unexpected success comes back as "(decoded)", which matches no expected error and so fails
// the comparison with a clear message.
template <class T>
std::string error_of(const std::vector<std::uint8_t>& input) {
  auto r = mp::decode<T>(input);
  if (r) return "(decoded)";
  return r.error();
}

TEST(MsgpackWriter, IntegersTakeTheShortestForm) {
  struct Case {
    std::int64_t value;
    bool is_signed;
    const char* hex;
  };
  // The values sit on both sides of each change of width. 127 is the last that fits in the marker
  // byte itself and 128 needs cc; -32 is the last negative in one byte and -33 needs d0. A
  // non-negative value given as signed takes the unsigned form: 300 is cd 01 2c, that is 1 * 256 +
  // 44.
  const Case cases[] = {
      {0, false, "00"},
      {127, false, "7f"},
      {128, false, "cc 80"},
      {255, false, "cc ff"},
      {256, false, "cd 01 00"},
      {65535, false, "cd ff ff"},
      {65536, false, "ce 00 01 00 00"},
      {70000, false, "ce 00 01 11 70"},
      {1700000000, false, "ce 65 53 f1 00"},
      {4294967296, false, "cf 00 00 00 01 00 00 00 00"},
      {-1, true, "ff"},
      {-32, true, "e0"},
      {-33, true, "d0 df"},
      {-100, true, "d0 9c"},
      {-128, true, "d0 80"},
      {-129, true, "d1 ff 7f"},
      {-200, true, "d1 ff 38"},
      {-32769, true, "d2 ff ff 7f ff"},
      {300, true, "cd 01 2c"},
      {0, true, "00"},
      {-2147483649LL, true, "d3 ff ff ff ff 7f ff ff ff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written([&](mp::Writer& w) {
                if (c.is_signed) w.sint(c.value);
                else w.uint(static_cast<std::uint64_t>(c.value));
              }),
              c.hex)
        << c.value;
  }
  // The largest unsigned value has its own check because the table's column is a signed 64-bit
  // integer and cannot hold it.
  EXPECT_EQ(written([](mp::Writer& w) { w.uint(UINT64_MAX); }), "cf ff ff ff ff ff ff ff ff");
}

TEST(MsgpackWriter, HeadersByLength) {
  // Keeps only the first bytes of the output, because the payload may be 65536 bytes long. A byte
  // takes two digits and a space, with no space after the last, so three bytes are 3 * 3 - 1 = 8
  // characters.
  auto header = [](auto&& fn, std::size_t n, std::size_t keep) {
    return written([&](mp::Writer& w) { fn(w, n); }).substr(0, keep * 3 - 1);
  };
  auto str = [](mp::Writer& w, std::size_t n) { w.str(std::string(n, 'a')); };
  auto bin = [](mp::Writer& w, std::size_t n) { w.bin(std::vector<std::uint8_t>(n, 1)); };
  EXPECT_EQ(header(str, 0, 1), "a0");
  // A short string puts its length in the marker: 0xa0 | 31 is bf. Length 32 no longer fits and
  // moves to d9 with a length byte.
  EXPECT_EQ(header(str, 31, 1), "bf");
  EXPECT_EQ(header(str, 32, 2), "d9 20");
  EXPECT_EQ(header(str, 255, 2), "d9 ff");
  EXPECT_EQ(header(str, 256, 3), "da 01 00");
  EXPECT_EQ(header(str, 65536, 5), "db 00 01 00 00");
  // Byte strings have no short form, so even an empty one takes a marker and a length byte.
  EXPECT_EQ(header(bin, 0, 2), "c4 00");
  EXPECT_EQ(header(bin, 255, 2), "c4 ff");
  EXPECT_EQ(header(bin, 256, 3), "c5 01 00");
  EXPECT_EQ(header(bin, 65536, 5), "c6 00 01 00 00");
  // Arrays and maps hold a count of up to 15 in the marker, 0x90 | 15 being 9f. There is no 8-bit
  // count for them, so 16 goes straight to a 16-bit one.
  EXPECT_EQ(written([](mp::Writer& w) { w.array_header(15); }), "9f");
  EXPECT_EQ(written([](mp::Writer& w) { w.array_header(16); }), "dc 00 10");
  EXPECT_EQ(written([](mp::Writer& w) { w.array_header(65536); }), "dd 00 01 00 00");
  EXPECT_EQ(written([](mp::Writer& w) { w.map_header(2); }), "82");
  EXPECT_EQ(written([](mp::Writer& w) { w.map_header(16); }), "de 00 10");
}

TEST(MsgpackRecord, WritesEveryFieldInOrderWithNilForAbsent) {
  auto out = mp::encode(Point{"p", std::nullopt, 128, true});
  ASSERT_TRUE(out);
  // 0x84 opens a map of four: the absent note still takes its place with nil (c0), and 128 needs
  // the cc form.
  EXPECT_EQ(*out, bytes({0x84, fixstr("name"), fixstr("p"), fixstr("note"), 0xc0, fixstr("x"), 0xcc, 0x80,
                         fixstr("flag"), 0xc3}));
}

TEST(MsgpackRecord, AcceptsEveryKeyFormAndPositionalForms) {
  const Point want{"p", "n", 5, true};
  // All three inputs describe the same Point. In the first, the unknown key holds {"a": [[], {}]},
  // which has to be skipped in full or the following keys would be read out of step. In the
  // second, 0x02 and 0x03 are the positions of x and flag.
  const std::vector<std::vector<std::uint8_t>> forms = {
      // keys by name, in another order, with an unknown key holding nested containers
      bytes({0x85, fixstr("flag"), 0xc3, fixstr("zz"), 0x81, 0xa1, "a", 0x92, 0x90, 0x80, fixstr("x"), 0x05,
             fixstr("note"), fixstr("n"), fixstr("name"), fixstr("p")}),
      // keys as byte strings, str8 and field numbers; a number past the last field is skipped
      bytes(
          {0x85, 0xc4, 0x04, "name", fixstr("p"), 0xd9, 0x04, "note", fixstr("n"), 0x02, 0x05, 0x03, 0xc3, 0x09, 0x01}),
      // values by position; a text value given as a byte string
      bytes({0x94, 0xc4, 0x01, "p", fixstr("n"), 0x05, 0xc3}),
  };
  for (const auto& form : forms) {
    auto got = mp::decode<Point>(form);
    ASSERT_TRUE(got) << hex(form) << ": " << got.error();
    EXPECT_EQ(got->name, want.name);
    EXPECT_EQ(got->note, want.note);
    EXPECT_EQ(got->x, want.x);
    EXPECT_EQ(got->flag, want.flag);
  }
  // map: optional and defaulted fields may be left out; array: only the defaulted tail
  auto short_map = mp::decode<Point>(bytes({0x82, fixstr("x"), 0x01, fixstr("name"), fixstr("q")}));
  ASSERT_TRUE(short_map) << short_map.error();
  EXPECT_FALSE(short_map->note);
  EXPECT_FALSE(short_map->flag);
  // By position a gap is impossible, so the absent note must be given as nil; only flag, the
  // defaulted last field, can be cut off.
  auto short_array = mp::decode<Point>(bytes({0x93, fixstr("q"), 0xc0, 0x01}));
  ASSERT_TRUE(short_array) << short_array.error();
  EXPECT_FALSE(short_array->flag);
}

TEST(MsgpackRecord, ErrorTexts) {
  struct Case {
    std::vector<std::uint8_t> input;
    const char* error;
  };
  // Exact texts are compared, so a reworded message fails here. The number 2 and the name x are
  // the same field and together count as a duplicate. A byte string in place of the record is read
  // as a sequence of integers, so 0x41 arrives as 65 where the name should be. As a key, a number
  // is accepted from an unsigned form but not from a signed one: d0 01 is refused although its
  // value is 1.
  const Case cases[] = {
      {bytes({0x81, fixstr("name"), fixstr("p")}), "missing field `x`"},
      {bytes({0x83, fixstr("x"), 0x01, fixstr("x"), 0x01, fixstr("name"), fixstr("p")}), "duplicate field `x`"},
      {bytes({0x83, 0x02, 0x01, fixstr("x"), 0x01, fixstr("name"), fixstr("p")}), "duplicate field `x`"},
      {bytes({0x90}), "invalid length 0, expected struct Point with 4 elements"},
      {bytes({0x92, fixstr("p"), 0xc0}), "invalid length 2, expected struct Point with 4 elements"},
      {bytes({0x95, fixstr("p"), 0xc0, 0x01, 0xc2, 0x00}), "array had incorrect length, expected 4"},
      {bytes({0xc0}), "invalid type: unit value, expected struct Point"},
      {bytes({0xc3}), "invalid type: boolean `true`, expected struct Point"},
      {bytes({0x05}), "invalid type: integer `5`, expected struct Point"},
      {bytes({0xcb, 0x3f, 0xf8, 0, 0, 0, 0, 0, 0}), "invalid type: floating point `1.5`, expected struct Point"},
      {bytes({fixstr("p")}), "invalid type: string, expected struct Point"},
      {bytes({0xd4, 0x01, 0x00}), "invalid type: newtype struct, expected struct Point"},
      {bytes({0xc4, 0x00}), "invalid length 0, expected struct Point with 4 elements"},
      {bytes({0xc4, 0x02, 0x41, 0x42}), "invalid type: integer `65`, expected a string"},
      {bytes({0x81, 0xc0, 0x00}), "invalid type: unit value, expected field identifier"},
      {bytes({0x81, 0xd0, 0x01, 0x00}), "invalid type: integer `1`, expected field identifier"},
      {bytes({0x81, 0xff, 0x00}), "invalid type: integer `-1`, expected field identifier"},
      {bytes({0x82, fixstr("name"), fixstr("p"), fixstr("x"), 0xff}), "invalid value: integer `-1`, expected u64"},
      {bytes({0x82, fixstr("name"), fixstr("p"), fixstr("x"), 0xc2}), "invalid type: boolean `false`, expected u64"},
      {bytes({0x82, fixstr("name"), 0x07, fixstr("x"), 0x01}), "invalid type: integer `7`, expected a string"},
      {bytes({0x82, fixstr("name"), 0xa2, 0x41, 0xff, fixstr("x"), 0x01}),
       "string found to be invalid UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
      {bytes({0x82, fixstr("name"), 0xc4, 0x01, 0xff, fixstr("x"), 0x01}),
       "invalid value: byte array, expected a string"},
      {bytes({0x83, fixstr("name"), fixstr("p"), fixstr("x"), 0x01, fixstr("flag"), 0x01}),
       "invalid type: integer `1`, expected a boolean"},
      {bytes({0x82, fixstr("name"), fixstr("p"), fixstr("x"), 0xc1}), "wrong msgpack marker Reserved"},
      {bytes({0x82, fixstr("zz"), 0xc1, fixstr("x"), 0x01}), "wrong msgpack marker Reserved"},
      {bytes({}), "IO error while reading marker: failed to fill whole buffer"},
      {bytes({0x82, fixstr("name")}), "IO error while reading marker: failed to fill whole buffer"},
      {bytes({0x82, fixstr("name"), fixstr("p"), fixstr("x"), 0xcd, 0x01}),
       "IO error while reading data: failed to fill whole buffer"},
      {bytes({0x82, fixstr("name"), 0xa5, "p"}), "IO error while reading data: unexpected end of file"},
      {bytes({0xde, 0x00}), "IO error while reading data: failed to fill whole buffer"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Point>(c.input), c.error) << hex(c.input);
}

TEST(MsgpackRecord, NestingDepthLimit) {
  // A record map (level 1) with an unknown key holding `arrays` nested arrays.
  auto nested = [](int arrays) {
    auto in = bytes({0x83, fixstr("name"), fixstr("p"), fixstr("x"), 0x01, fixstr("zz")});
    // Each 0x91 opens an array of one element, which is the next array, and the nil after them
    // closes the chain.
    in.insert(in.end(), arrays, 0x91);
    in.push_back(0xc0);
    return in;
  };
  // The record's own map counts as a level: 1022 arrays make 1023 levels and pass, while one more
  // array reaches 1024 and is refused. The limit applies although the key is unknown and its value
  // is only being skipped.
  EXPECT_TRUE(mp::decode<Point>(nested(1022)));  // 1023 levels
  EXPECT_EQ(error_of<Point>(nested(1023)), "depth limit exceeded");
  EXPECT_EQ(error_of<Point>(nested(5000)), "depth limit exceeded");
}

TEST(MsgpackEnum, UnitEnumForms) {
  // Gives the decoded name or the error text as one string, so both outcomes can be checked the
  // same way.
  auto colour = [](const std::vector<std::uint8_t>& in) {
    auto r = mp::decode<Colour>(in);
    return r ? std::string(r.value() == Colour::Red ? "Red" : "Green") : r.error();
  };
  EXPECT_EQ(colour(bytes({fixstr("Green")})), "Green");
  EXPECT_EQ(colour(bytes({0x01})), "Green");
  EXPECT_EQ(colour(bytes({0xc4, 0x03, "Red"})), "Red");
  // A map of one entry is accepted too, with the variant as key and nil as its content. A unit
  // variant has nothing to hold, so other content is refused by its marker.
  EXPECT_EQ(colour(bytes({0x81, fixstr("Green"), 0xc0})), "Green");
  EXPECT_EQ(colour(bytes({0x81, fixstr("Green"), 0x01})), "wrong msgpack marker FixPos(1)");
  EXPECT_EQ(colour(bytes({0x81, fixstr("Green"), 0x90})), "wrong msgpack marker FixArray(0)");
  // The number in this message is the length the map was found to have, 0 here and 2 in the next
  // case; only a map of exactly one entry can name a variant.
  EXPECT_EQ(colour(bytes({0x80})), "array had incorrect length, expected 0");
  EXPECT_EQ(colour(bytes({0x82, 0x00, 0xc0, 0x01, 0xc0})), "array had incorrect length, expected 2");
  EXPECT_EQ(colour(bytes({fixstr("Blue")})), "unknown variant `Blue`, expected one of `Red`, `Green`");
  EXPECT_EQ(colour(bytes({0x02})), "invalid value: integer `2`, expected variant index 0 <= i < 2");
  EXPECT_EQ(colour(bytes({0xc0})), "invalid type: unit value, expected variant identifier");
  EXPECT_EQ(colour(bytes({0xc2})), "invalid type: boolean `false`, expected variant identifier");
  EXPECT_EQ(written([](mp::Writer& w) { mp::Codec<Colour>::encode(w, Colour::Green); }), hex(bytes({fixstr("Green")})));
}

TEST(MsgpackEnum, VariantForms) {
  auto boxed = mp::encode(Shape{Boxed{"t"}});
  ASSERT_TRUE(boxed);
  // A variant with content is a map of one entry from its name to the content, whereas one without
  // content is just the name.
  EXPECT_EQ(*boxed, bytes({0x81, fixstr("Boxed"), fixstr("t")}));
  EXPECT_EQ(*mp::encode(Shape{Plain{}}), bytes({fixstr("Plain")}));

  // Key 0 picks Point by index, and the content is a positional record of three values whose flag
  // takes its default.
  auto decoded = mp::decode<Shape>(bytes({0x81, 0x00, 0x93, fixstr("n"), 0xc0, 0x01}));
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->index(), 0u);
  EXPECT_EQ(std::get<Point>(*decoded).name, "n");

  // A bare name is enough only for a variant without content; for the others the error tells which
  // kind of content was expected.
  EXPECT_EQ(error_of<Shape>(bytes({fixstr("Boxed")})), "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(error_of<Shape>(bytes({fixstr("Point")})), "invalid type: unit variant, expected struct variant");
  // Inside a variant the same record is reported under the path Shape::Point instead of struct
  // Point.
  EXPECT_EQ(error_of<Shape>(bytes({0x81, fixstr("Point"), 0x90})),
            "invalid length 0, expected struct variant Shape::Point with 4 elements");
  EXPECT_EQ(error_of<Shape>(bytes({0x81, fixstr("Point"), 0xc0})),
            "invalid type: unit value, expected struct variant Shape::Point");
  // Plain can be given by its index alone or as a map entry holding nil.
  EXPECT_TRUE(mp::decode<Shape>(bytes({0x02})));
  EXPECT_TRUE(mp::decode<Shape>(bytes({0x81, 0x02, 0xc0})));
}

TEST(MsgpackList, ArraysAndByteStrings) {
  using List = std::vector<Point>;
  // A byte string is accepted as a sequence of its bytes, so an empty one is an empty list. With
  // one byte inside, that byte becomes an element, and an integer is no Point.
  auto empty_bin = mp::decode<List>(bytes({0xc4, 0x00}));
  ASSERT_TRUE(empty_bin);
  EXPECT_TRUE(empty_bin->empty());
  EXPECT_EQ(error_of<List>(bytes({0xc4, 0x01, 0x07})), "invalid type: integer `7`, expected struct Point");
  EXPECT_EQ(error_of<List>(bytes({0xc0})), "invalid type: unit value, expected a sequence");
  // 0x92 announces two elements, each a positional record with nil for the note and no flag.
  auto two = mp::decode<List>(bytes({0x92, 0x93, fixstr("a"), 0xc0, 0x01, 0x93, fixstr("b"), 0xc0, 0x02}));
  ASSERT_TRUE(two) << two.error();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].x, 2u);
}

TEST(MsgpackRecord, EveryPrefixOfAValueFailsWithAnInputError) {
  // The 40-character name is past the 31-byte short form and the number takes four bytes after its
  // marker, so the cuts below also fall inside a length and inside an integer.
  auto full = mp::encode(Point{std::string(40, 'n'), "note", 1700000000, true});
  ASSERT_TRUE(full);
  for (std::size_t n = 0; n < full->size(); ++n) {
    const std::vector<std::uint8_t> prefix(full->begin(), full->begin() + n);
    const std::string err = error_of<Point>(prefix);
    // Finding the prefix at position 0 means the text starts with it, which admits both the marker
    // and the data variant. A truncated record must be reported as short input, not as a missing
    // field.
    EXPECT_EQ(err.rfind("IO error while reading ", 0), 0u) << n << ": " << err;
  }
  // The whole value decodes, so the failures above come from the cut alone.
  EXPECT_TRUE(mp::decode<Point>(*full));
}

}  // namespace
