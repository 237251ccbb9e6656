// Unpacking bundles made here with libarchive: plain ones, tar-slip names, links, odd
// entry types, a bomb, and archives that are not what they claim.

#include "ui_updater/extract.hpp"
#include "tests/ui_updater/log_capture.hpp"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

namespace qarvo::ui_updater {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// One entry to be written by `make_archive`. Tests fill it by position, so the field order
// matters: {"sub/link", "", AE_IFLNK, "/etc"} sets path, content, type and link and leaves `hard`
// false.
struct Entry {
  std::string path;
  std::string content;
  unsigned type = AE_IFREG;
  std::string link;  // symlink target, or hard-link source when `hard`
  // A hard link keeps the type AE_IFREG, so this flag alone tells `make_archive` to write no body
  // for it and to read `link` as an archive path.
  bool hard = false;
};

// Builds a gzip-compressed tar in memory and returns its bytes. Entries are written in the given
// order, duplicates included, because the tests depend on which entry comes first.
std::string make_archive(const std::vector<Entry>& entries, int format = ARCHIVE_FORMAT_TAR_PAX_RESTRICTED) {
  // 64 MiB of room for the compressed output. libarchive writes into this fixed buffer and never
  // grows it, so the whole archive must fit.
  std::vector<char> out(64 << 20);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format(a, format);
  archive_write_add_filter_gzip(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, 0644);
    if (e.hard) archive_entry_set_hardlink(entry, e.link.c_str());
    else if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
    // A tar header comes before its data and states the length, so the size must be set before the
    // header is written. Links, folders and devices declare 0 and get no data call below.
    archive_entry_set_size(entry, e.type == AE_IFREG && !e.hard ? static_cast<la_int64_t>(e.content.size()) : 0);
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && !e.hard) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the compressor and writes the end of the archive, so `used` is final only
  // after this; the string must be built later. Its explicit length keeps the zero bytes of the
  // binary data.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(out.data(), used);
}

using testing::error_of;

// Everything under a folder, as relative paths.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  // Directory iteration has no fixed order. Sorting lets tests compare whole lists, in byte order:
  // "8" before "a", "a/b/c/7" before "a/b/c/e".
  std::sort(out.begin(), out.end());
  return out;
}

TEST(BundleExtraction, PlainBundleWithLongNames) {
  TempDir tmp;
  auto dest = tmp.path / ".tmp-seq-3";
  fs::create_directories(dest);
  // 7 + 150 + 3 = 160 bytes, with a last component too long for the 100-byte name field of a tar
  // header. Each format then stores the name in its own extension, which is why both are tried.
  const std::string long_name = "assets/" + std::string(150, 'n') + ".js";
  // Both passes unpack into the same folder, so the second also shows that files already there are
  // replaced.
  for (int format : {ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FORMAT_TAR_GNUTAR}) {
    auto archive = make_archive({{"./index.html", "<p>v3</p>"},
                                 {"assets/", "", AE_IFDIR},
                                 {"empty/", "", AE_IFDIR},
                                 {long_name, "long"},
                                 {"a.txt", "first"},
                                 {"a.txt", "second"}},
                                format);
    ASSERT_EQ(error_of(extract_bundle(archive, dest)), "") << format;
    EXPECT_EQ(testing::read_text(dest / "index.html"), "<p>v3</p>");
    EXPECT_EQ(testing::read_text(dest / long_name), "long");
    EXPECT_EQ(testing::read_text(dest / "a.txt"), "second");  // the later entry wins
    EXPECT_FALSE(fs::exists(dest / "empty"));                 // folders come only from files
  }
}

