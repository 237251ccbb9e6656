/*
 * Checks which JSON texts the strict reader accepts, the exact words and positions of its
 * refusals, and the text the writer produces. The tests feed literal bodies to the record readers,
 * or to json::read and json::Reader directly, and compare the decoded value or the error. An
 * error's text() carries line and column, while its message is the same wording without them. The
 * restriction tests for the writer go the other way, from a restriction through its payload to the
 * written string. No state is shared between tests; small helpers fold success and failure into
 * one string so that a single comparison covers both.
 */
#include "codec/json.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api_client/records/device_records.hpp"
#include "api_client/records/public_config.hpp"
#include "api_client/records/restriction_payload.hpp"

namespace {

namespace json = qarvo::codec::json;
using qarvo::api_client::PublicConfig;
using qarvo::api_client::read_public_config;

// Gives "(read)" for an accepted body, so a text that ought to be refused shows up as a plain
// mismatch and error() is asked only after a failure.
std::string config_error(std::string_view body) {
  auto r = read_public_config(body);
  return r ? "(read)" : r.error().text();
}

TEST(StrictJsonPublicConfig, AcceptedForms) {
  struct Case {
    const char* body;
    PublicConfig want;
  };
  const Case cases[] = {
      {R"({"registration":{"mode":"invite"},"signIn":{"google":true,"apple":false}})", {"invite", true, false}},
      {R"({"registration":{"mode":"closed"}})", {"closed", false, false}},
      {R"({"registration":{"mode":"open"},"signIn":{}})", {"open", false, false}},
      {R"({"registration":{"mode":"open"},"signIn":[]})", {"open", false, false}},
      {R"({"registration":{"mode":"open"},"signIn":[true]})", {"open", true, false}},
      {R"([{"mode":"open"},{"google":false,"apple":true}])", {"open", false, true}},
      {R"([["open"]])", {"open", false, false}},
      {R"({"registration":{"mode":"open","limit":3},"features":{"a":[1,{"b":null}],"c":-1.5e3}})",
       {"open", false, false}},
      {R"({"signIn":{"apple":true},"registration":{"mode":"OPEN"}})", {"OPEN", false, true}},
      {" \t\r\n{ \"registration\" : { \"mode\" : \"sp\\u00e9cial\\n\" } }\n ",
       {"sp\xc3\xa9"
        "cial\n",
        false, false}},
      {R"({"registration":{"mode":"\ud83d\ude00"}})", {"\xf0\x9f\x98\x80", false, false}},
  };
  for (const auto& c : cases) {
    auto got = read_public_config(c.body);
    // Leaves the test at the first refused body, because the next line dereferences got.
    ASSERT_TRUE(got) << c.body << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.body;
  }
}

TEST(StrictJsonPublicConfig, ErrorTextsWithPositions) {
  struct Case {
    const char* body;
    const char* error;
  };
  // The column counts what has been read on the current line, from 0 for empty input, and starts
  // again after a newline. A missing field is known only at the closing brace, column 2 for {}. A
  // duplicate is refused once its key is read, at column 34 in the mode rows, so equal values make
  // no difference. The rows with x show that a skipped value is still parsed, and that its fault
  // is reported before the missing registration is noticed.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{}", "missing field `registration` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct PublicConfig with 2 elements at line 1 column 2"},
      {R"({"signIn":{"google":true}})", "missing field `registration` at line 1 column 26"},
      {"{\n  \"signIn\": {}\n}", "missing field `registration` at line 3 column 1"},
      {R"({"registration":{}})", "missing field `mode` at line 1 column 18"},
      {R"({"registration":[]})",
       "invalid length 0, expected struct RegistrationConfig with 1 element at line 1 column 18"},
      {R"({"registration":{"mode":"open"},"signIn":{"google":null}})",
       "invalid type: null, expected a boolean at line 1 column 55"},
      {R"({"registration":{"mode":"open"},"signIn":null})",
       "invalid type: null, expected struct SignInConfig at line 1 column 45"},
      {R"({"registration":{"mode":"a","mode":"b"}})", "duplicate field `mode` at line 1 column 34"},
      {R"({"registration":{"mode":"a","mode":"a"}})", "duplicate field `mode` at line 1 column 34"},
      {R"({"registration":{"mode":7}})", "invalid type: integer `7`, expected a string at line 1 column 25"},
      {R"({"registration":{"mode":"x"}} x)", "trailing characters at line 1 column 31"},
      {R"([{"mode":"open"},])", "trailing comma at line 1 column 18"},
      {R"([{"mode":"open"},{},1])", "trailing characters at line 1 column 21"},
      {R"({"registration":{"mode":"x"},})", "trailing comma at line 1 column 30"},
      {R"({"registration":{"mode":"x"})", "EOF while parsing an object at line 1 column 28"},
      {R"("open")", "invalid type: string \"open\", expected struct PublicConfig at line 1 column 6"},
      {"null", "invalid type: null, expected struct PublicConfig at line 1 column 4"},
      {R"({"registration":{"mode":"a"} "signIn":{}})", "expected `,` or `}` at line 1 column 30"},
      {R"({"registration" {}})", "expected `:` at line 1 column 17"},
      {R"({registration:1})", "key must be a string at line 1 column 2"},
      {R"({"registration":{"mode":"a\q"}})", "invalid escape at line 1 column 28"},
      {"{\"registration\":{\"mode\":\"a\x01\"}}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 27"},
      {"{\"registration\":{\"mode\":\"a\xff\"}}", "invalid unicode code point at line 1 column 27"},
      // A \u escape's faults, each placed where reading it stopped.
      {R"({"registration":{"mode":"\u12g4"}})", "invalid escape at line 1 column 30"},
      {R"({"registration":{"mode":"\u12)", "EOF while parsing a string at line 1 column 29"},
      {R"({"registration":{"mode":"\udc00"}})", "lone leading surrogate in hex escape at line 1 column 31"},
      {R"({"registration":{"mode":"\ud800\u0041"}})", "lone leading surrogate in hex escape at line 1 column 37"},
      {R"({"registration":{"mode":"\ud800x"}})", "unexpected end of hex escape at line 1 column 31"},
      {R"({"registration":{"mode":"\ud800\x"}})", "unexpected end of hex escape at line 1 column 32"},
      {R"({"x":[1,2 3]})", "expected `,` or `]` at line 1 column 11"},
      {R"({"x":tru})", "expected ident at line 1 column 9"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":-})", "invalid number at line 1 column 7"},
      {R"({"x":1e999})", "number out of range at line 1 column 10"},
      {R"({"x":@})", "expected value at line 1 column 6"},
      {R"({"registration":{"mode":"open"},"signIn":{"google":1}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 52"},
  };
  // Nothing is dereferenced here, so one wrong row does not hide the results of the rows after it.
  for (const auto& c : cases) EXPECT_EQ(config_error(c.body), c.error) << c.body;
}

