// Restoring archives: a round trip as the same owner, another owner's archive, another
// app's, batches that let other writers in, failures late in an import, and archives
// built to hurt.

#include "src/features/backup/import.hpp"
#include "src/features/backup/catalogue.hpp"
#include "src/features/backup/encoding.hpp"
#include "src/features/backup/export.hpp"
#include "tests/backup/backup_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <future>
#include <thread>

namespace qarvo::app::backup {
namespace {

using namespace qarvo::backup_testing;

// The categories used to export and re-import as the same owner; the round trip compares two
// archives made of exactly these. favorites is not among them: its import fills
// restored_favorite_profiles.
const std::vector<std::string> kPortable = {"chat_messages", "media_albums",    "drawer_media", "settings",
                                            "saved_phrases", "saved_locations", "sexual_health"};

// An import can fail in two ways, so a test has to look at both fields. `error` holds the text of
// a failed run; an archive without a usable manifest leaves `error` empty and comes back as
// result.ok false with result.error "invalid_format".
struct Imported {
  BackupImportResult result;
  std::string error;
  std::vector<Event> events;
};

// Runs one import to its end and gathers what the tests look at. Categories are taken by value
// because they are moved into the request; the default limits apply unless a test shrinks them to
// force many batches.
Imported import_into(const fs::path& db, std::int64_t owner, const fs::path& archive,
                     std::vector<std::string> categories, const ImportLimits& limits = {}) {
  Recorder rec;
  // The emitter reports into the recorder and takes its time from the recorder's clock, so the
  // recorder has to be declared first and outlive it.
  ProgressEmitter progress(kImportProgressEvent, rec.sink(), rec.clock());
  auto r = run_backup_import(ImportRequest{db, owner, archive, std::move(categories)}, progress, limits);
  Imported out;
  out.events = rec.events();
  // On failure `result` keeps its default values, so its fields mean something only while `error`
  // is empty.
  if (r) out.result = *r;
  else out.error = backup_error_text(r.error());
  return out;
}

// Exports as kOwner, whichever database is given. The ASSERT needs a void function and leaves only
// this helper: the calling test goes on after a failed export and then fails on the archive it
// reads.
void export_to(const fs::path& db, const fs::path& archive, std::vector<std::string> categories) {
  ProgressEmitter progress(kExportProgressEvent, {});
  auto done =
      export_backup_to_path(ExportRequest{db, kOwner, std::move(categories), Json::object()}, archive, progress);
  ASSERT_TRUE(done) << backup_error_text(done.error());
}

// Names only, sorted because directory order is unspecified. A folder that does not exist gives
// the same empty list as an empty one, so an empty result does not show that the folder was made.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// An archive of the given entries after a manifest of owner `owner`.
void write_archive(const fs::path& path, std::int64_t owner, std::vector<RawEntry> entries,
                   const Json& categories = kAllCategories, std::string_view app = "qarvo") {
  // The manifest is appended as the last entry, the place where the round trip also finds it in
  // exported archives. `entries` is a copy, so a caller's list can be used again without gaining a
  // manifest.
  entries.push_back({"manifest.json", manifest_text(owner, categories, app)});
  write_text(path, raw_zip(entries));
}

// Gives each test a folder of its own with a source side, which is exported, and a target side,
// which is imported into. Both databases carry the owner's id 5 in their names, and the import
// puts media in the media-5 folder beside the target database.
class BackupImport : public ::testing::Test {
 protected:
  // Has to stay the first member: members are initialised in declaration order, and the paths
  // below are built from it.
  TempDir dir{"import"};
  fs::path source_db = dir / "source" / "chat-5.sqlite3";
  fs::path target_db = dir / "target" / "chat-5.sqlite3";
  fs::path target_media = dir / "target" / "media-5";
  fs::path archive = dir / "backup.zip";

