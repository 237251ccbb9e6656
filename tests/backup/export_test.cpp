// Exporting a profile database into an archive: what goes in, in which order, how
// rows and media are written, the own-profile fallback, favorites, and what an export
// leaves on disk when it fails.

#include "src/features/backup/export.hpp"
#include "src/features/backup/archive.hpp"
#include "src/features/backup/fallback_source.hpp"
#include "src/features/backup/files.hpp"
#include "tests/backup/backup_fixture.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qarvo::app::backup {
namespace {

using namespace qarvo::backup_testing;

// Runs whole exports of small profile databases in a temporary folder and compares what lands on
// disk with the expected entries, row text, manifest and progress reports. Most tests fill the
// database in an inner scope, call the fixture's helper, and inspect the outcome it gathers by
// reading the finished archive back. The helper reads the shared database path at call time, so a
// test can point it at another file between exports. The concurrent and killed exports call the
// export function directly, since they need their own threads, processes and report sinks. The
// last test covers the query that tells beforehand whether an own-profile fallback is needed.
class BackupExport : public ::testing::Test {
 protected:
  // Both paths are built from dir, which works because dir is declared before them and members are
  // initialised in declaration order. The names must keep matching: chat-5.sqlite3 has its media
  // in media-5.
  BackupExport() : db_path(dir / "chat-5.sqlite3"), media_dir(dir / "media-5") {}

  // The archive's entries, the reports it made, or the failure's text.
  struct Outcome {
    // Stays empty when the export fails, so a test that looks up entries should check error first.
    std::vector<ArchiveEntry> entries;
    std::vector<Event> events;
    // An empty text means success; the tests compare it with "" before they trust the rest.
    std::string error;
    // Stays null when the export failed or the archive could not supply a last entry to parse.
    Json manifest;
  };
  // Exports db_path for kOwner into name inside the temporary folder, then reads the result back.
  // An export failure comes back as text in the outcome instead of ending the test, so failing
  // exports can be checked the same way as good ones.
  Outcome export_with(std::vector<std::string> categories, Json remote = Json::object(), std::string name = "out.zip") {
    Outcome out;
    Recorder rec;
    ProgressEmitter progress(kExportProgressEvent, rec.sink(), rec.clock());
    auto done = export_backup_to_path(ExportRequest{db_path, kOwner, std::move(categories), std::move(remote)},
                                      dir / name, progress);
    // Copied before the failure check, so the reports of an export that broke off are kept too.
    out.events = rec.events();
    if (!done) {
      out.error = backup_error_text(done.error());
      return out;
    }
    out.entries = read_archive(dir / name);
    // The manifest is found by position, not by name. This relies on the export writing
    // manifest.json as its last entry; an entry added after it would be parsed here in its place.
    if (!out.entries.empty()) out.manifest = Json::parse(out.entries.back().data);
    return out;
  }