// Entries that go deeper, back up and across between folders, and a deep folder of many
// files: each file lands in its own folder, and a link entry in between changes nothing.
TEST(BundleExtraction, EntriesMovingBetweenFolders) {
  TempDir tmp;
  auto dest = tmp.path / ".tmp-seq-4";
  fs::create_directories(dest);
  auto archive = make_archive({{"a/b/c/1", "1"},
                               {"a/b/c/2", "2"},
                               {"a/b/d/3", "3"},
                               {"a/4", "4"},
                               {"a/b/c/e/5", "5"},
                               {"x/6", "6"},
                               {"a/b/l", "", AE_IFLNK, "/etc"},
                               {"a/b/c/7", "7"},
                               {"8", "8"}});
  ASSERT_EQ(error_of(extract_bundle(archive, dest)), "");
  EXPECT_EQ(tree(dest), (std::vector<std::string>{"8", "a", "a/4", "a/b", "a/b/c", "a/b/c/1", "a/b/c/2", "a/b/c/7",
                                                  "a/b/c/e", "a/b/c/e/5", "a/b/d", "a/b/d/3", "x", "x/6"}));
  EXPECT_EQ(testing::read_text(dest / "a/b/c/7"), "7");

  auto deep_dest = tmp.path / ".tmp-seq-5";
  fs::create_directories(deep_dest);
  std::string deep;
  // 1500 levels of two bytes make a 3000-byte folder path, which together with `deep_dest` stays
  // below Linux's 4096-byte path limit, so the test can still open the result by its full path.
  for (int i = 0; i < 1500; ++i) deep += "d/";
  std::vector<Entry> many;
  for (int i = 0; i < 3000; ++i) many.push_back({deep + std::to_string(i), std::to_string(i)});
  ASSERT_EQ(error_of(extract_bundle(make_archive(many), deep_dest)), "");
  EXPECT_EQ(testing::read_text(deep_dest / deep / "2999"), "2999");
}

// Two deep folders taking turns, below a deep shared part: each move climbs to the shared
// folder (in more than one step here) and opens only the other branch.
TEST(BundleExtraction, DeepFoldersTakingTurns) {
  TempDir tmp;
  auto dest = tmp.path / ".tmp-seq-6";
  fs::create_directories(dest);
  std::string shared, left = "x/", right = "y/";
  for (int i = 0; i < 600; ++i) shared += "s/";
  for (int i = 0; i < 700; ++i) left += "l/", right += "r/";
  std::vector<Entry> entries;
  // Even numbers go left and odd ones right, so consecutive files switch branch. Six more land in
  // the shared folder (0, 10 to 50) and three at the top (0, 20, 40): 69 entries, all with
  // different names.
  for (int i = 0; i < 60; ++i) {
    const auto name = std::to_string(i);
    entries.push_back({shared + (i % 2 ? right : left) + name, name});
    if (i % 10 == 0) entries.push_back({shared + "at-" + name, name});
    if (i % 20 == 0) entries.push_back({"top-" + name, name});
  }
  ASSERT_EQ(error_of(extract_bundle(make_archive(entries), dest)), "");
  std::size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(dest)) files += e.is_regular_file();
  // Equal counts rule out stray files; the loop below then checks each content. On a failure it
  // prints the path's length, since the path itself can exceed 2600 bytes.
  EXPECT_EQ(files, entries.size());
  for (const auto& e : entries) EXPECT_EQ(testing::read_text(dest / e.path), e.content) << e.path.size();
}

TEST(BundleExtraction, HostileArchives) {
  // `error` is the whole message, entry name included, so a case also pins which of the two
  // refusals applies: "C:/x" counts as an absolute path, "C:x" as an unsafe component.
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    std::string error;
  } cases[] = {
      {"parent", {{"../x", "x"}}, "extraction failed: unsafe path component in archive: ../x"},
      {"root", {{"/etc/x", "x"}}, "extraction failed: unsafe path component in archive: /etc/x"},
      {"inner parent", {{"a/../../x", "x"}}, "extraction failed: unsafe path component in archive: a/../../x"},
      {"stays inside but has ..", {{"a/../b", "x"}}, "extraction failed: unsafe path component in archive: a/../b"},
      {"backslash parent", {{"a\\..\\x", "x"}}, "extraction failed: unsafe path component in archive: a\\..\\x"},
      {"drive", {{"C:/x", "x"}}, "extraction failed: absolute path in archive: C:/x"},
      {"drive relative", {{"C:x", "x"}}, "extraction failed: unsafe path component in archive: C:x"},
      {"UNC", {{"//server/share/x", "x"}}, "extraction failed: absolute path in archive: //server/share/x"},
      {"link with ..",
       {{"../l", "", AE_IFLNK, "/etc/passwd"}},
       "extraction failed: unsafe path component in archive: ../l"},
      {"good then bad",
       {{"ok.txt", "ok"}, {"../bad", "x"}},
       "extraction failed: unsafe path component in archive: ../bad"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    // `stage` is the only thing in a fresh parent, so the parent's tree must be the stage's own
    // entries plus one. This holds whether or not "ok.txt" remains after the bad entry, while an
    // escaped "../x" would add one more.
    auto dest = tmp.path / "stage";
    fs::create_directories(dest);
    EXPECT_EQ(error_of(extract_bundle(make_archive(c.entries), dest)), c.error) << c.name;
    // Nothing outside the staging folder.
    EXPECT_EQ(tree(tmp.path).size(), tree(dest).size() + 1) << c.name;
  }
}

