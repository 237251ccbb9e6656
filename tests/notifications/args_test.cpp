// Reading a notification and the removal list from a call's arguments: every refusal
// is the exact text the page receives.

#include "notifications/record.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using qarvo::notifications::NotificationData;
using qarvo::notifications::read_active_refs;
using qarvo::notifications::read_notification_data;
using qarvo::shell::InvokePayload;
using qarvo::shell::Json;

// The part each refusal shares. The tables below hold only what follows it.
const std::string kPrefix = "invalid args `options` for command `notify`: ";

// Takes the options as JSON text and not as a built value, so that a case like 5.0 or 2147483648
// reaches the reader in exactly the form it was written in.
qarvo::codec::Result<NotificationData, std::string> read_options(const std::string& options_json) {
  return read_notification_data("notify", "options", InvokePayload(Json::parse(R"({"options":)" + options_json + "}")));
}

// Returns the reason without its prefix, or "(accepted)" when the options were read, so one string
// comparison covers both outcomes. The min keeps substr from throwing when the error is shorter
// than the prefix, and the test then fails with the real text.
std::string refusal(const std::string& options_json) {
  auto r = read_options(options_json);
  if (r) return "(accepted)";
  EXPECT_TRUE(r.error().starts_with(kPrefix)) << r.error();
  return r.error().substr(std::min(kPrefix.size(), r.error().size()));
}

// No option is required. Optional fields stay unset, lists are empty and flags are false; only the
// id gets a value that is not a fixed default.
TEST(NotificationArgs, EmptyOptionsGiveTheDefaultRecordWithARandomId) {
  auto a = read_options("{}");
  ASSERT_TRUE(a.ok());
  EXPECT_FALSE(a->title || a->body || a->group || a->schedule || a->channel_id || a->icon || a->sound);
  EXPECT_TRUE(a->inbox_lines.empty() && a->attachments.empty() && a->extra.empty());
  EXPECT_FALSE(a->group_summary || a->ongoing || a->auto_cancel || a->silent);
  // Ids are drawn afresh: among a few reads, more than one value turns up.
  std::set<std::int32_t> ids;
  for (int i = 0; i < 8; ++i) ids.insert(read_options(R"({"title":"t","body":"b","group":"g","icon":"qarvo"})")->id);
  // Asks only that the eight ids are not all equal, so a chance repeat does not fail the test.
  EXPECT_GT(ids.size(), 1u);
}

// Keys the record does not know are skipped, whatever their type. "Title" is one of them: matched
// without regard to case, its number 5 would be refused as a title.
TEST(NotificationArgs, TheUisOptionsAreTaken) {
  auto a = read_options(R"({"title":"Hi","body":"there","group":"conv-1","icon":"qarvo","tag":"x","Title":5})");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->title, "Hi");
  EXPECT_EQ(a->body, "there");
  EXPECT_EQ(a->group, "conv-1");
  EXPECT_EQ(a->icon, "qarvo");
}

// The loop counts in 64 bits and includes both ends of the 32-bit range. Zero and negative ids are
// ordinary ids, not signs for "none".
TEST(NotificationArgs, IdsCoverTheWholeSignedRange) {
  for (std::int64_t id : {7LL, -1LL, 0LL, 2147483647LL, -2147483648LL}) {
    auto a = read_options(R"({"id":)" + std::to_string(id) + "}");
    ASSERT_TRUE(a.ok()) << id;
    EXPECT_EQ(a->id, id);
  }
}

