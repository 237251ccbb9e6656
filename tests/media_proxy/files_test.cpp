// The media folder commands on a real folder: downloads streamed to "<name>.part" and
// renamed only when whole, reads of regular files only, deletes that skip bad names, and
// sweeps by age with the kept names reported back.

#include "tests/support/files.hpp"
#include "src/features/media_proxy/commands.hpp"
#include "tests/media_proxy/fake_upstream.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace mp = qarvo::app::media_proxy;
namespace fs = std::filesystem;
using namespace qarvo::testing;
using qarvo::app::AppError;

namespace {

// Media file names here are 32 lower-case hex digits. The tests below rely on this form to tell
// names the commands accept from those they refuse or skip.
const std::string kA = "0123456789abcdef0123456789abcdef";
const std::string kB = "fedcba9876543210fedcba9876543210";
const std::string kDownloadUrl = "https://media.example/file";

std::string error_json(const AppError& e) { return qarvo::app::app_error_to_json(e).dump(); }
using qarvo::testing::read_text;

// Runs the media commands against the data folder and fake upstream of a ProxyRig, all inside the
// folder "media-p1" unless a test names another.
struct FilesRig : ::testing::Test {
  ProxyRig rig;
  mp::MediaCommandDeps deps;
  void SetUp() override {
    deps.proxy = rig.proxy;
    deps.app_data = [this]() -> qarvo::codec::Result<fs::path> { return rig.data; };
    // Asked at download time, so clearing client_installed between two downloads turns the second
    // into NotInitialized. The function given along with the client turns upstream errors into the
    // Http kind.
    deps.downloads = [this]() -> qarvo::codec::Result<mp::DownloadClient, AppError> {
      if (!rig.client_installed) return qarvo::codec::fail(AppError{qarvo::app::app_error::NotInitialized{}});
      return mp::DownloadClient{rig.upstream, [](const qarvo::api_client::ApiError& e) {
                                  return AppError{qarvo::app::app_error::Http{qarvo::api_client::api_error_display(e)}};
                                }};
    };
  }
  qarvo::app::CommandResult<qarvo::app::OrderedJson> download(const std::string& name,
                                                              const std::string& url = kDownloadUrl) {
    return rig.runtime.block_on(mp::media_file_download(deps, {"media-p1", name, url}));
  }
  fs::path file(const std::string& name) { return rig.data / "media-p1" / name; }
  // Moves a file's modification time back by that many seconds; a negative number puts it in the
  // future. A link would get the new time itself, not its target.
  void age(const std::string& name, long seconds) {
    auto when = std::chrono::system_clock::now() - std::chrono::seconds(seconds);
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    struct timespec times[2] = {{0, UTIME_OMIT}, {secs, 0}};
    ::utimensat(AT_FDCWD, file(name).c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  // Writes straight to the disk without the download command, and makes the folder if needed, so a
  // test can plant names and contents that a download would not.
  void put(const std::string& name, const std::string& bytes = "x") {
    fs::create_directories(file(name).parent_path());
    std::ofstream(file(name), std::ios::binary) << bytes;
  }
};

TEST_F(FilesRig, DownloadStoresWholeBodiesOnly) {
  const std::string body(300'000, 'q');
  // The 300000 bytes arrive in 43 pieces, the last of 6000, so the file has to be put together
  // from many writes. The type is expected back in lower case, without its parameters and the
  // space before them.
  rig.upstream->script(kDownloadUrl, Scripted{.content_type = "Image/PNG ; charset=x", .body = body, .piece = 7000});
  auto done = download(kA);
  ASSERT_TRUE(done) << error_json(done.error());
  // The content hash is the SHA-256 of the bytes. media_cache_file_name is borrowed for it because
  // it hashes whatever string it is given.
  EXPECT_EQ(done->dump(),
            R"({"mimeType":"image/png","sizeBytes":300000,"contentHash":")" + mp::media_cache_file_name(body) + "\"}");
  EXPECT_EQ(read_text(file(kA)), body);
  EXPECT_FALSE(rig.upstream->calls()[0].range);

  struct Case {
    Scripted answer;
    std::string error;
  };
  // A small cap keeps the bodies small: 1001 bytes is one too many, and the 1000 bytes further
  // down just fit.
  deps.download_cap = 1000;
  const std::vector<Case> cases = {
      {Scripted{.status = 404, .body = "no"}, R"({"kind":"Http","message":"media download answered 404"})"},
      {Scripted{.body = ""}, R"({"kind":"Http","message":"media download was empty"})"},
      {Scripted{.body = std::string(1001, 'b'), .piece = 600},
       R"({"kind":"Http","message":"media download is too large"})"},
  };
  for (const auto& c : cases) {
    // The same URL and file name serve each case, so a failed download has an earlier good file
    // that it could have damaged.
    rig.upstream->script(kDownloadUrl, c.answer);
    auto failed = download(kA);
    ASSERT_FALSE(failed);
    EXPECT_EQ(error_json(failed.error()), c.error);
    EXPECT_EQ(read_text(file(kA)), body);  // the earlier file is untouched
    EXPECT_FALSE(fs::exists(file(kA + ".part")));
  }
  // Exactly the cap is stored; a leftover ".part" is truncated and reused.
  put(kB + ".part", std::string(5000, 'z'));
  rig.upstream->script(kDownloadUrl, Scripted{.content_type = std::nullopt, .body = std::string(1000, 'c')});
  auto edge = download(kB);
  ASSERT_TRUE(edge);
  EXPECT_EQ((*edge)["mimeType"], nullptr);
  // Comparing the whole file shows that the leftover was truncated: otherwise 4000 bytes of 'z'
  // would follow the new 1000.
  EXPECT_EQ(read_text(file(kB)), std::string(1000, 'c'));
  EXPECT_FALSE(fs::exists(file(kB + ".part")));
}

TEST_F(FilesRig, DownloadRefusals) {
  rig.upstream->script(kDownloadUrl, Scripted{.status = 404});
  // Uses a folder that does not exist yet, because "media-p1" could not show whether the command
  // had created one.
  auto answered = rig.runtime.block_on(mp::media_file_download(deps, {"media-new", kA, kDownloadUrl}));
  ASSERT_FALSE(answered);
  EXPECT_FALSE(fs::exists(rig.data / "media-new"));  // nothing made before the status is known
  // Both parts are malformed, the folder by its capital letter and the file by its length, and the
  // message gives them back joined by a slash.
  auto bad = rig.runtime.block_on(mp::media_file_download(deps, {"Media", "x", kDownloadUrl}));
  EXPECT_EQ(error_json(bad.error()), R"({"kind":"Http","message":"not a media file: Media/x"})");
  // Nothing is left before the semicolon, so the type becomes null and not an empty string. The
  // download itself still succeeds.
  rig.upstream->script(kDownloadUrl, Scripted{.content_type = ";x", .body = "b"});
  EXPECT_EQ((*download(kA))["mimeType"], nullptr);
  rig.client_installed = false;
  EXPECT_EQ(error_json(download(kA).error()), R"({"kind":"NotInitialized"})");
}

TEST_F(FilesRig, ReadAndDelete) {
  put(kA, "bytes");
  // An empty file reads as a success without bytes, unlike the missing file below, which is an
  // error.
  put(kB, "");
  auto read = mp::media_file_read(deps, {"media-p1", kA});
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(read->begin(), read->end()), "bytes");
  EXPECT_TRUE(mp::media_file_read(deps, {"media-p1", kB})->empty());
  auto missing = mp::media_file_read(deps, {"media-p1", "00000000000000000000000000000000"});
  ASSERT_FALSE(missing);
  // Only the start of the message is compared, as the rest depends on the cause of the failure.
  EXPECT_TRUE(error_json(missing.error()).starts_with(R"({"kind":"Http","message":"media file: )"));
  // A link planted in the folder is never followed.
  put("secret", "private");
  // The link's name has the valid form, so the check on names alone would let it through. The read
  // has to refuse it for not being a regular file.
  fs::create_symlink(file("secret"), file("11111111111111111111111111111111"));
  EXPECT_FALSE(mp::media_file_read(deps, {"media-p1", "11111111111111111111111111111111"}));

  // One call mixes a repeated name, a malformed one, an absent one and the upper-case form of kB.
  // None of them makes it fail, and kB itself stays because the upper-case form is not a media
  // name.
  auto deleted = mp::media_file_delete(
      deps, {"media-p1", {kA, kA, "secret", "33333333333333333333333333333333", "FEDCBA9876543210FEDCBA9876543210"}});
  ASSERT_TRUE(deleted);
  EXPECT_TRUE(deleted->is_null());
  EXPECT_FALSE(fs::exists(file(kA)));
  EXPECT_TRUE(fs::exists(file("secret")));
  EXPECT_TRUE(fs::exists(file(kB)));
  // A bad folder name fails the whole call, even with nothing to delete, whereas bad file names
  // are just skipped.
  EXPECT_EQ(error_json(mp::media_file_delete(deps, {"nope", {}}).error()),
            R"({"kind":"Http","message":"not a media folder: nope"})");
}

TEST_F(FilesRig, SweepByAgeAndKeptNames) {
  const std::string young = "00000000000000000000000000000001", old = "00000000000000000000000000000002";
  const std::string future = "00000000000000000000000000000003";
  put(young);
  // 290 seconds is kept and 400 is removed. The gap around the limit leaves room for the time the
  // test itself takes.
  age(young, 290);
  put(old);
  age(old, 400);
  put(future);
  // A time in the future gives a negative age, which must count as young and not as very old.
  age(future, -3600);
  put(kA);
  age(kA, 100000);  // kept by name
  // Old enough, but neither a media name nor a ".part" file, so the sweep leaves it alone.
  put("notes.txt");
  age("notes.txt", 100000);
  put("x.part");
  // Partial files get a longer limit than finished ones: 3500 seconds is kept although it is far
  // beyond 400, and 3700 is removed.
  age("x.part", 3500);
  put("y.part");
  age("y.part", 3700);
  fs::create_directory(file(kB));  // a folder with a media name is never removed
  auto swept = mp::media_file_sweep(deps, {"media-p1", {"zz", kA, "aa", "zz"}});
  ASSERT_TRUE(swept);
  // The two removed are the old file and "y.part". The missing names come back sorted and without
  // repeats, so "zz", "aa", "zz" becomes "aa", "zz", and kA is left out because it exists.
  EXPECT_EQ(swept->dump(), R"({"removed":2,"missing":["aa","zz"]})");
  EXPECT_TRUE(fs::exists(file(young)));
  EXPECT_FALSE(fs::exists(file(old)));
  EXPECT_TRUE(fs::exists(file(future)));
  EXPECT_TRUE(fs::exists(file(kA)));
  EXPECT_TRUE(fs::exists(file("notes.txt")));
  EXPECT_TRUE(fs::exists(file("x.part")));
  EXPECT_FALSE(fs::exists(file("y.part")));
  EXPECT_TRUE(fs::exists(file(kB)));

  // The exact boundary, on the function's own clock.
  put(old);
  age(old, 300);
  // Taken after the file's time was set and cut to whole seconds, so the file is 300 seconds old
  // or slightly more, not less. Reaching the limit is enough for removal.
  const auto now = std::chrono::system_clock::now();
  auto at_300 = mp::sweep_media_folder(rig.data / "media-p1", {}, std::chrono::seconds(300), now);
  EXPECT_FALSE(fs::exists(file(old)));
  (void)at_300;

  // With no folder there is nothing to sweep, and the kept names come back just as given, in their
  // order and with the repeat. The call does not fail.
  auto none = mp::media_file_sweep(deps, {"media-none", {"b", "a", "b"}});
  EXPECT_EQ(none->dump(), R"({"removed":0,"missing":["b","a","b"]})");
}

}  // namespace
