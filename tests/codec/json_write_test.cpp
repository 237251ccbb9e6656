// The JSON writer driven by the field tables: members in table order whatever the
// struct's order, null or left out for an absent optional as the table says, escaping,
// integer limits, nesting, and documents the strict reader takes back unchanged.

#include "codec/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Nested inside both outer types, so its own table is exercised at depth. The defaulted equality
// lets the tests compare a whole value after a round trip.
struct Inner {
  std::optional<std::string> label;
  std::vector<std::int32_t> values;
  bool operator==(const Inner&) const = default;
};

// Declared in one order, written in the table's.
struct Outer {
  std::optional<Inner> inner;
  std::uint64_t id = 0;
  std::string name;
  std::optional<bool> flag;
  std::vector<Inner> items;
  // A std::map iterates in key order, which makes the written member order predictable whatever
  // order the entries were inserted in.
  std::map<std::string, std::int64_t> counts;
  bool operator==(const Outer&) const = default;
};

// The same shape, but absent members are left out.
struct Sparse {
  std::string name;
  std::optional<std::string> note;
  std::optional<Inner> inner;
  std::optional<bool> flag;
  bool operator==(const Sparse&) const = default;
};

}  // namespace

namespace qarvo::codec {

// The specialisations have to come before the first use of the reader or writer with these types,
// and they live in the codec's namespace because that is where the primary template is declared.
template <>
struct Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::tuple{field("label", &Inner::label, Presence::optional),
                                            field("values", &Inner::values, Presence::defaulted)};
};

template <>
struct Record<Outer> {
  // The order of this tuple, not of the struct, decides the output: name and id come first
  // although inner is declared first.
  static constexpr std::string_view name = "Outer";
  static constexpr auto fields = std::tuple{
      field("name", &Outer::name, Presence::required),    field("id", &Outer::id, Presence::required),
      field("flag", &Outer::flag, Presence::optional),    field("inner", &Outer::inner, Presence::optional),
      field("items", &Outer::items, Presence::defaulted), field("counts", &Outer::counts, Presence::defaulted)};
};

template <>
struct Record<Sparse> {
  static constexpr std::string_view name = "Sparse";
  // This switches absent optionals from null to being left out. It holds for this table only; an
  // Inner inside a Sparse still writes its null label.
  static constexpr Absent absent = Absent::omit;
  static constexpr auto fields =
      std::tuple{field("name", &Sparse::name, Presence::required), field("note", &Sparse::note, Presence::optional),
                 field("inner", &Sparse::inner, Presence::optional), field("flag", &Sparse::flag, Presence::optional)};
};

}  // namespace qarvo::codec

namespace {

namespace json = qarvo::codec::json;

TEST(JsonWriter, RecordsFollowTheirTable) {
  struct Case {
    const char* what;
    Outer value;
    std::string text;
  };
  const Case cases[] = {
      {"defaults: absent optionals are null, empty containers stay",
       {},
       R"({"name":"","id":0,"flag":null,"inner":null,"items":[],"counts":{}})"},
      {"table order, nested record, list of records, sorted map keys",
       {Inner{"in", {-1, 0, 2147483647}}, 7, "n", false, {Inner{}, Inner{"x", {}}}, {{"b", -9}, {"a", 1}}},
       R"({"name":"n","id":7,"flag":false,"inner":{"label":"in","values":[-1,0,2147483647]},)"
       R"("items":[{"label":null,"values":[]},{"label":"x","values":[]}],"counts":{"a":1,"b":-9}})"},
      {"integer limits",
       {std::nullopt,
        std::numeric_limits<std::uint64_t>::max(),
        "",
        true,
        {},
        {{"min", std::numeric_limits<std::int64_t>::min()}}},
       R"({"name":"","id":18446744073709551615,"flag":true,"inner":null,"items":[],"counts":{"min":-9223372036854775808}})"},
      {"escaping in values and keys; other bytes pass through",
       {std::nullopt, 1, "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f h\xc3\xa9", std::nullopt, {}, {{"k\"\n", 0}}},
       R"({"name":"q\"b\\s/\b\f\n\r\t\u0001\u001f)"
       "\x7f h\xc3\xa9"
       R"(","id":1,"flag":null,"inner":null,"items":[],"counts":{"k\"\n":0}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto text = json::write(c.value);
    EXPECT_EQ(text, c.text);
    // Reading the text back catches a writer and an expected string that agree on something the
    // strict reader would refuse.
    auto back = json::read<Outer>(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, c.value);
  }
}

TEST(JsonWriter, OmittingTableLeavesOutAbsentMembersOnly) {
  struct Case {
    Sparse value;
    std::string text;
  };
  // Only an empty optional counts as absent: a flag of false, an empty note and a default Inner
  // are all present and therefore written. The required name appears even when empty.
  const Case cases[] = {
      {{}, R"({"name":""})"},
      {{"n", std::nullopt, std::nullopt, false}, R"({"name":"n","flag":false})"},
      {{"n", "", Inner{}, std::nullopt}, R"({"name":"n","note":"","inner":{"label":null,"values":[]}})"},
      {{"n", "a", std::nullopt, true}, R"({"name":"n","note":"a","flag":true})"},
  };
  for (const auto& c : cases) {
    const auto text = json::write(c.value);
    EXPECT_EQ(text, c.text);
    auto back = json::read<Sparse>(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, c.value);
  }
}

TEST(JsonWriter, BareValues) {
  EXPECT_EQ(json::write(nullptr), "null");
  EXPECT_EQ(json::write(std::optional<std::string>{}), "null");
  EXPECT_EQ(json::write(std::optional<std::string>{"x"}), R"("x")");
  EXPECT_EQ(json::write(std::vector<std::optional<bool>>{true, std::nullopt}), "[true,null]");
  // The explicit length is needed because a string built from "\0" alone would stop at the
  // terminator and be empty.
  EXPECT_EQ(json::write(std::string("\0", 1)), R"("\u0000")");
  // An int8_t is a character type in C++, so this makes sure it is written as a number.
  EXPECT_EQ(json::write(std::int8_t{-128}), "-128");
}

}  // namespace