TEST(NotificationArgs, ValuesAndTheirRefusals) {
  struct Case {
    const char* options;
    const char* reason;
  };
  // The ids 2147483648 and -2147483649 lie one step outside 32 bits and are refused, not wrapped.
  // 5.0 is refused although it is whole. Null does not stand for "left out" in the id, the flags,
  // the lists and the map, which is different from the optional texts.
  const Case cases[] = {
      {R"({"id":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"id":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"id":5.0})", "invalid type: floating point `5.0`, expected i32"},
      {R"({"id":"5"})", "invalid type: string \"5\", expected i32"},
      {R"({"id":null})", "invalid type: null, expected i32"},
      {R"({"title":5})", "invalid type: integer `5`, expected a string"},
      {R"({"silent":null})", "invalid type: null, expected a boolean"},
      {R"({"inboxLines":null})", "invalid type: null, expected a sequence"},
      {R"({"inboxLines":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"extra":null})", "invalid type: null, expected a map"},
      // Keys are read in byte order: "body" before "title", "actionTypeId" before "id".
      {R"({"title":1,"body":2})", "invalid type: integer `2`, expected a string"},
      {R"({"id":"x","actionTypeId":1})", "invalid type: integer `1`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct NotificationData"},
      {R"(null)", "invalid type: null, expected struct NotificationData"},
      {R"(true)", "invalid type: boolean `true`, expected struct NotificationData"},
      {R"({"schedule":{"at":{}}})", "missing field `date`"},
      {R"({"groupSummary":"yes"})", "invalid type: string \"yes\", expected a boolean"},
  };
  // The options are printed with a mismatch, since the loop gives no other hint of which case
  // failed.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.options), c.reason) << c.options;
}

// For an optional text null means the same as leaving it out, while an empty string is a value and
// is kept. The distinction matters later: a missing title is replaced by the product's name, an
// empty one is not.
TEST(NotificationArgs, NullAndEmptyTexts) {
  auto a = read_options(R"({"title":null,"body":""})");
  ASSERT_TRUE(a.ok());
  EXPECT_FALSE(a->title);
  EXPECT_EQ(a->body, "");
}

// The values under extra are passed on unread: nested lists, a null inside them, negative numbers
// and fractions come out equal to what went in.
TEST(NotificationArgs, ExtraKeepsItsValuesAsTheyCame) {
  auto a = read_options(R"({"extra":{"k":[1,{"a":null}],"n":-3,"f":1.5,"s":"x"}})");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->extra.at("k").value, Json::parse(R"([1,{"a":null}])"));
  EXPECT_EQ(a->extra.at("n").value, -3);
  EXPECT_EQ(a->extra.at("f").value, 1.5);
  EXPECT_EQ(a->extra.at("s").value, "x");
}

