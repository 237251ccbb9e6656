// Rewriting the archive owner's id (5) into the importing user's (7) wherever a row
// holds it, and nowhere else.

#include "src/features/backup/remap.hpp"
#include "src/features/backup/catalogue.hpp"

#include <gtest/gtest.h>

namespace qarvo::app::backup {
namespace {

// The tests below share this constant remap, so 5 is the one id that may change in their inputs;
// ids such as 3, 4, 9 and 15 stand for values that have to survive.
const OwnerRemap k5to7(5, 7);

TEST(BackupRemap, IdTexts) {
  // An empty optional means the text is not a rewritable form. A rewritten pair comes back with
  // the smaller id first, so "9:5" turns into 9 and 7 and is written "7:9", while "05:3" is read
  // as numbers and loses its leading zero. The same reordering happens to a pair embedded in a
  // local-system id.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"5", "7"},
      {"5:9", "7:9"},
      {"9:5", "7:9"},
      {"3:5", "3:7"},
      {"05:3", "3:7"},
      {"5:5", "5:7"},
      {"5:9:1", std::nullopt},
      {"-5:9", std::nullopt},
      {"5 :9", std::nullopt},
      {"15", std::nullopt},
      {"5:99999999999999999999", std::nullopt},
      {"local-system:SystemRestored:5:9:1700000000000", "local-system:SystemRestored:7:9:1700000000000"},
      {"local-system:Typing:9:5:1", "local-system:Typing:7:9:1"},
      {"local-system:x:5:y", std::nullopt},
      {"local-system:x:5", std::nullopt},
      {"local-system:5", std::nullopt},
      {"group:5", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(remap_owner_id_string(k5to7, text), want) << text;

  // Both halves must fit a signed 64-bit integer: its largest value parses, one more is refused,
  // and so is an empty half on either side of the colon.
  EXPECT_EQ(parse_pair_id("9223372036854775807:0"), (std::pair<std::int64_t, std::int64_t>{INT64_MAX, 0}));
  EXPECT_FALSE(parse_pair_id("9223372036854775808:0"));
  EXPECT_FALSE(parse_pair_id(":1"));
  EXPECT_FALSE(parse_pair_id("1:"));
}

TEST(BackupRemap, JsonValuesAtAnyDepth) {
  struct Case {
    const char* before;
    const char* after;
    bool changed;
  };
  // Only the integer 5 and id texts count, so the float 5.0 stays. Object keys are rewritten like
  // values.
  const std::vector<Case> cases = {
      {"5", "7", true},
      {"5.0", "5.0", false},
      {"\"5\"", "\"7\"", true},
      {"-5", "-5", false},
      {"18446744073709551615", "18446744073709551615", false},
      {"[1,[2,[3,{\"a\":[5]}]]]", "[1,[2,[3,{\"a\":[7]}]]]", true},
      {"{\"5\":\"x\"}", "{\"7\":\"x\"}", true},
      // "5" becomes "7" and meets the "7" already there: the later key in order wins.
      {"{\"5\":\"from five\",\"7\":\"seven\"}", "{\"7\":\"seven\"}", true},
      {"{\"3:5\":1,\"4\":2}", "{\"3:7\":1,\"4\":2}", true},
      {"[true,null,\"x\"]", "[true,null,\"x\"]", false},
  };
  for (const auto& c : cases) {
    auto v = Json::parse(c.before);
    // The value is edited in place and the return says whether anything changed.
    EXPECT_EQ(remap_owner_ids(k5to7, v), c.changed) << c.before;
    EXPECT_EQ(v, Json::parse(c.after)) << c.before;
  }
}

TEST(BackupRemap, RowPassRewritesJsonTextOnlyWhenItChanged) {
  const auto specs = select_table_specs(std::vector<std::string>{"chat_messages", "media_albums"});
  // The result is indexed past the two names asked for, so these positions depend on what the
  // selection adds and how it orders it.
  const BackupTableSpec& messages = *specs[2];
  const BackupTableSpec& chat_media = *specs[3];

  auto row = Json::parse(R"({
    "message_id": "local-system:SystemRestored:5:9:123",
    "conversation_id": "5:9",
    "sender_id": 5,
    "body_json": "[5, \"5:3\"]",
    "reply_preview_json": "{ \"text\": \"15 apples\" }",
    "reactions_json": "[not json",
    "type": "{5}",
    "unknown_member": 5
  })");
  remap_row_ids(k5to7, row, messages);
  EXPECT_EQ(row["message_id"], "local-system:SystemRestored:7:9:123");
  EXPECT_EQ(row["conversation_id"], "7:9");
  EXPECT_EQ(row["sender_id"], 7);
  // The text was parsed, remapped and written out again, hence the lost space after the comma;
  // "5:3" became 7 and 3, then was sorted.
  EXPECT_EQ(row["body_json"], "[7,\"3:7\"]");
  EXPECT_EQ(row["reply_preview_json"], "{ \"text\": \"15 apples\" }") << "unchanged JSON keeps its bytes";
  // Text that does not parse as JSON is kept as it was instead of failing the row.
  EXPECT_EQ(row["reactions_json"], "[not json");
  EXPECT_EQ(row["type"], "{5}");
  EXPECT_EQ(row["unknown_member"], 5) << "members outside the entry's columns are left alone";

  auto media = Json::parse(R"({"media_key":"image:5","file":"5","sender_id":5,"conversation_id":"9:5"})");
  remap_row_ids(k5to7, media, chat_media);
  EXPECT_EQ(media["file"], "5") << "file columns are never rewritten";
  EXPECT_EQ(media["conversation_id"], "7:9");
  EXPECT_EQ(media["media_key"], "image:5");
}

}  // namespace
}  // namespace qarvo::app::backup