TEST(StrictJsonRecords, ChallengeAndBanAppealAnswers) {
  using qarvo::api_client::read_ban_appeal_response;
  using qarvo::api_client::read_challenge_response;
  // Folds both outcomes into one string; the "error: " prefix keeps a refusal apart from a
  // challenge that was read.
  auto challenge = [](std::string_view body) {
    auto r = read_challenge_response(body);
    return r ? r->challenge : "error: " + r.error().text();
  };
  EXPECT_EQ(challenge(R"({"challenge":"abc","status":1})"), "abc");
  EXPECT_EQ(challenge(R"(["abc"])"), "abc");
  // A required string does not take null: the field counts as present with the wrong type, not as
  // missing.
  EXPECT_EQ(challenge(R"({"challenge":null})"), "error: invalid type: null, expected a string at line 1 column 17");
  EXPECT_EQ(challenge("{}"), "error: missing field `challenge` at line 1 column 2");
  EXPECT_EQ(challenge(R"({"challenge":"a","challenge":"a"})"),
            "error: duplicate field `challenge` at line 1 column 28");
  EXPECT_EQ(challenge("[]"),
            "error: invalid length 0, expected struct ChallengeResponse with 1 element at line 1 column 2");
  // The struct has one field, so after "a" only the closing bracket may follow. The report points
  // at column 6, where the second element begins.
  EXPECT_EQ(challenge(R"(["a","b"])"), "error: trailing characters at line 1 column 6");
  // One body holds one document. The first object ends at column 17, and the second is refused at
  // its opening brace, column 19.
  EXPECT_EQ(challenge(R"({"challenge":"a"} {})"), "error: trailing characters at line 1 column 19");

  auto appeal = read_ban_appeal_response(R"({"status":"pending"})");
  ASSERT_TRUE(appeal);
  EXPECT_EQ(appeal->status, "pending");
  auto empty = read_ban_appeal_response("[]");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(),
            "invalid length 0, expected struct BanAppealResponse with 1 element at line 1 column 2");
  auto missing = read_ban_appeal_response("{}");
  ASSERT_FALSE(missing);
  // Compares message, which leaves the position out, where the checks above use text().
  EXPECT_EQ(missing.error().message, "missing field `status`");
}