// An attachment may be an object, whose unknown keys such as "size" are skipped, or an array with
// the id first and the URL second. Both web and file URLs are accepted.
TEST(NotificationArgs, Attachments) {
  auto ok = read_options(R"({"attachments":[{"id":"a","url":"https://example.com/a.png","size":1}]})");
  ASSERT_TRUE(ok.ok());
  ASSERT_EQ(ok->attachments.size(), 1u);
  EXPECT_EQ(ok->attachments[0].id, "a");
  EXPECT_EQ(ok->attachments[0].url.href(), "https://example.com/a.png");
  auto file = read_options(R"({"attachments":[["a","file:///tmp/a.png"]]})");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->attachments[0].url.href(), "file:///tmp/a.png");

  struct Case {
    const char* options;
    const char* reason;
  };
  // The reader goes through an entry in order and stops at the first thing wrong. In array form
  // both elements are needed, so lengths 0 and 1 are reported as too short. A third element is
  // noticed after the first two were read, and is reported with a different text. URL refusals end
  // with the URL as the page wrote it.
  const Case cases[] = {
      {R"({"attachments":[{"id":"a","url":"images/a.png"}]})", "relative URL without a base: images/a.png"},
      {R"({"attachments":[{"url":"https://example.com/"}]})", "missing field `id`"},
      {R"({"attachments":[{"id":"a"}]})", "missing field `url`"},
      // The URL is read when its entry comes, before the missing id is noticed.
      {R"({"attachments":[{"url":"nope"}]})", "relative URL without a base: nope"},
      {R"({"attachments":[{"id":1,"url":"https://a/"}]})", "invalid type: integer `1`, expected a string"},
      {R"({"attachments":[{"id":"a","url":5}]})", "invalid type: integer `5`, expected a string representing an URL"},
      {R"({"attachments":[["a"]]})", "invalid length 1, expected struct Attachment with 2 elements"},
      {R"({"attachments":[[]]})", "invalid length 0, expected struct Attachment with 2 elements"},
      {R"({"attachments":[["a","https://a/","x"]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"attachments":["a"]})", "invalid type: string \"a\", expected struct Attachment"},
      {R"({"attachments":{}})", "invalid type: map, expected a sequence"},
      {R"({"attachments":[{"id":"a","url":"http://exa mple.com/"}]})",
       "invalid domain character: http://exa mple.com/"},
      {R"({"attachments":[{"id":"a","url":"https://a:99999/"}]})", "invalid port number: https://a:99999/"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.options), c.reason) << c.options;
}

TEST(NotificationArgs, TheArrayFormAndItsLengths) {
  // Up to iconColor (15 elements) is enough; the rest take their defaults.
  Json fifteen = Json::array({7, nullptr, "T", "B", nullptr, nullptr, nullptr, nullptr, "g", true, nullptr,
                              Json::array({"l"}), nullptr, nullptr, nullptr});
  // In array form the position stands for the key: here 0 is the id, 2 the title, 3 the body, 8
  // the group, 9 the group summary flag and 11 the inbox lines.
  auto a = read_options(fifteen.dump());
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->id, 7);
  EXPECT_EQ(a->title, "T");
  EXPECT_EQ(a->group, "g");
  EXPECT_TRUE(a->group_summary);
  EXPECT_EQ(a->inbox_lines, std::vector<std::string>{"l"});
  EXPECT_FALSE(a->silent);

  // Builds an array of n elements that are valid for their places, so that its length is the only
  // thing that can be refused.
  auto of_length = [](std::size_t n) {
    Json arr = Json::array();
    for (std::size_t i = 0; i < n; ++i) {
      // Each element is what its key takes.
      if (i == 0) arr.push_back(1);
      else if (i == 9 || i >= 17) arr.push_back(false);
      else if (i == 11 || i == 15) arr.push_back(Json::array());
      else if (i == 16) arr.push_back(Json::object());
      else arr.push_back(nullptr);
    }
    return arr.dump();
  };
  const std::string expected = ", expected struct NotificationData with 20 elements";
  // The reported length is not simply the array's. With 0, 9 or 11 elements the next one due is
  // the id, the flag or the inbox lines, and the text names one more than was given: 1, 10 and 12.
  // With 14 elements, where the missing one is iconColor, it names 14 itself. Keep the numbers as
  // they are, because the page receives these texts.
  EXPECT_EQ(refusal(of_length(0)), "invalid length 1" + expected);
  EXPECT_EQ(refusal(of_length(9)), "invalid length 10" + expected);
  EXPECT_EQ(refusal(of_length(11)), "invalid length 12" + expected);
  EXPECT_EQ(refusal(of_length(14)), "invalid length 14" + expected);
  // Fifteen is the shortest accepted length and twenty the longest. One more gives the other
  // wording, this time with the array's true length of 21.
  EXPECT_EQ(refusal(of_length(15)), "(accepted)");
  EXPECT_EQ(refusal(of_length(20)), "(accepted)");
  EXPECT_EQ(refusal(of_length(21)), "invalid length 21, expected fewer elements in array");
}

TEST(NotificationArgs, TheArgumentItself) {
  auto missing = read_notification_data("notify", "options", InvokePayload(Json::object()));
  ASSERT_FALSE(missing.ok());
  // An arguments object without the key and a payload that is no object at all give the same text,
  // since neither has a value under "options".
  EXPECT_EQ(missing.error(), kPrefix + "command notify missing required key options");
  auto not_object = read_notification_data("notify", "options", InvokePayload(Json::array()));
  EXPECT_EQ(not_object.error(), kPrefix + "command notify missing required key options");
  // A binary payload has no keys to look up either, but is refused with a reason of its own.
  auto bytes = read_notification_data("notify", "options", InvokePayload(qarvo::shell::Bytes{1, 2}));
  EXPECT_EQ(bytes.error(),
            kPrefix + "command notify expected a value for key options but the IPC call used a bytes payload");
}

TEST(NotificationArgs, HugeTextsAreReadWhole) {
  // 1 << 20 is 1,048,576 characters, sent once as the title and once as the body.
  std::string big(1 << 20, 'x');
  auto a = read_options(Json({{"title", big}, {"body", big}}).dump());
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->title->size(), big.size());
}

// The shell hands long arrays of byte values over as one binary value.
TEST(NotificationArgs, ByteArraysFromTheShellAreArraysAgain) {
  // "extra" comes before "inboxLines" in byte order, so its binary value has been accepted by the
  // time the refusal comes. That refusal is about the integer 1, so the binary value was opened as
  // the array [1] and its element read. Left binary, it would have been refused as a whole for not
  // being a sequence.
  Json options = {{"extra", {{"bytes", Json::binary({1, 2, 3})}}}, {"inboxLines", Json::binary({1})}};
  auto r = read_notification_data("notify", "options", InvokePayload(Json{{"options", options}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kPrefix + "invalid type: integer `1`, expected a string");
}

// Like refusal(), but takes the complete arguments, because here the key itself may be missing or
// null.
std::string refs_refusal(const std::string& args_json) {
  auto r = read_active_refs("remove_active", "notifications", InvokePayload(Json::parse(args_json)));
  if (r) return "(accepted)";
  const std::string prefix = "invalid args `notifications` for command `remove_active`: ";
  EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
  return r.error().substr(std::min(prefix.size(), r.error().size()));
}

TEST(NotificationArgs, RemovalRefs) {
  // A missing key, a null and a payload that is no object are accepted here, unlike for notify,
  // and give "no list". That is not the same as an empty list: the command clears everything
  // without a list and removes nothing with an empty one.
  for (const char* none : {R"({})", R"({"notifications":null})", R"([1,2])", R"("x")"}) {
    auto r = read_active_refs("remove_active", "notifications", InvokePayload(Json::parse(none)));
    ASSERT_TRUE(r.ok()) << none;
    EXPECT_FALSE(r->has_value()) << none;
  }
  // Covers both forms of an entry: objects with and without a tag, one with an unknown key, and
  // arrays with a null and with a text in the tag's place.
  auto refs = read_active_refs(
      "remove_active", "notifications",
      InvokePayload(Json::parse(R"({"notifications":[{"id":5},{"id":-3,"tag":"x","y":1},[5,null],[6,"t"]]})")));
  ASSERT_TRUE(refs.ok()) << refs.error();
  // The first star opens the result and the second the optional list inside it. The check on
  // refs.ok() above has to come before both.
  ASSERT_EQ((*refs)->size(), 4u);
  EXPECT_EQ((**refs)[0].id, 5);
  EXPECT_FALSE((**refs)[0].tag);
  EXPECT_EQ((**refs)[1].tag, "x");
  EXPECT_FALSE((**refs)[2].tag);
  EXPECT_EQ((**refs)[3].tag, "t");

  struct Case {
    const char* args;
    const char* reason;
  };
  // An object may leave out the tag, but the array form has to spell it as null, so [1] is too
  // short while [1,null] would do. Elements are checked before the length: ["x"] fails on its id
  // and [1,5,3] on its tag, although both also have a wrong length.
  const Case cases[] = {
      {R"({"notifications":{}})", "invalid type: map, expected a sequence"},
      {R"({"notifications":[5]})", "invalid type: integer `5`, expected struct ActiveNotificationRef"},
      {R"({"notifications":[{"tag":"x"}]})", "missing field `id`"},
      {R"({"notifications":[{"id":2147483648}]})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"notifications":[{"id":1.5}]})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"notifications":[{"id":"1"}]})", "invalid type: string \"1\", expected i32"},
      {R"({"notifications":[{"id":1,"tag":2}]})", "invalid type: integer `2`, expected a string"},
      {R"({"notifications":[[]]})", "invalid length 0, expected struct ActiveNotificationRef with 2 elements"},
      {R"({"notifications":[[1]]})", "invalid length 1, expected struct ActiveNotificationRef with 2 elements"},
      {R"({"notifications":[["x"]]})", "invalid type: string \"x\", expected i32"},
      {R"({"notifications":[[1,null,3]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"notifications":[[1,5,3]]})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(refs_refusal(c.args), c.reason) << c.args;
  // Bytes are refused here as well, although other payloads without the key count as "no list".
  auto bytes = read_active_refs("remove_active", "notifications", InvokePayload(qarvo::shell::Bytes{1}));
  EXPECT_EQ(bytes.error(),
            "invalid args `notifications` for command `remove_active`: command remove_active expected a "
            "value for key notifications but the IPC call used a bytes payload");
}

}  // namespace