  // Makes the folders but no database. Tests that need an existing target open a ProfileDb on it
  // first; the favorites test relies on there being none.
  void SetUp() override {
    fs::create_directories(source_db.parent_path());
    fs::create_directories(target_db.parent_path());
  }
  // The block ends the ProfileDb's life on return, so the source is closed again before a test
  // exports it.
  void make_source() {
    ProfileDb db(source_db);
    fill_profile(db, dir / "source" / "media-5");
  }
};

TEST_F(BackupImport, RoundTripAsTheSameOwnerIsByteIdentical) {
  make_source();
  export_to(source_db, archive, kPortable);
  { ProfileDb fresh(target_db); }
  // The target has its tables but no content at this point, so whatever is found in it afterwards
  // came from the archive.
  auto first = import_into(target_db, kOwner, archive, kPortable);
  ASSERT_EQ(first.error, "");
  ASSERT_TRUE(first.result.ok);

  const auto original = read_archive(archive);
  // The manifest is the last entry, and its rowCounts has one number per exported table.
  const auto counts = Json::parse(original.back().data)["rowCounts"];
  std::uint64_t expected_rows = 0;
  for (const auto& [label, n] : counts.items()) expected_rows += n.get<std::uint64_t>();
  // Restoring one's own archive drops no row, so the import's count has to equal the sum over the
  // manifest's tables. This would not hold for another owner's archive, where some rows are left
  // out.
  EXPECT_EQ(first.result.rows_imported, expected_rows);

  // With false as the second argument the fixture adds no tables of its own, so the checks see the
  // database as the import left it.
  ProfileDb target(target_db, false);
  // A successful import sets the version to 0. The fixture's database starts at 13, which is what
  // the late failure test still finds after a failed import.
  EXPECT_EQ(target.scalar("PRAGMA user_version"), 0);
  // The marker message belongs to archives of another owner; one's own restore adds none.
  EXPECT_EQ(target.scalar("SELECT COUNT(*) FROM messages WHERE type = 'SystemRestored'"), 0);
  // The leading % would also match "restored-drawer:77", the form another owner's key takes, so
  // this shows that the key kept its plain form.
  EXPECT_EQ(target.scalar("SELECT media_key FROM media_files WHERE media_key LIKE '%drawer:%'"), "drawer:77");
  // The archived reason is kept as exported here, while a conversation from another owner's
  // archive comes in as "not_found".
  EXPECT_EQ(target.scalar("SELECT archived_reason FROM conversations WHERE conversation_id = '5:11'"), "ws_delete");
  const auto restored = files_in(target_media);
  EXPECT_EQ(restored.size(), 6u);
  for (const auto& name : restored) EXPECT_TRUE(is_media_file_name(name)) << name;
  // Ordered by album so that the first row is a1, whose cover content is known: the file gets a
  // new name, but its bytes have to be those the source was filled with.
  const auto cover = target.query("SELECT preview_cover_file FROM albums ORDER BY album_id");
  EXPECT_NE(cover[0][0], cover[1][0]) << "every restored media file gets a name of its own";
  EXPECT_EQ(read_text(target_media / cover[0][0].get<std::string>()), media_bytes(3));

  // The restored database exports to the same archive.
  export_to(target_db, dir / "again.zip", kPortable);
  const auto again = read_archive(dir / "again.zip");
  // Equal names also mean equal lengths, which the loop below needs before it indexes both lists
  // with the same i.
  ASSERT_EQ(entry_names(again), entry_names(original));
  // Stops one short of the end to leave out the manifest, whose exportedAt depends on when the
  // export ran. It is compared below without that field.
  for (std::size_t i = 0; i + 1 < again.size(); ++i) EXPECT_EQ(again[i].data, original[i].data) << again[i].name;
  auto m1 = Json::parse(original.back().data), m2 = Json::parse(again.back().data);
  m1.erase("exportedAt");
  m2.erase("exportedAt");
  EXPECT_EQ(m1, m2);

  // Reports: a start and an end per table, the manifest's counts as totals.
  const auto& events = first.events;
  // Must stop the test when the list is empty, since front() and back() are undefined on an empty
  // vector.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().text,
            R"({"table":"conversations","tableIndex":0,"tableCount":16,"rowsDone":0,"rowsTotal":3})");
  EXPECT_EQ(events.back().payload["table"], "sexual_health_sti_tests");
  // rowsDone in the last report is the table's final count: one test row was restored.
  EXPECT_EQ(events.back().payload["rowsDone"], 1);
}

// The archive belongs to user 5 and is imported by user 9, so ids that name the owner have to
// change: "5:11" becomes "9:11", and a reply preview's senderId becomes 9. Ids of other people,
// such as sender 11, stay. Rows that cannot be carried over as they are get a new key, a null link
// or a table of their own.
TEST_F(BackupImport, AnotherOwnersArchiveIsRewrittenToTheImportingUser) {
  make_source();
  export_to(source_db, archive, kAllCategories);
  const fs::path db9 = dir / "target" / "chat-9.sqlite3";
  {
    // group:42 exists before the import and keeps a null archived reason, while 9:11, which the
    // import creates, is marked "not_found". The block closes this connection before the import
    // starts.
    ProfileDb db(db9);
    db.exec(
        "INSERT INTO conversations (conversation_id, participants_json, created_at, updated_at)"
        " VALUES ('group:42', '[]', 1, 1);");
  }
  auto imported = import_into(db9, 9, archive, kAllCategories);
  ASSERT_EQ(imported.error, "");
  ProfileDb db(db9, false);
  // The conversation between the archive's owner and the importing user is gone with its rows.
  EXPECT_EQ(db.query("SELECT conversation_id, archived_reason FROM conversations ORDER BY 1"),
            Json::parse(R"([["9:11","not_found"],["group:42",null]])"));
  EXPECT_EQ(db.query("SELECT conversation_id FROM conversation_meta"), Json::parse(R"([["9:11"]])"));
  // Leaves out the marker message, which is checked on its own further down. The preview is JSON
  // inside a text column, so the owner's id has to be replaced within that text too.
  EXPECT_EQ(db.query("SELECT message_id, sender_id, reply_preview_json FROM messages WHERE type != 'SystemRestored'"),
            Json::parse(R"([["m2",11,"{\"senderId\":9}"]])"));
  // The drawer key gets a "restored-" prefix, while the key that belongs to a message keeps its
  // form.
  EXPECT_EQ(db.query("SELECT media_key FROM media_files ORDER BY 1"),
            Json::parse(R"([["restored-drawer:77"],["video:msg:m2"]])"));
  // Both albums are restored but lose their link to a conversation.
  EXPECT_EQ(db.query("SELECT album_id, conversation_id FROM albums ORDER BY 1"),
            Json::parse(R"([["a1",null],["a2",null]])"));
  EXPECT_EQ(db.scalar("SELECT conversation_id FROM sexual_health_encounters"), nullptr);
  EXPECT_EQ(db.scalar("SELECT value FROM settings WHERE key = 'recentGifs'"), "[9]");
  EXPECT_EQ(db.query("SELECT key FROM restored_profile_details"), Json::parse(R"([["profile"]])"));
  // The archive owner's profile and albums are kept apart in restored_ tables. own_profile_details
  // stays empty, so the importing user's own details are not replaced by someone else's.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM restored_own_album_media"), 1);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM own_profile_details"), 0);
  // The archive's only favorite is the importing user: skipped, but the table is there.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM restored_favorite_profiles"), 0);
  // One marker, for the one new conversation that has messages.
  const auto markers = db.query(
      "SELECT message_id, conversation_id, sender_id, timestamp, reactions_json FROM messages"
      " WHERE type = 'SystemRestored'");
  // Guards the indexing below: with no marker, markers[0] would read past the end.
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers[0][1], "9:11");
  // The id ends in the marker's own timestamp, which differs from run to run, so the expected text
  // is built from the row just read.
  EXPECT_EQ(markers[0][0], "local-system:SystemRestored:9:11:" + std::to_string(markers[0][3].get<std::int64_t>()));
  EXPECT_EQ(markers[0][2], 0);
  EXPECT_EQ(markers[0][4], "[]");
}