  TempDir dir{"export"};
  fs::path db_path, media_dir;
};

TEST_F(BackupExport, EveryCategoryInCatalogueOrderWithItsMedia) {
  {
    // The scope destroys this connection before the export opens the same file through one of its
    // own.
    ProfileDb db(db_path);
    fill_profile(db, media_dir);
  }
  auto out = export_with(kAllCategories);
  ASSERT_EQ(out.error, "");
  // Media numbers run on across tables, and a table's media come before its lines: media/2.bin and
  // media/3.bin precede albums, whose rows refer to them. The list holds 21 tables, 8 media files,
  // the favorites and the manifest, 31 entries in total, a number the concurrent test relies on.
  EXPECT_EQ(entry_names(out.entries), (std::vector<std::string>{"tables/conversations.jsonl",
                                                                "tables/conversation_meta.jsonl",
                                                                "tables/messages.jsonl",
                                                                "media/0.bin",
                                                                "tables/media_files.chat.jsonl",
                                                                "media/1.bin",
                                                                "tables/media_files.drawer.jsonl",
                                                                "media/2.bin",
                                                                "media/3.bin",
                                                                "tables/albums.jsonl",
                                                                "media/4.bin",
                                                                "tables/album_media.jsonl",
                                                                "media/5.bin",
                                                                "tables/avatars.jsonl",
                                                                "tables/drawer_collections.jsonl",
                                                                "tables/settings.jsonl",
                                                                "tables/saved_phrases.jsonl",
                                                                "tables/saved_locations.jsonl",
                                                                "tables/sexual_health_prep_doses.jsonl",
                                                                "tables/sexual_health_encounters.jsonl",
                                                                "tables/sexual_health_appointments.jsonl",
                                                                "tables/sexual_health_sti_tests.jsonl",
                                                                "tables/own_profile_details.jsonl",
                                                                "media/6.bin",
                                                                "tables/own_profile_photos.jsonl",
                                                                "tables/own_blocked_profiles.jsonl",
                                                                "tables/own_albums.jsonl",
                                                                "media/7.bin",
                                                                "tables/own_album_media.jsonl",
                                                                "remote/favorites.json",
                                                                "manifest.json"}));
  // These are ZIP method numbers: 0 is stored as is, 8 is deflated. Media go in uncompressed,
  // while the JSON entries are compressed.
  for (const auto& e : out.entries) EXPECT_EQ(e.method, e.name.starts_with("media/") ? 0 : 8) << e.name;
  // Media in row order, then column order; a shared cover is stored once per row.
  EXPECT_EQ(find_entry(out.entries, "media/0.bin")->data, media_bytes(1));
  EXPECT_EQ(find_entry(out.entries, "media/2.bin")->data, media_bytes(3));
  EXPECT_EQ(find_entry(out.entries, "media/3.bin")->data, media_bytes(3));
  EXPECT_EQ(find_entry(out.entries, "media/7.bin")->data, media_bytes(6));

  const auto conversations = lines_of(*find_entry(out.entries, "tables/conversations.jsonl"));
  ASSERT_EQ(conversations.size(), 3u);
  // The raw text is compared here because parsing the line would lose the order in which its
  // members were written.
  const auto& first_line = find_entry(out.entries, "tables/conversations.jsonl")->data;
  EXPECT_TRUE(first_line.starts_with(
      R"({"archived":1,"archived_at":77,"archived_reason":"ws_delete","conversation_id":"5:11",)"))
      << first_line.substr(0, 120);
  EXPECT_FALSE(conversations[0].contains("block_state")) << "only the catalogue's columns are copied";

  // A row whose file is missing or is no media name stays in this table with a null reference.
  // Avatars behave differently below: there the whole row is dropped.
  const auto chat_media = lines_of(*find_entry(out.entries, "tables/media_files.chat.jsonl"));
  ASSERT_EQ(chat_media.size(), 3u);
  EXPECT_EQ(chat_media[0]["file"], nullptr);                               // NULL
  EXPECT_EQ(chat_media[1]["file"], Json({{"$mediaRef", "media/0.bin"}}));  // a stored file
  EXPECT_EQ(chat_media[2]["file"], nullptr);                               // not a media name
  const auto avatars = lines_of(*find_entry(out.entries, "tables/avatars.jsonl"));
  ASSERT_EQ(avatars.size(), 1u) << "the avatar without its file is left out";
  EXPECT_EQ(avatars[0]["media_hash"], "h1");
  // The phrases follow their creation order, not the alphabet, so zzz comes before mmm.
  const auto phrases = lines_of(*find_entry(out.entries, "tables/saved_phrases.jsonl"));
  EXPECT_EQ(phrases[0]["phrase"], "zzz");
  EXPECT_EQ(phrases[1]["phrase"], "mmm");
  // Comparing the full text also pins the number form: a longitude of 13.0 keeps its decimal
  // point, while the integer created_at has none.
  EXPECT_EQ(find_entry(out.entries, "tables/saved_locations.jsonl")->data,
            R"({"created_at":1,"geohash":"u33db","id":"l1","lat":52.5,"lon":13.0,"name":"Home"})"
            "\n");
  // The request carried no favorites of its own, so this list was taken from the profile database.
  EXPECT_EQ(find_entry(out.entries, "remote/favorites.json")->data, R"([{"displayName":"Nine","profileId":"9"}])");

  // The manifest counts rows written, not rows found: the table has two avatars, but the one
  // without its file does not count.
  EXPECT_EQ(out.manifest["rowCounts"]["avatars"], 1);
  EXPECT_EQ(out.manifest["rowCounts"]["media_files.chat"], 3);
  EXPECT_EQ(out.manifest["rowCounts"]["favorites"], 1);
  EXPECT_EQ(out.manifest["categories"], kAllCategories);
  EXPECT_EQ(out.manifest["ownerUserId"], kOwner);

  // avatars: a start report with the count, an end report with what was written.
  std::vector<Json> avatar_reports;
  // Reports of all tables arrive in one stream, so those for avatars are picked out first. There
  // may be row reports in between, which is why just the first and the last are compared.
  for (const auto& e : out.events)
    if (e.payload["table"] == "avatars") avatar_reports.push_back(e.payload);
  ASSERT_GE(avatar_reports.size(), 2u);
  // The index is zero-based over the selected tables: avatars is the eighth of 21, hence 7.
  // Favorites and the manifest are not tables and do not add to the count.
  EXPECT_EQ(avatar_reports.front(),
            Json::parse(R"({"table":"avatars","tableIndex":7,"tableCount":21,"rowsDone":0,"rowsTotal":2})"));
  // The skipped avatar is not counted as done, so an end report can stop short of its total, here
  // at 1 of 2. A reader must not wait for the two numbers to meet.
  EXPECT_EQ(avatar_reports.back()["rowsDone"], 1);
  EXPECT_EQ(avatar_reports.back()["rowsTotal"], 2);
}

TEST_F(BackupExport, MissingTablesHaveNoEntryNoCountAndNoReport) {
  {
    // Two of the six selected tables are dropped, and one of those that remain gets a row. That
    // gives missing, empty and filled tables in one export.
    ProfileDb db(db_path);
    db.exec(
        "DROP TABLE drawer_collections; DROP TABLE sexual_health_encounters;"
        "INSERT INTO sexual_health_sti_tests VALUES ('t1', 13, 'hiv', 'negative', NULL, 1);");
  }
  auto out = export_with({"drawer_media", "sexual_health"});
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(entry_names(out.entries),
            (std::vector<std::string>{"tables/media_files.drawer.jsonl", "tables/sexual_health_prep_doses.jsonl",
                                      "tables/sexual_health_appointments.jsonl", "tables/sexual_health_sti_tests.jsonl",
                                      "manifest.json"}));
  // An empty table is counted as 0, while a missing one has no key at all, so the two can be told
  // apart from the manifest.
  EXPECT_EQ(out.manifest["rowCounts"], Json::parse(R"({"media_files.drawer":0,"sexual_health_prep_doses":0,
            "sexual_health_appointments":0,"sexual_health_sti_tests":1})"));
  std::vector<int> indexes;
  // Missing tables keep their place in the numbering. The selection has drawer_collections at 1
  // and sexual_health_encounters at 3, and those numbers are skipped instead of the later tables
  // moving up.
  for (const auto& e : out.events) indexes.push_back(e.payload["tableIndex"]);
  EXPECT_EQ(indexes, (std::vector<int>{0, 0, 2, 2, 4, 4, 5, 5})) << "an empty table reports its start and its end";
  // An empty table still gets an entry, with no bytes in it, not even a line break.
  EXPECT_EQ(find_entry(out.entries, "tables/media_files.drawer.jsonl")->size, 0u);
}

TEST_F(BackupExport, NoCategoryOrOnlyFavorites) {
  {
    ProfileDb db(db_path);
    fill_profile(db, media_dir);
  }
  // An empty selection is a valid request and yields an archive with just the manifest.
  auto none = export_with({});
  EXPECT_EQ(entry_names(none.entries), std::vector<std::string>{"manifest.json"});
  EXPECT_EQ(none.manifest["rowCounts"], Json::object());
  EXPECT_TRUE(none.events.empty());

  // The UI's favorites are written as given and counted; favorites not asked for are not written.
  const Json given = Json::parse(R"([{"profileId":"77","notes":"x"},{"profileId":78}])");
  // The unknown member "unused" is ignored. The values keep their types, so the id 78 stays a
  // number beside the text "77", but members come out sorted: notes before profileId.
  auto favorites = export_with({"favorites"}, {{"favorites", given}, {"unused", 1}});
  EXPECT_EQ(entry_names(favorites.entries), (std::vector<std::string>{"remote/favorites.json", "manifest.json"}));
  EXPECT_EQ(favorites.entries[0].data, R"([{"notes":"x","profileId":"77"},{"profileId":78}])");
  EXPECT_EQ(favorites.manifest["rowCounts"], Json({{"favorites", 2}}));
  auto unasked = export_with({"settings"}, {{"favorites", given}});
  EXPECT_FALSE(find_entry(unasked.entries, "remote/favorites.json"));
}

TEST_F(BackupExport, OwnProfileFallbackFillsOnlyEmptyTables) {
  {
    // One details row makes that table non-empty, while the photos table stays empty. The fallback
    // may therefore supply photos but must not replace or add to the details.
    ProfileDb db(db_path);
    db.exec("INSERT INTO own_profile_details VALUES ('profile', '{\"displayName\":\"Real\"}');");
  }
  // Of the four photos two survive. p0 decodes to the bytes 00 01 02, p1 is not base64 and is
  // dropped, p2 decodes to FF, and the second p0 is dropped because its hash was already used.
  const Json remote = {{"ownProfileFallback",
                        {{"details", {{"displayName", "Fallback"}, {"age", 30}}},
                         {"photos", Json::array({
                                        {{"mediaHash", "p0"}, {"dataBase64", "AAEC"}, {"mimeType", "image/png"}},
                                        {{"mediaHash", "p1"}, {"dataBase64", "not base64!"}},
                                        {{"mediaHash", "p2"}, {"dataBase64", "/w=="}},
                                        {{"mediaHash", "p0"}, {"dataBase64", "BBBB"}},
                                    })}}}};
  auto out = export_with({"profile_details", "profile_photos"}, remote);
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(entry_names(out.entries),
            (std::vector<std::string>{"tables/own_profile_details.jsonl", "media/0.bin", "media/1.bin",
                                      "tables/own_profile_photos.jsonl", "manifest.json"}));
  // data_json is a text column, so its JSON is written as an escaped string and not as a nested
  // object.
  EXPECT_EQ(find_entry(out.entries, "tables/own_profile_details.jsonl")->data,
            R"({"data_json":"{\"displayName\":\"Real\"}","key":"profile"})"
            "\n");
  const auto photos = lines_of(*find_entry(out.entries, "tables/own_profile_photos.jsonl"));
  ASSERT_EQ(photos.size(), 2u);
  EXPECT_EQ(photos[0]["media_hash"], "p0");
  EXPECT_EQ(photos[0]["position"], 0);
  EXPECT_EQ(photos[0]["mime_type"], "image/png");
  EXPECT_EQ(photos[0]["file"], Json({{"$mediaRef", "media/0.bin"}}));
  EXPECT_EQ(photos[1]["media_hash"], "p2");
  // p2 is third in the request, so it has position 2, although its media entry is number 1: media
  // numbers count what was written, positions what was given.
  EXPECT_EQ(photos[1]["position"], 2) << "positions count the skipped photos";
  EXPECT_EQ(photos[1]["mime_type"], nullptr);
  // The length is passed because the first byte is NUL; without it the string would end there and
  // be empty.
  EXPECT_EQ(find_entry(out.entries, "media/0.bin")->data, std::string("\x00\x01\x02", 3));
  EXPECT_EQ(find_entry(out.entries, "media/1.bin")->data, "\xFF");

