// The staged-media store through its commands: ids in their accepted forms, the
// filling commands' exact file contents, the chunk decoder's texts, discarding, and
// the guard that removes a file when the work that used it ends.

#include "tests/upload/upload_harness.hpp"

#include <set>

namespace qarvo::app::upload_testing {
namespace {

using upload::format_staged_id;
using upload::parse_staged_id;

// Checks staged-file handling at three levels: id parsing as plain functions, the stage, write,
// append, resize and discard commands sent to a running app, and the guard object on a folder of
// its own. The command tests take an id from stage_media, pass it to further commands and then
// read the file of that name straight from disk, so they rely on the returned id being the file
// name. Failures are compared as whole JSON values, which pins the wording as well as the kind.
TEST(StagedIds, AcceptedFormsNameOneFileAndEverythingElseIsMalformed) {
  const std::string canonical = "6f1c2a3b-4d5e-4f60-8172-a3b4c5d6e7f8";
  for (std::string form :
       {std::string("6f1c2a3b-4d5e-4f60-8172-a3b4c5d6e7f8"), std::string("6F1C2A3B-4D5E-4F60-8172-A3B4C5D6E7F8"),
        std::string("6f1c2a3b4d5e4f608172a3b4c5d6e7f8"), std::string("{6f1c2a3b-4d5e-4f60-8172-a3b4c5d6e7f8}"),
        std::string("urn:uuid:6f1c2a3b-4d5e-4f60-8172-a3b4c5d6e7f8")}) {
    auto id = parse_staged_id(form);
    ASSERT_TRUE(id) << form;
    EXPECT_EQ(format_staged_id(*id), canonical) << form;
  }
  // Near misses of the accepted forms: upper-case hex is fine but an upper-case urn prefix is not,
  // and the form without hyphens is fine bare but not after the prefix. The others are one digit
  // short, one digit long, a hyphen moved by one place, an unclosed brace and a letter outside
  // hex.
  for (std::string bad : {"URN:UUID:6f1c2a3b-4d5e-4f60-8172-a3b4c5d6e7f8", "6f1c2a3b-4d5e-4f60-8172-a3b4c5d6e7f",
                          "6f1c2a3b-4d5e-4f60-8172-a3b4c5d6e7f80", "6f1c2a3b4-d5e-4f60-8172-a3b4c5d6e7f8",
                          "{6f1c2a3b-4d5e-4f60-8172-a3b4c5d6e7f8", "6f1c2a3b-4d5e-4f60-8172-a3b4c5d6e7fg",
                          "../../../../etc/passwd", "urn:uuid:6f1c2a3b4d5e4f608172a3b4c5d6e7f8", ""}) {
    EXPECT_FALSE(parse_staged_id(bad)) << bad;
    auto resolved = upload::resolve_staged_path("/staged", bad);
    ASSERT_FALSE(resolved.ok()) << bad;
    EXPECT_EQ(resolved.error().message, "That file was never staged by this app");
  }
}

TEST_F(UploadApp, NewIdsAreDistinctVersionFourFilesInAFolderMadeOnFirstUse) {
  EXPECT_FALSE(fs::exists(staged_dir()));
  std::set<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    auto r = call("stage_media");
    ASSERT_TRUE(r.ok) << r.value;
    std::string id = r.value.get<std::string>();
    ASSERT_EQ(id.size(), 36u);
    // Groups of 8 and 4 digits with their hyphens put the version digit at index 14; the variant
    // digit opens the next group, at 14 + 4 + 1 = 19.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(format_staged_id(*parse_staged_id(id)), id);
    EXPECT_EQ(fs::file_size(staged_dir() / id), 0u);
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 2u);
}

TEST_F(UploadApp, FillingCommandsLeaveExactBytes) {
  std::string id = stage({});
  ASSERT_TRUE(call("resize_staged_media", Json{{"id", id}, {"size", 10}}).ok);
  // "QUI=" decodes to 65, 66, which land at offsets 4 and 5 of the ten zero bytes.
  ASSERT_TRUE(call("write_staged_media", Json{{"id", id}, {"offset", 4}, {"chunk", "QUI="}}).ok);
  EXPECT_EQ(qarvo::testing::read_file(staged_dir() / id), (Bytes{0, 0, 0, 0, 65, 66, 0, 0, 0, 0}));

  // An id in another accepted form writes the same file; a write past the end fills
  // the gap with zeros; an empty chunk there changes nothing.
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The file is 10 bytes long, so a write at 12 zero-fills offsets 10 and 11 and puts 67 at 12,
  // making 13 bytes.
  ASSERT_TRUE(call("write_staged_media", Json{{"id", "{" + upper + "}"}, {"offset", 12}, {"chunk", "Qw=="}}).ok);
  ASSERT_TRUE(call("write_staged_media", Json{{"id", id}, {"offset", 40}, {"chunk", ""}}).ok);
  EXPECT_EQ(qarvo::testing::read_file(staged_dir() / id), (Bytes{0, 0, 0, 0, 65, 66, 0, 0, 0, 0, 0, 0, 67}));

  ASSERT_TRUE(call("append_staged_media", Json{{"id", "urn:uuid:" + id}, {"chunk", "REVG"}}).ok);
  ASSERT_TRUE(call("append_staged_media", Json{{"id", id}, {"chunk", ""}}).ok);
  // The three appended bytes make 16; shrinking to 6 keeps the front of the file and drops the
  // rest.
  ASSERT_TRUE(call("resize_staged_media", Json{{"id", id}, {"size", 6}}).ok);
  EXPECT_EQ(qarvo::testing::read_file(staged_dir() / id), (Bytes{0, 0, 0, 0, 65, 66}));
}

TEST_F(UploadApp, FailuresCarryTheirExactTexts) {
  std::string id = stage({});
  // Well formed, so it passes the id check and fails at the file itself, even for an append with
  // nothing to add.
  const std::string never = "0f1c2a3b-4d5e-4f60-8172-a3b4c5d6e7f8";
  const Json not_found = media_error_json("No such file or directory (os error 2)");
  struct Case {
    std::string command;
    Json args;
    Json error;
  } cases[] = {
      {"write_staged_media", {{"id", never}, {"offset", 0}, {"chunk", "QUI="}}, not_found},
      {"append_staged_media", {{"id", never}, {"chunk", ""}}, not_found},
      {"resize_staged_media", {{"id", never}, {"size", 1}}, not_found},
      {"append_staged_media",
       {{"id", "nope"}, {"chunk", ""}},
       media_error_json("That file was never staged by this app")},
      {"discard_staged_media", {{"id", "nope"}}, media_error_json("That file was never staged by this app")},
      // The chunk is judged before the id.
      {"append_staged_media", {{"id", "nope"}, {"chunk", "QU-="}}, media_error_json("Invalid symbol 45, offset 2.")},
      {"write_staged_media", {{"id", id}, {"offset", 0}, {"chunk", "QU"}}, media_error_json("Invalid padding")},
      {"append_staged_media", {{"id", id}, {"chunk", "QUJ="}}, media_error_json("Invalid last symbol 74, offset 2.")},
      {"append_staged_media", {{"id", id}, {"chunk", "QUJDR"}}, media_error_json("Invalid input length: 5")},
      {"append_staged_media", {{"id", id}, {"chunk", "QUI=\n"}}, media_error_json("Invalid symbol 10, offset 4.")},
      {"append_staged_media", {{"id", id}, {"chunk", "QU_="}}, media_error_json("Invalid symbol 95, offset 2.")},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command << c.args;
    EXPECT_EQ(r.value, c.error) << c.command << c.args;
  }
  // The refused chunks aimed at this real file added no byte, not even the part that decodes
  // before the bad symbol.
  EXPECT_EQ(fs::file_size(staged_dir() / id), 0u);
}

TEST_F(UploadApp, DiscardIsDoneWhenTheFileOrTheFolderIsAlreadyGone) {
  std::string id = stage({1, 2, 3});
  auto first = call("discard_staged_media", Json{{"id", id}});
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value, Json(nullptr));
  EXPECT_FALSE(fs::exists(staged_dir() / id));
  EXPECT_TRUE(call("discard_staged_media", Json{{"id", id}}).ok);
  fs::remove_all(staged_dir());
  EXPECT_TRUE(call("discard_staged_media", Json{{"id", id}}).ok);
}

TEST(StagedGuard, RemovesItsFileAndLogsOnlyRealFailures) {
  TempDir dir;
  upload::StagedDir staged = [&]() -> upload::IoResult<fs::path> { return dir.path; };
  auto id = upload::create_staged_file(dir.path);
  ASSERT_TRUE(id.ok());
  ::testing::internal::CaptureStderr();
  { upload::StagedMediaGuard guard(staged, *id); }
  { upload::StagedMediaGuard gone(staged, *id); }
  { upload::StagedMediaGuard bad(staged, "not-an-id"); }
  // Equality with a single line also shows that the second guard, whose file the first had already
  // removed, logged nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[upload] could not discard staged media: That file was never staged by this app\n");
  EXPECT_FALSE(fs::exists(dir.path / *id));
}

}  // namespace
}  // namespace qarvo::app::upload_testing
