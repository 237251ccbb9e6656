// inspect_backup_file as the page calls it: what an archive holds, or why it is none.

#include "tests/backup/app_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qarvo::backup_testing {
namespace {

// Follows the two ways the command can answer. A file that can be opened but is no usable archive
// is a normal reply with ok false; a file that cannot be opened or read to its end makes the
// command itself fail with kind "Backup".
TEST(BackupInspect, ArchivesAndFilesThatAreNone) {
  BackupApp app("inspect");
  const auto& dir = app.dir();
  // Goes through the command by name with JSON arguments, so the texts compared below are what the
  // page receives, key order included.
  auto inspect = [&](const fs::path& path) { return app.call("inspect_backup_file", {{"srcPath", path.string()}}); };

  write_text(dir / "own.zip",
             raw_zip({{"manifest.json", R"({"app":"qarvo","categories":["settings","favorites"],)"
                                        R"("exportedAt":1700000000123,"ownerUserId":5,"version":2})"}}));
  auto own = inspect(dir / "own.zip");
  ASSERT_TRUE(own.ok) << own.text;
  EXPECT_EQ(own.text,
            R"({"ok":true,"categories":["settings","favorites"],"exportedAt":1700000000123,"fromOtherApp":false})");

  // An empty app name makes the archive foreign. Its manifest claims all categories, but
  // chat_messages, media_albums and favorites are left out of the reply.
  write_text(dir / "foreign.zip", raw_zip({{"manifest.json", manifest_text(9, kAllCategories, "")}}));
  EXPECT_EQ(inspect(dir / "foreign.zip").text,
            R"({"ok":true,"categories":["drawer_media","settings","saved_phrases","saved_locations","sexual_health",)"
            R"("profile_details","profile_photos","own_albums"],"exportedAt":1700000000000,"fromOtherApp":true})");

  const std::string invalid = R"({"ok":false,"error":"invalid_format"})";
  write_text(dir / "text.zip", "not an archive");
  EXPECT_EQ(inspect(dir / "text.zip").text, invalid);
  EXPECT_EQ(inspect(dir.path()).text, invalid) << "a folder opens, but is no archive";
  ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0600), 0);
  EXPECT_EQ(inspect(dir / "pipe.zip").text, invalid) << "a FIFO is no archive, and is never waited on";
  write_text(dir / "no-manifest.zip", raw_zip({{"tables/settings.jsonl", ""}}));
  EXPECT_EQ(inspect(dir / "no-manifest.zip").text, invalid);
  // Has an owner but version 3; the archive accepted above states version 2.
  write_text(dir / "v3.zip", raw_zip({{"manifest.json", R"({"ownerUserId":5,"version":3})"}}));
  EXPECT_EQ(inspect(dir / "v3.zip").text, invalid);
  // A manifest said to be 2 GiB is refused by its stated size, unread.
  write_text(dir / "huge.zip", raw_zip({{"manifest.json", manifest_text(5, kAllCategories), true, 0x80000000u}}));
  EXPECT_EQ(inspect(dir / "huge.zip").text, invalid);
  // The same refusal when the size, here 1 TiB, is given in the ZIP64 field instead of the
  // ordinary one.
  write_text(dir / "huge64.zip",
             raw_zip({{"manifest.json", manifest_text(5, kAllCategories), true, {}, 0100644, 1ULL << 40}}));
  EXPECT_EQ(inspect(dir / "huge64.zip").text, invalid);
  // The content is a valid manifest, so the link mode 0120777 is the one thing that can get it
  // refused.
  write_text(dir / "link.zip", raw_zip({{"manifest.json", manifest_text(5, kAllCategories), false, {}, 0120777}}));
  EXPECT_EQ(inspect(dir / "link.zip").text, invalid) << "a manifest that is a symbolic link";

  // Error 2 is ENOENT: a missing file fails the command instead of counting as an invalid archive.
  auto missing = inspect(dir / "nothing-here.zip");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, R"x({"kind":"Backup","message":"No such file or directory (os error 2)"})x");
  // A manifest whose content is not what its size says is a read error, not "invalid".
  write_text(dir / "lie.zip",
             raw_zip({{"manifest.json", manifest_text(5, kAllCategories) + std::string(5000, ' '), true, 100}}));
  // The added 5,000 spaces keep the JSON valid, so only the mismatch with the stated 100 bytes can
  // cause the error.
  auto lie = inspect(dir / "lie.zip");
  EXPECT_EQ(lie.value["kind"], "Backup");
  EXPECT_EQ(lie.value["message"], "entry manifest.json holds more than its stated 100 bytes");

  // Bad arguments come back as a plain string, without the kind and message of a backup error.
  auto no_args = app.call("inspect_backup_file", Json::object());
  EXPECT_EQ(no_args.value,
            "invalid args `srcPath` for command `inspect_backup_file`: command inspect_backup_file missing required "
            "key srcPath");
}

}  // namespace
}  // namespace qarvo::backup_testing