TEST(StrictJsonReader, GeneralValuesForOtherReaders) {
  // The list includes both ends of the signed 64-bit range, which must be read without overflow or
  // rounding.
  auto numbers = json::read<std::vector<std::int64_t>>("[0, -1, 9223372036854775807, -9223372036854775808]");
  ASSERT_TRUE(numbers) << numbers.error().text();
  EXPECT_EQ(numbers->back(), INT64_MIN);
  auto negative = json::read<std::uint64_t>("-1");
  ASSERT_FALSE(negative);
  // An integer outside the target's range is an invalid value, as 256 is for u8 below, whereas a
  // number with a fraction is an invalid type for an integer target.
  EXPECT_EQ(negative.error().text(), "invalid value: integer `-1`, expected u64 at line 1 column 2");
  auto fraction = json::read<std::uint32_t>("1.5");
  ASSERT_FALSE(fraction);
  EXPECT_EQ(fraction.error().text(), "invalid type: floating point `1.5`, expected u32 at line 1 column 3");
  auto too_big = json::read<std::uint8_t>("256");
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message, "invalid value: integer `256`, expected u8");

  auto map = json::read<std::map<std::string, std::optional<std::string>>>(R"({"a":"x","b":null})");
  ASSERT_TRUE(map) << map.error().text();
  EXPECT_EQ(map->at("a"), "x");
  // A null member keeps its key and holds an empty optional; at() would throw if the key had been
  // dropped.
  EXPECT_FALSE(map->at("b"));
  auto list_error = json::read<std::vector<std::string>>(R"(["a",])");
  ASSERT_FALSE(list_error);
  EXPECT_EQ(list_error.error().text(), "trailing comma at line 1 column 6");
}

TEST(StrictJsonReader, RecursionLimit) {
  // Builds depth opening brackets followed by as many closing ones, so 127 gives 254 characters.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string shallow = nested(127), too_deep = nested(128);
  json::Reader ok(shallow);
  // finish() runs only if the value was skipped, and confirms that nothing is left after it.
  EXPECT_TRUE(ok.skip_value() && ok.finish());
  json::Reader deep(too_deep);
  EXPECT_FALSE(deep.skip_value());
  // The limit strikes at the 128th opening bracket, hence column 128; the closing brackets are not
  // reached.
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");
}