// A link entry makes nothing; a file written later under its name is a new plain file,
// so a symlink-then-file pair cannot write through the link.
TEST(BundleExtraction, LinksAndDevicesMakeNothing) {
  TempDir tmp;
  auto dest = tmp.path / "stage";
  fs::create_directories(dest);
  testing::write_text(tmp.path / "victim", "untouched");
  auto archive = make_archive({{"sub/link", "", AE_IFLNK, (tmp.path / "victim").string()},
                               {"hard", "", AE_IFREG, "sub/link", true},
                               {"dev/fifo", "", AE_IFIFO},
                               {"dev/chr", "", AE_IFCHR},
                               {"sub/link", "plain file"}});
  ASSERT_EQ(error_of(extract_bundle(archive, dest)), "");
  EXPECT_EQ(testing::read_text(tmp.path / "victim"), "untouched");
  // "dev" exists though neither device was made: a skipped entry still gets its parent folder,
  // while a folder entry alone makes none.
  EXPECT_EQ(tree(dest), (std::vector<std::string>{"dev", "sub", "sub/link"}));
  // `symlink_status` looks at the name itself. A plain `is_regular_file` on the path would follow
  // a link to the victim and pass as well.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / "sub/link")));

  // A link already in the staging folder is replaced, never followed.
  fs::create_symlink(tmp.path / "victim", dest / "planted");
  ASSERT_EQ(error_of(extract_bundle(make_archive({{"planted", "new"}}), dest)), "");
  EXPECT_EQ(testing::read_text(tmp.path / "victim"), "untouched");
  EXPECT_EQ(testing::read_text(dest / "planted"), "new");
}

TEST(BundleExtraction, BoundsAndBrokenArchives) {
  TempDir tmp;
  auto dest = tmp.path / "stage";
  fs::create_directories(dest);
  // In order: 1 << 20 = 1048576 expanded bytes, 3 entries, 64 bytes per name. Each archive below
  // breaks just one of them.
  ExtractLimits small{1 << 20, 3, 64};
  // 2 MiB of zeros compress to a few kilobytes, so only counting the expanded bytes can catch
  // this.
  EXPECT_EQ(error_of(extract_bundle(make_archive({{"zeros", std::string(2 << 20, '\0')}}), dest, small)),
            "extraction failed: archive expands beyond 1048576 bytes");
  // Empty files count as entries too; the fourth passes the limit.
  EXPECT_EQ(error_of(extract_bundle(make_archive({{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}}), dest, small)),
            "extraction failed: too many entries in archive (limit 3)");
  EXPECT_EQ(error_of(extract_bundle(make_archive({{std::string(65, 'x'), ""}}), dest, small)),
            "extraction failed: entry name longer than 64 bytes in archive");
  EXPECT_EQ(error_of(extract_bundle("PK\x03\x04 a zip", dest)), "extraction failed: invalid gzip header");
  auto good = make_archive({{"index.html", std::string(100000, 'x')}});
  // Only failure is checked here, not the message, which depends on where the cut falls in the
  // compressed data.
  auto truncated = extract_bundle(good.substr(0, good.size() / 2), dest);
  EXPECT_FALSE(truncated);
}

}  // namespace
}  // namespace qarvo::ui_updater