// The archive's owner and the importing user are both 5, so what holds rows back here is the
// manifest's app name and not the owner. The manifest and the request both name the categories,
// yet conversations, encounters and favorites do not come in.
TEST_F(BackupImport, AnotherAppsArchiveBringsOnlyWhatMayComeFromOutside) {
  write_archive(archive, 5,
                {{"tables/settings.jsonl",
                  "{\"key\":\"privacy\",\"value\":\"{}\"}\n{\"key\":\"theme\",\"value\":\"x\"}\n"
                  "{\"value\":\"no key\"}\n{\"key\":7,\"value\":\"7\"}\n"},
                 {"tables/sexual_health_encounters.jsonl",
                  R"({"id":"e1","occurred_at":1,"display_name":"x","tags_json":"[]","created_at":1})"
                  "\n"},
                 {"tables/sexual_health_sti_tests.jsonl",
                  R"({"id":"t1","tested_at":1,"test_type":"a","result":"b","created_at":1})"
                  "\n"},
                 {"tables/conversations.jsonl",
                  R"({"conversation_id":"1:2","participants_json":"[]","created_at":1,"updated_at":1})"
                  "\n"},
                 {"remote/favorites.json", R"([{"profileId":"77"}])"}},
                Json::array({"settings", "sexual_health", "chat_messages", "favorites"}), "otherapp");
  { ProfileDb fresh(target_db); }
  auto imported = import_into(target_db, 5, archive, kAllCategories);
  ASSERT_EQ(imported.error, "");
  // Two rows: the "privacy" setting and the STI test. "theme" is not taken, nor are the settings
  // row without a key and the one whose key is a number.
  EXPECT_EQ(imported.result.rows_imported, 2u);
  ProfileDb db(target_db, false);
  EXPECT_EQ(db.query("SELECT key FROM settings"), Json::parse(R"([["privacy"]])"));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sexual_health_encounters"), 0);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM sexual_health_sti_tests"), 1);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM conversations"), 0);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM restored_favorite_profiles"), 0);
}

