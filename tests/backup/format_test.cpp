// The shared forms of a backup: which tables a category list selects and what their
// entries are called, how values and manifests are written and read, the media folder
// and database name rules, and how progress reports are paced.

#include "src/features/backup/archive.hpp"
#include "src/features/backup/catalogue.hpp"
#include "src/features/backup/encoding.hpp"
#include "src/features/backup/export.hpp"
#include "src/features/backup/progress.hpp"
#include "src/features/backup/sqlite.hpp"
#include "tests/backup/backup_fixture.hpp"

#include <gtest/gtest.h>

namespace qarvo::app::backup {
namespace {

using namespace qarvo::backup_testing;

// Checks the small rules that export and restore share, mostly by calling one function with chosen
// input and comparing exact text. The tests stand alone and share no state; two of them make what
// they need, a scratch database and a recorder with a clock moved by hand. The manifest rules run
// from a table of cases, whose large inputs are generated. Exact output matters because both the
// archive's text and the progress payloads are compared byte for byte.
std::vector<std::string> labels_of(const std::vector<const BackupTableSpec*>& specs) {
  std::vector<std::string> out;
  for (const auto* s : specs) out.push_back(backup_table_label(*s));
  return out;
}

TEST(BackupFormatCatalogue, CategoriesSelectEntriesInCatalogueOrderOnce) {
  // The input is out of order on purpose, names settings twice and has an unknown category.
  // favorites is a real category but selects no table. drawer_media comes last here, yet its
  // media_files.drawer lands second, between tables of media_albums.
  const std::vector<std::string> asked{"settings", "favorites", "media_albums", "settings", "no_such", "drawer_media"};
  EXPECT_EQ(labels_of(select_table_specs(asked)),
            (std::vector<std::string>{"media_files.chat", "media_files.drawer", "albums", "album_media", "avatars",
                                      "drawer_collections", "settings"}));
  EXPECT_TRUE(select_table_specs({}).empty());
  EXPECT_EQ(backup_catalogue().size(), 21u);

  const auto chat = select_table_specs(std::vector<std::string>{"media_albums"});
  // One table, media_files, is split into a chat and a drawer part. The first name includes the
  // part and the second does not, so the two must not be mixed up.
  EXPECT_EQ(backup_entry_name(*chat[0]), "tables/media_files.chat.jsonl");
  EXPECT_EQ(backup_table_entry_name(*chat[0]), "tables/media_files.jsonl");
  const auto phrases = select_table_specs(std::vector<std::string>{"saved_phrases", "profile_details"});
  // rowid settles the order of phrases created at the same time, so repeated exports list them
  // alike.
  EXPECT_EQ(backup_order_by(*phrases[0]), "created_at, rowid");
  EXPECT_EQ(restore_target(*phrases[0]), "saved_phrases");
  // Profile details go back into a table of another name than the one they were exported from,
  // own_profile_details; phrases return to their own.
  EXPECT_EQ(restore_target(*phrases[1]), "restored_profile_details");
}

// Builds the inside of a JSON array with n values from very little text: n = 3 gives "{},{},{}", 8
// bytes, or 3n - 1, which the reserve covers. Zero gives an empty text.
std::string many_empty_objects(std::size_t n) {
  std::string out;
  out.reserve(3 * n);
  for (std::size_t i = 0; i < n; ++i) out += i ? ",{}" : "{}";
  return out;
}

struct ManifestCase {
  const char* name;
  std::string text;
  // When false, the loop stops after checking that parsing failed, so the remaining fields of such
  // a case are not compared.
  bool usable;
  std::vector<std::string> categories;
  bool from_other_app = false;
};

TEST(BackupFormatManifest, ReadersApplyTheManifestRules) {
  // Stands in when a manifest has no categories member; an empty list is kept as empty. For a
  // manifest from another app chat_messages and media_albums are removed, which leaves four.
  const std::vector<std::string> defaults{"chat_messages",   "media_albums", "saved_phrases",
                                          "saved_locations", "settings",     "sexual_health"};
  // Version and owner must be integers, so 2.0 and "2" are refused as versions. The refused owner
  // 9223372036854775808 is one above the largest signed 64-bit value, while -5 is fine. Filtering
  // a foreign list keeps duplicates. The value budget lies somewhere between the 200,000 objects
  // accepted and the 600,000 refused.
  const std::vector<ManifestCase> cases = {
      {"own, no categories", R"({"app":"qarvo","ownerUserId":5,"version":2})", true, defaults},
      {"empty categories", R"({"app":"qarvo","categories":[],"ownerUserId":5,"version":2})", true, {}},
      {"mixed categories",
       R"({"app":"qarvo","categories":["settings",7,"own_albums"],"ownerUserId":5,"version":2})",
       true,
       {"settings", "own_albums"}},
      {"no app: foreign, filtered",
       R"({"categories":["chat_messages","media_albums","blocked_profiles","favorites","settings","settings"],"ownerUserId":5,"version":2})",
       true,
       {"settings", "settings"},
       true},
      {"foreign without categories",
       R"({"app":"other","ownerUserId":-5,"version":2})",
       true,
       {"saved_phrases", "saved_locations", "settings", "sexual_health"},
       true},
      {"version 2.0", R"({"ownerUserId":5,"version":2.0})", false, {}},
      {"version \"2\"", R"({"ownerUserId":5,"version":"2"})", false, {}},
      {"version 3", R"({"ownerUserId":5,"version":3})", false, {}},
      {"owner 12.5", R"({"ownerUserId":12.5,"version":2})", false, {}},
      {"owner above i64", R"({"ownerUserId":9223372036854775808,"version":2})", false, {}},
      {"no owner", R"({"version":2})", false, {}},
      {"not an object", R"([2])", false, {}},
      {"not JSON", "{\"version\":2,", false, {}},
      // Millions of small values would parse to ~30 times their bytes: refused unparsed.
      {"too many values", R"({"ownerUserId":5,"version":2,"x":[)" + many_empty_objects(600'000) + "]}", false, {}},
      {"many values within the budget",
       R"({"app":"qarvo","ownerUserId":5,"version":2,"categories":[],"x":[)" + many_empty_objects(200'000) + "]}",
       true,
       {}},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.text);
    // The case name is printed on failure, as the line number is the same for the whole table.
    ASSERT_EQ(m.has_value(), c.usable) << c.name;
    if (!m) continue;
    EXPECT_EQ(m->categories, c.categories) << c.name;
    EXPECT_EQ(m->from_other_app, c.from_other_app) << c.name;
  }

  auto counts = parse_manifest(
      R"({"version":2,"ownerUserId":1,"exportedAt":"x","rowCounts":{"messages":10,"conversations":-1,"settings":2.5}})");
  ASSERT_TRUE(counts);
  // Bad optional members are dropped one by one and do not spoil the manifest: -1 and 2.5 are no
  // counts, so just messages remains, and a text as exportedAt reads as 0.
  EXPECT_EQ(counts->row_counts, (std::map<std::string, std::uint64_t>{{"messages", 10}}));
  EXPECT_EQ(counts->exported_at, 0);
  EXPECT_EQ(parse_manifest(R"({"version":2,"ownerUserId":1,"exportedAt":-42})")->exported_at, -42);

  // What the export writes reads back the same, members in byte order.
  const auto text = write_manifest({"settings", "nope", "settings"}, {{"settings", 3}, {"messages", 0}}, 1234, -9);
  EXPECT_EQ(text, R"({"app":"qarvo","categories":["settings","nope","settings"],"exportedAt":1234,"ownerUserId":-9,)"
                  R"("rowCounts":{"messages":0,"settings":3},"version":2})");
}

TEST(BackupFormatValues, SqlValuesAsArchiveLinesHoldThem) {
  TempDir dir("format-values");
  {
    ProfileDb db(dir / "v.sqlite3", false);
    // The column has no declared type, so SQLite keeps each value's own storage class and 1.0 is
    // not turned into an integer. 9e999 overflows to infinity, which JSON cannot express and which
    // becomes null. The cast makes a text with an invalid UTF-8 byte, written as U+FFFD, and the
    // blob 00 FF 10 becomes base64, "AP8Q".
    db.exec(
        "CREATE TABLE v (x);"
        "INSERT INTO v VALUES (NULL), (42), (-7), (1.0), (0.1), (-0.0), (1e300), (9e999), (-9e999),"
        " (CAST(X'66FF6F' AS TEXT)), (X'00FF10'), ('q\"\\\n\x01é'), (9223372036854775807);");
  }
  auto db = Database::open(dir / "v.sqlite3", Database::Mode::read_only);
  ASSERT_TRUE(db);
  auto rows = db->prepare("SELECT x FROM v ORDER BY rowid");
  ASSERT_TRUE(rows);
  const std::vector<std::string> expected = {"null",
                                             "42",
                                             "-7",
                                             "1.0",
                                             "0.1",
                                             "-0.0",
                                             "1e+300",
                                             "null",
                                             "null",
                                             "\"f\xEF\xBF\xBDo\"",
                                             "\"AP8Q\"",
                                             "\"q\\\"\\\\\\n\\u0001\xC3\xA9\"",
                                             "9223372036854775807"};
  // One step per expected value, in rowid order, so the list above must follow the order of the
  // INSERT. Both ways of writing a value are held to the same text.
  for (const auto& want : expected) {
    auto more = (*rows)->step();
    ASSERT_TRUE(more && *more);
    std::string line;
    append_sql_value(line, **rows, 0);
    EXPECT_EQ(line, want);
    auto value = sql_value_to_json(**rows, 0);
    ASSERT_TRUE(value);
    EXPECT_EQ(compact_json(*value), want) << "the two writers disagree";
  }
  // The statement has a single column, so index 1 must give an error and not a null that could
  // pass for data.
  auto beyond = sql_value_to_json(**rows, 1);
  EXPECT_FALSE(beyond);
}

TEST(BackupFormatValues, CompactJsonSortsMembersByBytesAndKeepsUtf8) {
  // Byte order puts "B" (0x42) before "a" (0x61), and "é", which starts with 0xC3, after the ASCII
  // names.
  Json v = Json::parse(R"({"b":[1,2.5,true,null],"B":{"z":1,"a":"ü\t"},"a":1.0,"é":0})");
  // A binary JSON value becomes an array of numbers, unlike a blob read from SQL, which becomes
  // base64 text.
  v["bin"] = Json::binary({1, 255});
  EXPECT_EQ(compact_json(v),
            "{\"B\":{\"a\":\"ü\\t\",\"z\":1},\"a\":1.0,\"b\":[1,2.5,true,null],\"bin\":[1,255],\"é\":0}");
}

TEST(BackupFormatValues, Base64IsStandardAndCanonical) {
  // FB FF splits into the 6-bit groups 62, 63 and 60. The first two are the characters in which
  // the standard and the URL alphabet differ.
  EXPECT_EQ(base64_encode(std::string("\xFB\xFF", 2)), "+/8=");
  EXPECT_EQ(base64_encode("abcd"), "YWJjZA==");
  EXPECT_EQ(base64_decode("YWJjZA=="), "abcd");
  EXPECT_EQ(base64_decode(""), "");
  // In order: padding too short, unused bits not zero ("B" where "A" belongs), padding in the
  // middle, a space, the URL alphabet, and data after the padding. Refusing the second keeps one
  // spelling per byte string.
  for (const char* bad : {"YWJjZA=", "YWJjZB==", "YW=jZA==", "YWJj ZA=", "-_8=", "YWJjZA==YQ=="})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(BackupFormatPaths, ProfileDatabasesAndTheirMediaFolders) {
  auto media = resolve_profile_media_dir("/data/chat-123.sqlite3");
  ASSERT_TRUE(media);
  EXPECT_EQ(*media, fs::path("/data/media-123"));
  EXPECT_EQ(*resolve_profile_media_dir("/data/chat.sqlite3"), fs::path("/data/media"));
  // "media" and 75 characters make 80 bytes, the longest folder name accepted; the 76 characters
  // further down make 81 and are refused.
  EXPECT_TRUE(resolve_profile_media_dir("/d/chat" + std::string(75, 'x') + ".sqlite3"));  // an 80-byte folder
  // The rule is case-sensitive, wants the exact extension and takes no space. The error names the
  // file without its folder.
  for (std::string name : {"Chat-1.sqlite3", "chat-1.sqlite", "chat-a b.sqlite3", "chat-1.sqlite3.x"}) {
    auto refused = resolve_profile_media_dir("/data/" + name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(backup_error_text(refused.error()), "not a profile database: " + name);
  }
  EXPECT_FALSE(resolve_profile_media_dir("/d/chat" + std::string(76, 'x') + ".sqlite3"));

  EXPECT_EQ(*profile_database_path("/app", "chat-1.sqlite3"), fs::path("/app/chat-1.sqlite3"));
  // Only a bare file name may be joined to the folder. Joining an absolute path such as
  // /tmp/chat.sqlite3 would discard /app altogether, and ".." would climb out of it. The backslash
  // is refused as well, although it is no separator on POSIX systems.
  for (const char* name : {"../x/chat-1.sqlite3", "/tmp/chat.sqlite3", "x/chat-1.sqlite3", "..", ".", "",
                           "chat-1.sqlite", "notes.sqlite3", "chat\\..\\x.sqlite3"}) {
    auto refused = profile_database_path("/app", name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(backup_error_text(refused.error()), "not a profile database: " + std::string(name));
  }
}

TEST(BackupFormatProgress, RowReportsAreThrottledButStartsAndEndsAlwaysGo) {
  Recorder rec;
  ProgressEmitter emitter(kExportProgressEvent, rec.sink(), rec.clock());
  BackupProgress p{"messages", 2, 5, 0, 10};
  emitter.emit_throttled(p);  // the first of a run always goes
  p.rows_done = 1;
  // 149 ms is one short of the interval; the further 1 ms below reaches exactly 150, which is
  // enough for a report to go.
  rec.now_ms += 149;
  emitter.emit_throttled(p);  // within 150 ms of the last one
  rec.now_ms += 1;
  p.rows_done = 2;
  emitter.emit_throttled(p);
  p.rows_done = 3;
  emitter.emit(p);  // an end report goes at once
  rec.now_ms += 10;
  emitter.emit_throttled(p);  // and restarts the clock

  auto events = rec.events();
  // Five calls make three reports: rows 0, 2 and 3. The report for row 1 is dropped, not sent
  // later.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "backup-export-progress");
  // Members keep this fixed order and are not sorted as in the archive's JSON.
  EXPECT_EQ(events[0].text, R"({"table":"messages","tableIndex":2,"tableCount":5,"rowsDone":0,"rowsTotal":10})");
  EXPECT_EQ(events[1].payload["rowsDone"], 2);
  EXPECT_EQ(events[2].payload["rowsDone"], 3);

  Recorder quiet;
  ProgressEmitter without_total(kImportProgressEvent, quiet.sink(), quiet.clock());
  without_total.emit({"settings", 0, 1, 0, std::nullopt});
  // An unknown total leaves rowsTotal out of the payload instead of writing null.
  EXPECT_EQ(quiet.events().at(0).text, R"({"table":"settings","tableIndex":0,"tableCount":1,"rowsDone":0})");
}

}  // namespace
}  // namespace qarvo::app::backup
