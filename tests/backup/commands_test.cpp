// The backup commands as the page calls them: arguments refused by the bridge, the
// database name rule, the answers' exact form, progress events; and the shipped
// executable exporting, inspecting, listing and restoring through its headless page.

#include "tests/app_shell/qarvo_process.hpp"
#include "tests/backup/app_fixture.hpp"
#include "tests/support/fake_service.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qarvo::backup_testing {
namespace {

// Named because an empty pair of braces would become JSON null, which the bridge refuses where a
// sequence is expected.
const Json kEmptyCategories = Json::array();

// Owner and categories are taken as Json so that a case can pass values of the wrong type, such as
// 12.5 or null.
Json export_args(const std::string& db, Json owner, const fs::path& dest, Json categories) {
  return {{"dbFileName", db},
          {"ownerUserId", std::move(owner)},
          {"destPath", dest.string()},
          {"categories", std::move(categories)}};
}

// Each payload has a first bad argument, and the refusal must name that one. The import case also
// lacks srcPath and categories, yet the answer speaks of ownerUserId, which shows that reading
// stops at the first problem.
TEST(BackupCommands, ArgumentsAreReadInOrderWithTheBridgesTexts) {
  BackupApp app("commands-args");
  const auto dest = app.dir() / "x.zip";
  struct Case {
    const char* command;
    Json payload;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"export_backup_to_file",
       {{"dbFileName", "chat-5.sqlite3"}, {"ownerUserId", 5}, {"destPath", dest}},
       "invalid args `categories` for command `export_backup_to_file`: command export_backup_to_file missing required "
       "key "
       "categories"},
      {"export_backup_to_file", export_args("chat-5.sqlite3", 5, dest, nullptr),
       "invalid args `categories` for command `export_backup_to_file`: invalid type: null, expected a sequence"},
      {"export_backup_to_file", export_args("chat-5.sqlite3", 12.5, dest, kEmptyCategories),
       "invalid args `ownerUserId` for command `export_backup_to_file`: invalid type: floating point `12.5`, expected "
       "i64"},
      {"import_backup_from_file",
       {{"dbFileName", "chat-5.sqlite3"}, {"ownerUserId", "5"}},
       "invalid args `ownerUserId` for command `import_backup_from_file`: invalid type: string \"5\", expected i64"},
      {"read_own_profile_fallback_source",
       {{"dbFileName", 5}},
       "invalid args `dbFileName` for command `read_own_profile_fallback_source`: invalid type: integer `5`, expected "
       "a string"},
      {"export_backup_to_file",
       {{"dbFileName", "chat-5.sqlite3"}, {"ownerUserId", 5}, {"destPath", dest}, {"categories", {"a", 1}}},
       "invalid args `categories` for command `export_backup_to_file`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = app.call(c.command, c.payload);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.refusal) << c.payload.dump();
  }
  // None of the refused exports may have left a file behind.
  EXPECT_FALSE(fs::exists(dest));

  // Past the bridge, a database name that is not a bare profile database name is refused
  // before anything is opened or created.
  for (const char* name : {"../x/chat-1.sqlite3", "/tmp/chat.sqlite3"}) {
    // The whole answer is compared as text, so the order of its members counts too. The names hold
    // no character that JSON would have to escape.
    const std::string refusal = std::string(R"({"kind":"Backup","message":"not a profile database: )") + name + "\"}";
    EXPECT_EQ(app.call("export_backup_to_file", export_args(name, -5, dest, kEmptyCategories)).text, refusal);
    // No file exists at srcPath, so getting the name refusal here shows that the name is judged
    // before a missing archive is reported.
    EXPECT_EQ(
        app.call(
               "import_backup_from_file",
               {{"dbFileName", name}, {"ownerUserId", 5}, {"srcPath", dest.string()}, {"categories", kEmptyCategories}})
            .text,
        refusal);
    EXPECT_EQ(app.call("read_own_profile_fallback_source", {{"dbFileName", name}, {"ownerUserId", 5}}).text, refusal);
  }
  EXPECT_FALSE(fs::exists(app.dir() / "x"));
  EXPECT_FALSE(fs::exists(dest));
}

// One profile goes through the whole chain in a single app: three exports, an inspection, a
// partial restore into a new database and then the fallback query on both databases. Later steps
// use the archive and the database made by earlier ones, so their order matters.
TEST(BackupCommands, ExportInspectImportAndTheFallbackSource) {
  BackupApp app("commands-flow");
  {
    // The inner block closes the test's connection before the app opens the same file.
    ProfileDb db(app.app_data() / "chat-5.sqlite3");
    fill_profile(db, app.app_data() / "media-5");
  }
  // Subscribed before the first export, since events() shows only what was delivered to the page.
  app.listen("backup-export-progress");
  app.listen("backup-import-progress");

  // Missing folders are made; missing, null and empty remote entries mean the same.
  std::vector<std::vector<ArchiveEntry>> archives;
  // The optional tells a key that is absent (nullopt) from one that is present with the value
  // null.
  const std::vector<std::optional<Json>> remotes = {std::nullopt, Json(nullptr), Json::object()};
  for (std::size_t i = 0; i < remotes.size(); ++i) {
    // The first pass has to create both folders, and the later ones find them there.
    const auto dest = app.dir() / "deep" / "er" / ("b" + std::to_string(i) + ".zip");
    auto args = export_args("chat-5.sqlite3", -5, dest, kAllCategories);
    if (remotes[i]) args["remoteEntries"] = *remotes[i];
    auto r = app.call("export_backup_to_file", args);
    ASSERT_TRUE(r.ok) << r.text;
    // Success carries no data: the answer is the JSON value null.
    EXPECT_EQ(r.text, "null");
    archives.push_back(read_archive(dest));
  }
  // The folders made on the way are the user's alone, as all the app makes.
  for (const auto& folder : {app.dir() / "deep", app.dir() / "deep" / "er"}) {
    // The mask drops the file type bits, so a folder with mode 040700 compares as 0700.
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  // The manifest is the last entry of each archive, so dropping the last one leaves only entries
  // that must match byte for byte.
  for (auto& a : archives) a.pop_back();  // the manifests differ in their time
  for (std::size_t i = 1; i < archives.size(); ++i) {
    // Has to be fatal: the loop below indexes every archive by the first one's length.
    ASSERT_EQ(entry_names(archives[i]), entry_names(archives[0]));
    for (std::size_t e = 0; e < archives[0].size(); ++e) EXPECT_EQ(archives[i][e].data, archives[0][e].data);
  }
  // Holds the events of all three exports in turn, so the front one opens the first export. It
  // reports 0 of 3 rows, the three being the conversations that fill_profile inserts.
  const auto exported = app.events("backup-export-progress");
  ASSERT_FALSE(exported.empty());
  EXPECT_EQ(exported.front(),
            Json::parse(R"({"table":"conversations","tableIndex":0,"tableCount":21,"rowsDone":0,"rowsTotal":3})"));

  const auto archive = (app.dir() / "deep" / "er" / "b0.zip").string();
  // Checked as text for the order of the members and categories, then by value for the flag
  // further along.
  auto inspected = app.call("inspect_backup_file", {{"srcPath", archive}});
  EXPECT_TRUE(inspected.text.starts_with(R"({"ok":true,"categories":["chat_messages",)")) << inspected.text;
  EXPECT_EQ(inspected.value["fromOtherApp"], false);

  // Restored as the owner the archive names (-5), into a database that did not exist.
  auto imported = app.call("import_backup_from_file", {{"dbFileName", "chat-8.sqlite3"},
                                                       {"ownerUserId", -5},
                                                       {"srcPath", archive},
                                                       {"categories", {"settings", "favorites"}}});
  // Of the two categories only favorites adds to the count. The profile's three settings rows are
  // left out, as the new file has no settings table to take them.
  ASSERT_TRUE(imported.ok) << imported.text;
  EXPECT_EQ(imported.text, R"({"ok":true,"rowsImported":1})") << "settings is missing from a new database";
  // Opened without the schema, so the test sees just what the import created.
  ProfileDb restored(app.app_data() / "chat-8.sqlite3", false);
  // Conversations 5:9 and group:42 are both marked as favorites, but the group has no other
  // profile, so 9 is the only one to arrive.
  EXPECT_EQ(restored.query("SELECT profile_id FROM restored_favorite_profiles"), Json::parse(R"([["9"]])"));
  EXPECT_FALSE(app.events("backup-import-progress").empty());

  // A well-formed ZIP without a manifest. The refusal comes as an ordinary answer with ok false,
  // not as a failed call.
  write_text(app.dir() / "empty.zip", raw_zip({{"readme", "x"}}));
  EXPECT_EQ(app.call("import_backup_from_file", {{"dbFileName", "chat-5.sqlite3"},
                                                 {"ownerUserId", 5},
                                                 {"srcPath", (app.dir() / "empty.zip").string()},
                                                 {"categories", kAllCategories}})
                .text,
            R"({"ok":false,"error":"invalid_format"})");

  // This profile has its own details and photo rows, so neither is needed, and the snapshot is
  // null even though profile_snapshots holds a row for 5.
  EXPECT_EQ(app.call("read_own_profile_fallback_source", {{"dbFileName", "chat-5.sqlite3"}, {"ownerUserId", 5}}).text,
            R"({"needsDetails":false,"needsPhotos":false,"snapshot":null})");
  // Only favorites arrived in this database, so both parts are needed and there is no snapshot to
  // offer.
  EXPECT_EQ(app.call("read_own_profile_fallback_source", {{"dbFileName", "chat-8.sqlite3"}, {"ownerUserId", 5}}).text,
            R"({"needsDetails":true,"needsPhotos":true,"snapshot":null})");
}

// The shipped executable, headless, against the fake service: the page's calls come in on
// standard input and the answers and events go out on standard output.
TEST(BackupCommands, TheShippedAppExportsAndRestoresThroughItsPage) {
  // Stops here with a clear failure if the executable has not been built, before a service or
  // process is started.
  ASSERT_TRUE(fs::exists(qarvo::testing::qarvo_executable()));
  qarvo::testing::FakeService service;
  ASSERT_TRUE(service.ok()) << service.error();
  TempDir base("commands-process");
  fs::create_directories(base / "qarvo/instances/t");
  const fs::path app_data = base / "com.qarvolab";
  fs::create_directories(app_data);
  {
    ProfileDb db(app_data / "chat-5.sqlite3");
    fill_profile(db, app_data / "media-5");
    // The restore target gets the UI's tables but no rows. Without the tables, the import would
    // have nowhere to put categories such as settings.
    ProfileDb other(app_data / "chat-9.sqlite3");
  }
  // The app is pointed at this certificate through its environment so that it accepts the fake
  // service's TLS connection.
  write_text(base / "ca.pem", service.ca_pem());
  qarvo::testing::QarvoProcess app(
      {"--child", "--instance=t"}, base.path(),
      {"QARVO_API_BASE=" + service.base_url(), "QARVO_EXTRA_CA_FILE=" + (base / "ca.pem").string(),
       "HOME=" + (base / "home").string(), "XDG_CONFIG_HOME=" + (base / "config").string()});
  // Calls are sent only once the app reports that it is running.
  ASSERT_TRUE(app.wait_for_output("child mode, instance 't'")) << app.out();
  auto answer = [&](int callback) { return app.answer(callback, std::chrono::seconds(60)); };
  // Each call is one line of JSON. The callback number is what ties an answer to its call, so
  // every call in a test uses a new one.
  auto send = [&](int callback, const std::string& cmd, const Json& payload) {
    app.send_line(Json{{"cmd", cmd}, {"callback", callback}, {"raw", false}, {"payload", payload}}.dump());
  };

  send(1, "plugin:event|listen", {{"event", "backup-export-progress"}, {"handler", 7}});
  ASSERT_EQ(answer(1)["ok"], true);
  // Placed below the HOME given to the process, because list_local_backups receives no path and
  // must find the archive there by itself.
  const auto dest = base / "home" / "Downloads" / "Qarvo" / "mine.zip";
  send(2, "export_backup_to_file", export_args("chat-5.sqlite3", 5, dest, kAllCategories));
  auto exported = answer(2);
  ASSERT_EQ(exported["ok"], true) << exported.dump() << app.out();
  EXPECT_EQ(exported["value"], nullptr);
  // Events share standard output with the answers, so the wanted one is picked out by fragments of
  // its text.
  auto event = app.wait_for_line({"\"kind\":\"event\"", "backup-export-progress", "\"table\":\"avatars\""});
  ASSERT_TRUE(event) << app.out();

  send(3, "list_local_backups", Json::object());
  auto listed = answer(3);
  ASSERT_EQ(listed["value"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["value"][0]["fileName"], "mine.zip");
  // Two direct conversations and one group.
  EXPECT_EQ(listed["value"][0]["conversationCount"], 3);

  // The archive of owner 5 is restored as owner 9 into another database, so the media must end up
  // in media-9.
  send(4, "import_backup_from_file",
       {{"dbFileName", "chat-9.sqlite3"},
        {"ownerUserId", 9},
        {"srcPath", dest.string()},
        {"categories", kAllCategories}});
  auto imported = answer(4);
  ASSERT_EQ(imported["ok"], true) << imported.dump();
  EXPECT_EQ(imported["value"]["ok"], true);
  ProfileDb restored(app_data / "chat-9.sqlite3", false);
  // fill_profile inserts no message of this type, so the import itself adds it, and only one for
  // the three conversations.
  EXPECT_EQ(restored.scalar("SELECT COUNT(*) FROM messages WHERE type = 'SystemRestored'"), 1);
  // Files 1 to 7. The cover shared by two albums counts once, and avatar 99 adds nothing because
  // its file never existed.
  EXPECT_EQ(std::distance(fs::directory_iterator(app_data / "media-9"), fs::directory_iterator()), 7);

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(), 0);
}

// A FIFO under `srcPath` that nobody ever opens for writing: reading it must neither hang
// the commands nor keep the app from stopping. The app is told to stop with the reads in
// flight and must end by itself, with status 0: the grace period's forced exit (128 +
// the signal) means a task was still blocked.
TEST(BackupCommands, AFifoNeverWrittenNeitherHangsTheCommandsNorTheStop) {
  // Works in two rounds: the first proves that both commands answer, the second leaves them
  // unanswered and stops the app.
  qarvo::testing::FakeService service;
  ASSERT_TRUE(service.ok()) << service.error();
  TempDir base("commands-fifo");
  fs::create_directories(base / "qarvo/instances/t");
  const fs::path app_data = base / "com.qarvolab";
  fs::create_directories(app_data);
  { ProfileDb db(app_data / "chat-9.sqlite3"); }
  const fs::path fifo = base / "pipe.zip";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_text(base / "ca.pem", service.ca_pem());
  qarvo::testing::QarvoProcess app(
      {"--child", "--instance=t"}, base.path(),
      {"QARVO_API_BASE=" + service.base_url(), "QARVO_EXTRA_CA_FILE=" + (base / "ca.pem").string(),
       "HOME=" + (base / "home").string(), "XDG_CONFIG_HOME=" + (base / "config").string()});
  ASSERT_TRUE(app.wait_for_output("child mode, instance 't'")) << app.out();
  auto send = [&](int callback, const std::string& cmd, const Json& payload) {
    app.send_line(Json{{"cmd", cmd}, {"callback", callback}, {"raw", false}, {"payload", payload}}.dump());
  };
  const Json import_args = {
      {"dbFileName", "chat-9.sqlite3"}, {"ownerUserId", 9}, {"srcPath", fifo.string()}, {"categories", kAllCategories}};

  // Both calls go out before either answer is awaited, so neither may depend on the other
  // finishing first.
  send(1, "inspect_backup_file", {{"srcPath", fifo.string()}});
  send(2, "import_backup_from_file", import_args);
  auto inspected = app.answer(1, std::chrono::seconds(60));
  // The two commands report the pipe differently: inspection succeeds with an invalid_format
  // value, while the import call itself fails.
  EXPECT_EQ(inspected["value"], Json::parse(R"({"ok":false,"error":"invalid_format"})")) << inspected.dump();
  auto imported = app.answer(2, std::chrono::seconds(60));
  EXPECT_EQ(imported["ok"], false) << imported.dump();

  // No answer is awaited this time, so the signal follows directly after the calls.
  send(3, "inspect_backup_file", {{"srcPath", fifo.string()}});
  send(4, "import_backup_from_file", import_args);
  app.signal(SIGTERM);
  // The limit keeps a stuck app from stalling the suite, and the app's output is shown if the
  // status is not 0.
  EXPECT_EQ(app.wait_exit(std::chrono::seconds(60)), 0) << app.out() << app.err();
}

}  // namespace
}  // namespace qarvo::backup_testing