TEST_F(BackupImport, ImportingTwiceUpsertsAndKeepsTheLocalArchiveState) {
  make_source();
  export_to(source_db, archive, kPortable);
  { ProfileDb fresh(target_db); }
  auto first = import_into(target_db, kOwner, archive, kPortable);
  ASSERT_EQ(first.error, "");
  {
    ProfileDb db(target_db, false);
    // Changes every conversation, with both local choices (archived state) and a field the archive
    // also holds (name), so the second import shows which side wins for each.
    db.exec("UPDATE conversations SET archived = 0, archived_reason = NULL, archived_at = NULL, name = 'Local'");
  }
  auto second = import_into(target_db, kOwner, archive, kPortable);
  ASSERT_EQ(second.error, "");
  // Rows that only update an existing one are counted as well, so the second total equals the
  // first although no new conversation appears.
  EXPECT_EQ(second.result.rows_imported, first.result.rows_imported);
  ProfileDb db(target_db, false);
  // The local archived fields survive, while the name goes back to the archive's "Eleven".
  EXPECT_EQ(
      db.query("SELECT archived, archived_reason, archived_at, name FROM conversations WHERE conversation_id = '5:11'"),
      Json::parse(R"([[0,null,null,"Eleven"]])"));
  // Twelve is the six files of the first import, which stay in the folder, plus six new ones.
  EXPECT_EQ(files_in(target_media).size(), 12u) << "each import writes every media file anew";
}