  // The database itself is untouched: the staging lived in the export's connection.
  ProfileDb check(db_path, false);
  // Had the staged rows been committed to the file, the two accepted photos would be counted here.
  EXPECT_EQ(check.scalar("SELECT COUNT(*) FROM own_profile_photos"), 0);
}

TEST_F(BackupExport, AFailedExportLeavesTheOldArchiveAndNoTemporaryFile) {
  // Each failing export below must leave these bytes alone. The missing database has to be tried
  // first, before a later step creates a file of that name.
  write_text(dir / "out.zip", "older archive");
  // No database: the export never creates one.
  auto missing = export_with({"settings"});
  EXPECT_EQ(missing.error, "unable to open database file");
  EXPECT_FALSE(fs::exists(db_path));
  EXPECT_EQ(read_text(dir / "out.zip"), "older archive");

  // This database has the usual tables, so what gets it refused is its file name.
  db_path = dir / "notes.sqlite3";
  { ProfileDb db(db_path); }
  auto named = export_with({"settings"});
  EXPECT_EQ(named.error, "not a profile database: notes.sqlite3");

  db_path = dir / "chat-5.sqlite3";
  { ProfileDb db(db_path); }
  // The database is good this time and the destination is at fault: a folder already has the
  // archive's name. Error 21 is EISDIR on Linux.
  fs::create_directories(dir / "folder.zip");
  auto onto_folder = export_with({"settings"}, Json::object(), "folder.zip");
  EXPECT_EQ(onto_folder.error, "Is a directory (os error 21)");

  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  // The exact listing catches any leftover, whatever its name, from all three failures.
  EXPECT_EQ(left, (std::vector<std::string>{"chat-5.sqlite3", "folder.zip", "notes.sqlite3", "out.zip"}));
  EXPECT_EQ(read_text(dir / "out.zip"), "older archive");

  // A good export replaces it.
  auto good = export_with({"settings"});
  EXPECT_EQ(good.error, "");
  EXPECT_EQ(entry_names(good.entries), (std::vector<std::string>{"tables/settings.jsonl", "manifest.json"}));
}