TEST(RestrictionPayloadJson, WritesAllMembersInOrder) {
  using namespace qarvo::api_client;
  // Joins the two steps, building the payload and writing it, so each check compares final JSON.
  // The payload has the same seven members for each kind, in the same order, with null where the
  // restriction has nothing to give.
  auto text = [](const Restriction& r, std::optional<bool> agreed, std::optional<std::string> why) {
    return json::write(restriction_payload_from(r, agreed, std::move(why)));
  };
  const Restriction ban = restriction::TimedBan{BanDetails{1700000000, std::nullopt, std::nullopt, false}};
  EXPECT_EQ(
      text(ban, true, std::nullopt),
      R"({"kind":"timedBan","region":null,"reason":null,"expiresAt":1700000000,"subReason":null,"automated":false,"agreementCompleted":true})");
  // An agreement that is not known is written as null, which stays distinct from false.
  EXPECT_EQ(
      text(ban, std::nullopt, std::nullopt),
      R"({"kind":"timedBan","region":null,"reason":null,"expiresAt":1700000000,"subReason":null,"automated":false,"agreementCompleted":null})");
  // A ban takes its reason from its own details, so the separately passed text does not appear.
  // The quote and the newline are escaped on writing, and a negative expiry is written as it is.
  EXPECT_EQ(
      text(restriction::TimedBan{BanDetails{-5, "r\"1", "s\n", true}}, false, "ignored"),
      R"({"kind":"timedBan","region":null,"reason":"r\"1","expiresAt":-5,"subReason":"s\n","automated":true,"agreementCompleted":false})");
  // Neither the agreement nor the extra text reaches an age verification: the reason is its own,
  // and agreementCompleted stays null although true was passed.
  EXPECT_EQ(
      text(restriction::AgeVerification{VerificationRegion::Other, "age"}, true, "x"),
      R"({"kind":"ageVerification","region":"other","reason":"age","expiresAt":null,"subReason":null,"automated":null,"agreementCompleted":null})");
  // Only the region's spelling matters here, so the comparison stops after 46 characters, in the
  // middle of the key "reason".
  EXPECT_EQ(text(restriction::AgeVerification{VerificationRegion::Us, "a"}, std::nullopt, std::nullopt).substr(0, 46),
            R"({"kind":"ageVerification","region":"us","reaso)");
  // This kind has no reason of its own and so uses the passed text, or null without one, as the
  // next check shows.
  EXPECT_EQ(
      text(restriction::TrustVendorRejected{}, true, "vendor said no"),
      R"({"kind":"trustVendorRejected","region":null,"reason":"vendor said no","expiresAt":null,"subReason":null,"automated":null,"agreementCompleted":null})");
  EXPECT_EQ(
      text(restriction::TrustVendorRejected{}, std::nullopt, std::nullopt),
      R"({"kind":"trustVendorRejected","region":null,"reason":null,"expiresAt":null,"subReason":null,"automated":null,"agreementCompleted":null})");
  // The string held by Other becomes the reason unchanged, while kind is the fixed word "other".
  EXPECT_EQ(
      text(restriction::Other{"SHADOW"}, std::nullopt, std::nullopt),
      R"({"kind":"other","region":null,"reason":"SHADOW","expiresAt":null,"subReason":null,"automated":null,"agreementCompleted":null})");
}

TEST(RestrictionPayloadJson, BanAgreementClaim) {
  using qarvo::api_client::decode_ban_agreement_state;
  // "absent", "true"/"false", or "error: ..."; also checks the reader stops right after the value.
  auto flag = [](std::string claim) {
    // The added comma stands for the rest of a larger document. The decoder must leave it unread,
    // since it reads one value and not a whole body.
    const std::string doc = claim + " ,";
    json::Reader r(doc);
    auto got = decode_ban_agreement_state(r);
    if (!got) return "error: " + got.error().message;
    // peek_ws steps over the added space, so a decoder that stopped early or read too far does not
    // find the comma here.
    if (r.peek_ws() != ',') return std::string("reader not after the value");
    // Absence has two forms, no state at all or a state whose flag is empty, and the checks below
    // treat them alike.
    if (!*got || !(*got)->isAgreementCompleted) return std::string("absent");
    return std::string(*(*got)->isAgreementCompleted ? "true" : "false");
  };
  EXPECT_EQ(flag(R"({"isAgreementCompleted": true})"), "true");
  EXPECT_EQ(flag(R"({"isAgreementCompleted": null, "extra": [1, {"a": 2}]})"), "absent");
  EXPECT_EQ(flag(R"({"isAgreementCompleted": true, "isAgreementCompleted": false})"),
            "error: duplicate field `isAgreementCompleted`");
  // Unlike the records above, an empty array is accepted here, because the struct's only field is
  // optional.
  EXPECT_EQ(flag("[]"), "absent");
  EXPECT_EQ(flag("[false]"), "false");
  EXPECT_EQ(flag("[true, true]"), "error: trailing characters");
  EXPECT_EQ(flag("null"), "absent");
  EXPECT_EQ(flag("{}"), "absent");
  EXPECT_EQ(flag(R"("yes")"), "error: invalid type: string \"yes\", expected struct JwtBanDetails");
  EXPECT_EQ(flag(R"({"isAgreementCompleted": 1})"), "error: invalid type: integer `1`, expected a boolean");
}

}  // namespace