// No ProfileDb is opened on the target first, so the import has to make the database for the
// favorites. Ids are accepted as a number or as digits in a string: 123 and "77" pass, while
// "12a", an empty id, 1.5 and entries that are no object or have no profileId are skipped. "5" is
// the importing user and is skipped too.
TEST_F(BackupImport, FavoritesIntoADatabaseThatDidNotExist) {
  write_archive(archive, 5,
                {{"tables/settings.jsonl", R"({"key":"privacy","value":"{}"})"
                                           "\n"},
                 {"remote/favorites.json",
                  R"([{"profileId":123,"notes":""},{"profileId":"12a"},{"profileId":""},{"profileId":"5"},)"
                  R"({"profileId":"77","notes":"n","phoneNumber":"+1"},"x",{"nope":1},{"profileId":1.5}])"}});
  auto imported = import_into(target_db, 5, archive, {"settings", "favorites"});
  ASSERT_EQ(imported.error, "");
  // Only the two favorites count. The settings row is in the archive and was asked for, but adds
  // nothing here.
  EXPECT_EQ(imported.result.rows_imported, 2u);
  ProfileDb db(target_db, false);
  // An empty note is stored as null, just like a missing one.
  EXPECT_EQ(db.query("SELECT * FROM restored_favorite_profiles ORDER BY 1"),
            Json::parse(R"([["123",null,null],["77","n","+1"]])"));
  // The favorites table and the index SQLite makes for its key are all there is: no settings table
  // and no other part of the app's schema is made.
  EXPECT_EQ(db.query("SELECT name FROM sqlite_master"),
            Json::parse(R"([["restored_favorite_profiles"],["sqlite_autoindex_restored_favorite_profiles_1"]])"));
}

