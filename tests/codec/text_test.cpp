// The text helpers every library shares: escapes decoded as the URL Standard and the
// private schemes need them, ASCII case, base64 in both alphabets, and the words a
// reader uses for the value it refused.

#include "codec/text.hpp"
#include "codec/found.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qarvo::codec {
namespace {

using namespace std::string_literals;

TEST(CodecText, PercentDecodeLenientAndStrict) {
  struct Case {
    std::string in;
    std::string lenient;                // malformed escapes kept as they stand
    std::optional<std::string> strict;  // none on a malformed escape
  };
  const Case cases[] = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"a%20b", "a b", "a b"},
      {"%41%4a%4A", "AJJ", "AJJ"},
      {"%00x", "\0x"s, "\0x"s},
      {"%e2%82%ac", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"%", "%", std::nullopt},
      {"100%", "100%", std::nullopt},
      {"%4", "%4", std::nullopt},
      {"%zz", "%zz", std::nullopt},
      {"%4g", "%4g", std::nullopt},
      {"%%41", "%A", std::nullopt},
      {"+", "+", "+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::percent_decode(c.in), c.lenient) << c.in;
    EXPECT_EQ(text::percent_decode_strict(c.in), c.strict) << c.in;
  }
  // A whole value: everything but the unreserved bytes escaped, and back again unchanged.
  const std::pair<std::string_view, std::string_view> encoded[] = {
      {"", ""}, {"aZ09-_.~", "aZ09-_.~"}, {"a b&c=d", "a%20b%26c%3Dd"}, {"\xc3\xa9/?#%", "%C3%A9%2F%3F%23%25"}};
  for (const auto& [in, out] : encoded) {
    EXPECT_EQ(text::percent_encode_component(in), out) << in;
    EXPECT_EQ(text::percent_decode(out), in) << out;
  }
}

TEST(CodecText, AsciiCaseAndHexDigits) {
  EXPECT_EQ(text::ascii_lower("HeLLo-World_09"), "hello-world_09");
  // Bytes above ASCII are never letters here, whatever the locale says.
  EXPECT_EQ(text::ascii_lower("\xc3\x84X"), "\xc3\x84x");
  EXPECT_TRUE(text::ascii_iequals("Content-Type", "content-TYPE"));
  EXPECT_FALSE(text::ascii_iequals("\xc3\x84", "\xc3\xa4"));

  const std::pair<char, int> digits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},
                                         {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}};
  for (auto [c, v] : digits) EXPECT_EQ(text::hex_digit_value(c), v) << c;
}

TEST(CodecText, Base64Alphabets) {
  EXPECT_EQ(text::base64_digit('A'), 0);
  EXPECT_EQ(text::base64url_digit('9'), 61);
  EXPECT_EQ(text::base64_digit('+'), 62);
  EXPECT_EQ(text::base64_digit('/'), 63);
  EXPECT_EQ(text::base64_digit('-'), -1);
  EXPECT_EQ(text::base64url_digit('-'), 62);
  EXPECT_EQ(text::base64url_digit('_'), 63);
  EXPECT_EQ(text::base64url_digit('+'), -1);
  EXPECT_EQ(text::base64_digit('='), -1);
  EXPECT_EQ(text::base64url_digit('='), -1);

  // Every tail length, and the bytes that differ between the alphabets (0xfb 0xff).
  for (const std::string& bytes : {""s, "f"s, "fo"s, "foo"s, "foob"s, "fooba"s, "\xfb\xff\xbf"s, "\0\0"s}) {
    const auto url = text::base64url_encode(bytes);
    EXPECT_EQ(url.find_first_of("+/="), std::string::npos) << url;
    EXPECT_EQ(text::base64url_decode(url), bytes) << url;
    EXPECT_EQ(text::base64_decode(text::base64_encode(bytes)), bytes);
  }
  EXPECT_EQ(text::base64url_encode("\xfb\xff\xbf"), "-_-_");
  EXPECT_EQ(text::base64_encode("\xfb\xff\xbf"), "+/+/");

  const std::string refused[] = {"QUJDR", "QR", "QQ==", "Q+", "Q Q", "=", "-_-_="};
  for (const auto& t : refused) EXPECT_EQ(text::base64url_decode(t), std::nullopt) << t;
}

TEST(CodecFound, DocumentValuesInTheReadersWords) {
  const std::pair<nlohmann::json, std::string> cases[] = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {-5, "integer `-5`"},
      {18446744073709551615ull, "integer `18446744073709551615`"},
      {1.0, "floating point `1.0`"},
      {1e21, "floating point `1000000000000000000000.0`"},
      {"a\"\n\x01", "string \"a\\\"\\n\\u{1}\""},
      {nlohmann::json::array({1}), "sequence"},
      {nlohmann::json::binary({1, 2}), "sequence"},
      {nlohmann::json::object(), "map"},
  };
  for (const auto& [value, words] : cases) EXPECT_EQ(found::describe(value), words) << value.dump();
  EXPECT_EQ(found::invalid_type(nlohmann::json("x"), "u64"), "invalid type: string \"x\", expected u64");
  EXPECT_EQ(found::invalid_value(nlohmann::json(-1), "u8"), "invalid value: integer `-1`, expected u8");
}

}  // namespace
}  // namespace qarvo::codec