TEST_F(BackupExport, TwoExportsToOneFileNeverShareATemporaryFile) {
  {
    ProfileDb db(db_path);
    fill_profile(db, media_dir);
  }
  // Sized before the threads start, so the vector does not move, and each thread writes just its
  // own slot; no lock is needed. The slots are read after all threads have been joined.
  std::vector<std::string> errors(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < errors.size(); ++i)
    threads.emplace_back([&, i] {
      // Each thread has its own emitter with an empty sink, so the exports share no reporting
      // state.
      ProgressEmitter progress(kExportProgressEvent, {});
      auto done = export_backup_to_path(ExportRequest{db_path, kOwner, kAllCategories, Json::object()},
                                        dir / "same.zip", progress);
      if (!done) errors[i] = backup_error_text(done.error());
    });
  for (auto& t : threads) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  auto entries = read_archive(dir / "same.zip");
  // 21 tables, 8 media files, the favorites and the manifest, as in the full export above. A mix
  // of two exports' writes would be likely to break this count or the check by unzip.
  EXPECT_EQ(entries.size(), 31u);
  // An independent tool tests the entries and their checksums; it has to be installed where the
  // tests run.
  const auto test = std::system(("unzip -tq " + (dir / "same.zip").string() + " > /dev/null").c_str());
  EXPECT_EQ(test, 0);
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().string().ends_with(".partial")) << e.path();
}