// The database and the media folder an import makes are the owner's alone, as all the
// app keeps, even under an empty umask.
TEST_F(BackupImport, WhatAnImportCreatesIsPrivateWhateverTheUmask) {
  make_source();
  export_to(source_db, archive, kPortable);
  { ProfileDb fresh(target_db); }
  // The media folder of a database that exists, and a database made for favorites.
  write_archive(dir / "favorites.zip", 5, {{"remote/favorites.json", R"([{"profileId":"77"}])"}});
  const fs::path new_db = dir / "target" / "chat-6.sqlite3";
  // The umask belongs to the whole process, so it is put back right after the two imports and
  // before the first ASSERT, which could leave the test early. With it at 0, the modes found below
  // are those the import asked for.
  const mode_t old = ::umask(0);
  auto imported = import_into(target_db, kOwner, archive, kPortable);
  auto favorites = import_into(new_db, 5, dir / "favorites.zip", {"favorites"});
  ::umask(old);
  ASSERT_EQ(imported.error, "");
  ASSERT_EQ(favorites.error, "");
  struct stat st {};
  ASSERT_EQ(::stat(target_media.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(new_db.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The phrases entry mixes two usable rows with a CRLF ending, blank lines, an array, an empty
// object and a null phrase, and its last line has no newline. What is not a usable row is passed
// over without an error; the broken lines further down do stop the import.
TEST_F(BackupImport, RowsThatAreNotRowsAndEntriesThatFallBack) {
  write_archive(
      archive, 5,
      {{"tables/saved_phrases.jsonl",
        "{\"phrase\":\"a\",\"created_at\":1}\r\n\n   \n[1,2]\n{}\n{\"phrase\":null}\n"
        "{\"phrase\":\"b\",\"created_at\":true}"},
       {"tables/media_files.jsonl",
        R"({"media_key":"drawer:1","kind":"image","fetched_at":1,"fetch_status":"ok","view_once":0,"file":"0123456789abcdef0123456789abcdef"})"
        "\n"},
       {"tables/avatars.jsonl", R"({"media_hash":"h","file":"0123456789abcdef0123456789abcdef","fetched_at":1})"
                                "\n"}},
      Json::array({"saved_phrases", "media_albums"}));
  { ProfileDb fresh(target_db); }
  auto imported = import_into(target_db, 5, archive, {"saved_phrases", "media_albums", "drawer_media"});
  ASSERT_EQ(imported.error, "");
  // Phrases "a" and "b" plus one media_files row; the avatar is not counted.
  EXPECT_EQ(imported.result.rows_imported, 3u);
  ProfileDb db(target_db, false);
  EXPECT_EQ(db.query("SELECT phrase, created_at FROM saved_phrases ORDER BY 1"), Json::parse(R"([["a",1],["b",1]])"));
  // The whole table's entry stands in for the chat subset (drawer keys and all); a plain
  // file name restores nothing, and an avatar needs its file.
  EXPECT_EQ(db.query("SELECT media_key, file FROM media_files"), Json::parse(R"([["drawer:1",null]])"));
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM avatars"), 0);
  std::vector<std::string> tables;
  for (const auto& e : imported.events) tables.push_back(e.payload["table"]);
  // A table read from an entry reports its start and its end. The drawer subset, which finds no
  // entry, reports once.
  EXPECT_EQ(std::count(tables.begin(), tables.end(), "media_files.chat"), 2);
  EXPECT_EQ(std::count(tables.begin(), tables.end(), "media_files.drawer"), 1) << "the drawer subset has no fallback";

  // `error` is compared as a prefix, because some messages go on with detail from the JSON parser.
  struct Broken {
    std::string line;
    std::string error;
  };
  // One line each for cut-off JSON, a nested value, a byte (0xFF) that never occurs in UTF-8, and
  // too many values. The last holds 1,800,000 commas, well over the 500,000 limit; it is not valid
  // JSON either, but the limit is the error that has to come back.
  for (const auto& b : std::vector<Broken>{
           {"{", "corrupt row in saved_phrases: "},
           {"{\"phrase\":\"x\",\"created_at\":[1]}", "unsupported nested value in row"},
           {"{\"phrase\":\"\xFF\"}", "stream did not contain valid UTF-8"},
           {"{\"phrase\":[" + std::string(3 * 600'000, ',') + "]}",
            "corrupt row in saved_phrases: more than 500000 values"},
       }) {
    // The good row in front makes the import fail on its second line, after it has already taken a
    // row.
    write_archive(dir / "broken.zip", 5,
                  {{"tables/saved_phrases.jsonl", "{\"phrase\":\"ok\",\"created_at\":1}\n" + b.line}});
    auto failed = import_into(target_db, 5, dir / "broken.zip", {"saved_phrases"});
    EXPECT_TRUE(failed.error.starts_with(b.error)) << failed.error;
  }
}

TEST_F(BackupImport, NothingAskedOrNoManifest) {
  make_source();
  export_to(source_db, archive, kPortable);
  { ProfileDb fresh(target_db); }
  // An empty list of categories is a success with no rows and no reports, but it still sets the
  // version to 0 as any successful import does.
  auto none = import_into(target_db, kOwner, archive, {});
  ASSERT_EQ(none.error, "");
  EXPECT_TRUE(none.result.ok);
  EXPECT_EQ(none.result.rows_imported, 0u);
  EXPECT_TRUE(none.events.empty());
  EXPECT_EQ(ProfileDb(target_db, false).scalar("PRAGMA user_version"), 0);

  write_text(dir / "plain.zip", raw_zip({{"tables/settings.jsonl", "{}"}}));
  // This database does not exist. The manifest has to be judged before anything is created, or a
  // refused archive would leave an empty database behind.
  const fs::path untouched = dir / "target" / "chat-6.sqlite3";
  auto invalid = import_into(untouched, kOwner, dir / "plain.zip", kPortable);
  EXPECT_FALSE(invalid.result.ok);
  EXPECT_EQ(invalid.result.error, "invalid_format");
  EXPECT_FALSE(fs::exists(untouched));

  // A SQLite file is a regular file with real content, so this gets past the file check and fails
  // as a zip. It comes back as error text, unlike a zip without a manifest.
  auto not_zip = import_into(target_db, kOwner, source_db, kPortable);
  EXPECT_EQ(not_zip.error, "Not a zip archive");
  // A FIFO never gets a writer here: the import must refuse it, not wait on it.
  ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0600), 0);
  EXPECT_EQ(import_into(target_db, kOwner, dir / "pipe.zip", kPortable).error, "not a regular file");
}

// Each phrase is different, so no row replaces another and the table's row count equals the number
// of lines imported.
std::string phrase_lines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i)
    lines += "{\"created_at\":" + std::to_string(i) + ",\"phrase\":\"phrase number " + std::to_string(i) + "\"}\n";
  return lines;
}

// A writer of its own that retries often, so it sees every pause between batches.
int quick_busy(void*, int tries) {
  if (tries > 20'000) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

// The import runs on a second thread while this one reads and writes through its own connection.
// SQLite locks the whole database for a writer, so a write to settings gets in only if the import
// commits and lets go between batches.
TEST_F(BackupImport, BatchesLetAnotherConnectionWriteMidImport) {
  const int rows = 30'000;
  write_archive(archive, 5, {{"tables/saved_phrases.jsonl", phrase_lines(rows)}});
  { ProfileDb fresh(target_db); }
  ImportLimits limits;
  // At about 2,000 rows a batch, 30,000 rows make some 15 batches, enough for the first commit to
  // be seen long before the last.
  limits.batch_bytes = 100'000;  // about 2,000 rows a batch
  // std::launch::async is needed: a deferred run would not start before get(). The lambda holds
  // references to limits, so limits has to be declared before the future, whose destructor waits
  // for the import if the test leaves early.
  auto running =
      std::async(std::launch::async, [&] { return import_into(target_db, 5, archive, {"saved_phrases"}, limits); });

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(target_db.c_str(), &other), SQLITE_OK);
  sqlite3_busy_handler(other, quick_busy, nullptr);
  // Wait for the first commit, then write between two batches.
  std::int64_t seen = 0;
  // Polls until committed rows show up, for at least 5 seconds before it gives up.
  for (int i = 0; i < 5000 && seen == 0; ++i) {
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(other, "SELECT COUNT(*) FROM saved_phrases", -1, &count, nullptr);
    if (sqlite3_step(count) == SQLITE_ROW) seen = sqlite3_column_int64(count, 0);
    // Finalizing in each round ends the read, so the next count sees newer commits and this
    // connection holds no lock that could stand in the import's way.
    sqlite3_finalize(count);
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(seen, 0);
  EXPECT_EQ(sqlite3_exec(other, "INSERT INTO settings VALUES ('probe', '1')", nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(other);
  // A zero wait only asks for the state. It has to be asked right after the insert, before closing
  // or waiting gives the import time to finish.
  const bool import_still_running = running.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  sqlite3_close(other);
  EXPECT_TRUE(import_still_running) << "the write got in only after the import ended";
  // Fewer rows than the total show that the first commit was a batch and not the whole import.
  EXPECT_LT(seen, rows);

  // Waits for the import to end; the counts below are final only after this.
  auto done = running.get();
  ASSERT_EQ(done.error, "");
  EXPECT_EQ(done.result.rows_imported, static_cast<std::uint64_t>(rows));
  ProfileDb db(target_db, false);
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM saved_phrases"), rows);
  // The other connection's row is still there: later batches did not undo it.
  EXPECT_EQ(db.scalar("SELECT value FROM settings WHERE key = 'probe'"), "1");
}

TEST_F(BackupImport, ALateFailureKeepsCommittedBatchesAndRollsBackTheLast) {
  // 10,000 good lines come before one cut off in the middle, so several batches are committed
  // before the error.
  write_archive(archive, 5, {{"tables/saved_phrases.jsonl", phrase_lines(10'000) + "{\"phrase\":\"late\",\n"}});
  { ProfileDb fresh(target_db); }
  ImportLimits limits;
  // A line is about 50 bytes, so a batch is roughly 1,200 rows and the good lines fill about
  // eight.
  limits.batch_bytes = 60'000;
  limits.pause = std::chrono::milliseconds(1);
  auto failed = import_into(target_db, 5, archive, {"saved_phrases"}, limits);
  EXPECT_TRUE(failed.error.starts_with("corrupt row in saved_phrases: ")) << failed.error;
  ProfileDb db(target_db, false);
  const auto kept = db.scalar("SELECT COUNT(*) FROM saved_phrases").get<std::int64_t>();
  // Some rows but not all: the commits made before the error stand, so a failed import can leave
  // part of a table behind.
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, 10'000) << "the batch in flight was rolled back";
  EXPECT_EQ(db.scalar("PRAGMA user_version"), 13) << "a failed import leaves the version alone";
}

// Each case is an archive whose album row points at a media entry that must be refused, with the
// exact error expected. After each one the media folder has to be empty, including when the
// failure comes while an entry's content is being read.
TEST_F(BackupImport, HostileArchivesWriteNothingOutsideTheMediaFolder) {
  { ProfileDb fresh(target_db); }
  const std::string row_head = R"({"content_id":"c1","album_id":"a","position":0,"file":{"$mediaRef":")";
  // Closes the JSON string that row_head leaves open, then both objects, so `ref` lands in the row
  // unescaped.
  auto album_row = [&](const std::string& ref) { return row_head + ref + "\"}}\n"; };
  struct Case {
    const char* name;
    std::vector<RawEntry> entries;
    std::string error;
  };
  // In an entry the third value asks for deflate, the fourth is the stated size, the fifth the
  // Unix mode and the sixth a ZIP64 size. 0120777 marks a symbolic link whose content is its
  // target. 0xF0000000 states about 4 billion bytes for empty content. The last case states 100
  // bytes for 1,048,576, so it passes the size check and is caught while reading.
  const std::vector<Case> cases = {
      {"a path for a name",
       {{"tables/own_album_media.jsonl", album_row("../../evil.bin")}, {"../../evil.bin", "x"}},
       "corrupt row in own_album_media: ../../evil.bin is not a media entry"},
      {"a missing entry",
       {{"tables/own_album_media.jsonl", album_row("media/9.bin")}},
       "archive entry media/9.bin not found"},
      {"a symbolic link",
       {{"tables/own_album_media.jsonl", album_row("media/0.bin")}, {"media/0.bin", "/etc/passwd", false, {}, 0120777}},
       "archive entry media/0.bin is a symbolic link"},
      {"a deflate bomb",
       {{"tables/own_album_media.jsonl", album_row("media/0.bin")}, {"media/0.bin", "", true, 0xF0000000u}},
       "archive entry media/0.bin expands beyond what an archive of this size may hold"},
      {"a ZIP64 size of an exabyte",
       {{"tables/own_album_media.jsonl", album_row("media/0.bin")},
        {"media/0.bin", "tiny", true, {}, 0100644, 1ULL << 60}},
       "archive entry media/0.bin expands beyond what an archive of this size may hold"},
      {"a size that lies",
       {{"tables/own_album_media.jsonl", album_row("media/0.bin")},
        {"media/0.bin", std::string(1 << 20, 'z'), true, 100}},
       "entry media/0.bin holds more than its stated 100 bytes"},
  };
  // The cases share one target database, so each import also runs after the failures before it.
  for (const auto& c : cases) {
    write_archive(archive, 5, c.entries);
    auto failed = import_into(target_db, 5, archive, {"own_albums"});
    EXPECT_EQ(failed.error, c.error) << c.name;
    EXPECT_EQ(files_in(target_media), std::vector<std::string>{}) << c.name;
  }
  // The empty media folder may stay, but no journal or temporary file may be left beside the
  // database.
  EXPECT_EQ(files_in(dir / "target"), (std::vector<std::string>{"chat-5.sqlite3", "media-5"}));
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil.bin"));

  // A manifest said to be 2 GiB is not read at all.
  std::vector<RawEntry> huge = {{"manifest.json", manifest_text(5, kAllCategories), true, 0x80000000u}};
  // Written directly, since write_archive would add a second, ordinary manifest.
  write_text(archive, raw_zip(huge));
  auto refused = import_into(target_db, 5, archive, kAllCategories);
  // A refused manifest is an ordinary answer in `result`, not a failed run, so the error text has
  // to be empty.
  EXPECT_EQ(refused.error, "");
  EXPECT_EQ(refused.result.error, "invalid_format");
}

}  // namespace
}  // namespace qarvo::app::backup
