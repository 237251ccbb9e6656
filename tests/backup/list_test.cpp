// The local backups folder: what is listed, what is passed over, and in which order.

#include "src/features/backup/listing.hpp"
#include "tests/backup/app_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace qarvo::backup_testing {
namespace {

using app::backup::LocalBackup;
using app::backup::scan_local_backups;
using app::backup::to_json;

// Writes an archive holding just a manifest, then sets its modification time. That order matters,
// since writing would set the time to now.
void backup_at(const fs::path& path, const std::string& manifest, std::int64_t mtime_ms) {
  write_text(path, raw_zip({{"manifest.json", manifest}}));
  // Rounds down for times before 1970 too, where plain division would round towards zero, because
  // the nanoseconds next to it must not be negative. -1500 ms gives -2 seconds and 500,000,000 ns.
  const auto seconds = mtime_ms >= 0 ? mtime_ms / 1000 : -((-mtime_ms + 999) / 1000);
  // UTIME_OMIT leaves the access time as it is.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, (mtime_ms - seconds * 1000) * 1'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// `counts` and `app` are pasted in as raw JSON and must be empty or end in a comma. An empty `app`
// leaves the key out, which makes the archive count as another app's.
std::string manifest(std::int64_t exported_at, const char* counts, const char* app = R"("app":"qarvo",)") {
  return std::string("{") + app + R"("categories":["settings"],"exportedAt":)" + std::to_string(exported_at) +
         R"(,"ownerUserId":5,)" + counts + R"("version":2})";
}

// Rows are sorted by exportedAt, newest first, with the modification time standing in when
// exportedAt is 0. The files that must be passed over mostly differ from a usable one in a single
// point, such as the name's ending or the file type.
TEST(BackupList, UsableArchivesNewestFirst) {
  TempDir dir("list");
  const fs::path folder = dir / "Qarvo";
  // A folder whose name ends in .zip, which must not be listed.
  fs::create_directories(folder / "d.zip");
  backup_at(folder / "b.ZIP", manifest(1000, R"("rowCounts":{"conversations":3,"messages":10},)"), 9'000);
  backup_at(folder / "e.zip", manifest(0, ""), 5'000);
  backup_at(folder / "g.Zip", manifest(5000, ""), 1'000);
  backup_at(folder / "h.zip", manifest(100, R"("rowCounts":{"conversations":1},)", ""), 1'000);
  backup_at(folder / "f.zip", manifest(0, R"("rowCounts":{"messages":2},)"), -5'000);  // written before 1970
  // This and ".zip" hold usable manifests with the highest exportedAt, so they would come first if
  // their names were accepted.
  backup_at(folder / "c.zip.partial", manifest(9999, ""), 1'000);
  backup_at(folder / ".zip", manifest(9999, ""), 1'000);
  backup_at(folder / "notes.zip", "{\"version\":2}", 1'000);
  write_text(folder / "plain.zip", raw_zip({{"readme.txt", "hello"}}));
  fs::create_symlink(folder / "b.ZIP", folder / "link.zip");
  ASSERT_EQ(::mkfifo((folder / "pipe.zip").c_str(), 0600), 0);  // passed over, never waited on

  const auto rows = scan_local_backups(folder);
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.file_name);
  // Equal keys keep the folder listing's order; the link is listed as what it points to.
  auto in_listing_order = [&](std::vector<std::string> among) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
      if (std::find(among.begin(), among.end(), e.path().filename()) != among.end()) out.push_back(e.path().filename());
    return out;
  };
  // e.zip has exportedAt 0 and so takes its modification time 5000, which ties with g.Zip's
  // exportedAt of 5000.
  auto expected = in_listing_order({"e.zip", "g.Zip"});  // key 5000: modifiedAt, exportedAt
  // b.ZIP was modified at 9000 but sorts by its exportedAt of 1000: the file time counts only when
  // there is no export time.
  for (const auto& n : in_listing_order({"b.ZIP", "link.zip"})) expected.push_back(n);  // key 1000
  expected.push_back("h.zip");                                                          // key 100
  expected.push_back("f.zip");                                                          // key 0
  EXPECT_EQ(names, expected);

  // The name has to be among the rows, since the found position is used without a check.
  auto row = [&](std::string_view name) {
    return *std::find_if(rows.begin(), rows.end(), [&](const LocalBackup& r) { return r.file_name == name; });
  };
  const auto b = row("b.ZIP");
  EXPECT_EQ(b.path, (folder / "b.ZIP").string());
  EXPECT_EQ(b.size_bytes, fs::file_size(folder / "b.ZIP"));
  EXPECT_EQ(b.modified_at, 9'000);
  EXPECT_EQ(b.conversation_count, 3u);
  EXPECT_EQ(b.message_count, 10u);
  // A count the manifest does not give is left out of the JSON, not written as 0.
  EXPECT_FALSE(to_json(row("h.zip")).contains("messageCount"));
  EXPECT_EQ(row("h.zip").conversation_count, 1u);
  EXPECT_TRUE(row("h.zip").from_other_app);
  // The file's time is -5000 ms, and times before 1970 are reported as 0. That also makes f.zip's
  // sort key 0 and puts it last.
  EXPECT_EQ(row("f.zip").modified_at, 0);
  EXPECT_EQ(row("e.zip").categories, std::vector<std::string>{"settings"});

  // A missing folder, and a file where a folder is expected, give an empty list and no error.
  EXPECT_TRUE(scan_local_backups(dir / "missing").empty());
  EXPECT_TRUE(scan_local_backups(folder / "b.ZIP").empty());
}

TEST(BackupList, TheCommandLooksInTheDownloadsFolder) {
  BackupApp app("list-command");
  // The Qarvo folder has not been made yet, and the command still succeeds with an empty list.
  auto none = app.call("list_local_backups", Json::object());
  ASSERT_TRUE(none.ok) << none.text;
  EXPECT_EQ(none.text, "[]");

  fs::create_directories(app.downloads() / "Qarvo");
  backup_at(app.downloads() / "Qarvo" / "a.zip", manifest(42, R"("rowCounts":{"conversations":3},)"), 1'000);
  auto listed = app.call("list_local_backups", Json::object());
  // Path and size depend on the run, so the expected text is built from them. messageCount is
  // absent because the manifest counts conversations only.
  const auto path = (app.downloads() / "Qarvo" / "a.zip").string();
  EXPECT_EQ(listed.text, R"([{"path":")" + path + R"(","fileName":"a.zip","sizeBytes":)" +
                             std::to_string(fs::file_size(path)) +
                             R"(,"modifiedAt":1000,"exportedAt":42,"ownerUserId":5,"categories":["settings"],)"
                             R"("fromOtherApp":false,"conversationCount":3}])");
}

}  // namespace
}  // namespace qarvo::backup_testing