// An export killed halfway, again and again, leaves nothing beside the user's files.
TEST_F(BackupExport, KilledExportsLeaveNothingBehind) {
  {
    ProfileDb db(db_path);
    fill_profile(db, media_dir);
  }
  write_text(dir / "out.zip", "older archive");
  for (int round = 0; round < 3; ++round) {
    // A real process is needed, because SIGKILL runs no destructors or handlers. Cleanup code in
    // the export therefore cannot be what keeps the folder tidy here.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The sink kills the child from inside the export's first report. _exit is reached if the
    // export returns after all; it keeps the child from running on into the parent's tests.
    if (child == 0) {
      // Killed at the first report, with the archive begun.
      ProgressEmitter progress(kExportProgressEvent, [](std::string_view, const auto&) { ::raise(SIGKILL); });
      (void)export_backup_to_path(ExportRequest{db_path, kOwner, kAllCategories, Json::object()}, dir / "out.zip",
                                  progress);
      ::_exit(3);
    }
    int status = 0;
    // Waiting for the child also makes sure it is gone before the next round starts and before the
    // folder is listed.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the export was not cut short";
  }
  // Beside the database (and whatever files of its own SQLite keeps) only the old archive.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (!e.path().filename().string().starts_with("chat-5.sqlite3")) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // media-5 was made while filling the profile and belongs there.
  EXPECT_EQ(left, (std::vector<std::string>{"media-5", "out.zip"}));
  EXPECT_EQ(read_text(dir / "out.zip"), "older archive");
  // The killed runs must not leave a lock or a half-made file that stops a later export.
  auto good = export_with({"settings"});
  EXPECT_EQ(good.error, "");
}

TEST_F(BackupExport, FallbackSourceTellsWhatTheExportWillNeed) {
  {
    ProfileDb db(db_path);
    // Snapshots are keyed by the profile id as text. The details table gets a row and the photos
    // table none, so at first just the photos need a fallback.
    db.exec(
        "INSERT INTO profile_snapshots VALUES ('5', '{\"id\":5}', 1), ('-7', 'minus', 1);"
        "INSERT INTO own_profile_details VALUES ('profile', '{}');");
  }
  // Adds the one photo row; the details row is already there, so afterwards neither table is
  // empty.
  auto both_full = [&] {
    ProfileDb db(db_path, false);
    db.exec("INSERT INTO own_profile_photos VALUES ('h', 0, NULL, NULL);");
  };
  auto source = read_own_profile_fallback_source(db_path, kOwner);
  ASSERT_TRUE(source);
  EXPECT_FALSE(source->needs_details);
  EXPECT_TRUE(source->needs_photos);
  EXPECT_EQ(source->snapshot, "{\"id\":5}");
  // The snapshot is handed over as stored, without being parsed: "minus" is no JSON. A negative id
  // finds its row as well, and an id without a row gives no snapshot instead of an error.
  EXPECT_EQ(read_own_profile_fallback_source(db_path, -7)->snapshot, "minus");
  EXPECT_EQ(read_own_profile_fallback_source(db_path, 6)->snapshot, std::nullopt);

  both_full();
  source = read_own_profile_fallback_source(db_path, kOwner);
  EXPECT_FALSE(source->needs_details || source->needs_photos);
  EXPECT_EQ(source->snapshot, std::nullopt) << "no snapshot when nothing needs it";

  {
    ProfileDb db(db_path, false);
    // The view returns one row, so a plain row count would call the photos present. With the
    // snapshot table gone as well, the query must still succeed and merely have no snapshot to
    // offer.
    db.exec(
        "DROP TABLE own_profile_photos; DROP TABLE profile_snapshots;"
        "CREATE VIEW own_profile_photos AS SELECT 1 AS x;");
  }
  source = read_own_profile_fallback_source(db_path, kOwner);
  EXPECT_TRUE(source->needs_photos) << "a view is no table";
  EXPECT_EQ(source->snapshot, std::nullopt);

  // Asking must not create the database, just as exporting must not.
  auto missing = read_own_profile_fallback_source(dir / "chat-404.sqlite3", kOwner);
  ASSERT_FALSE(missing);
  EXPECT_EQ(backup_error_text(missing.error()), "unable to open database file");
  EXPECT_FALSE(fs::exists(dir / "chat-404.sqlite3"));
}

}  // namespace
}  // namespace qarvo::app::backup
