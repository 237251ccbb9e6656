// Activation, clean-up and commit on real store folders: which bundles a clean-up keeps,
// the staging folders it sweeps and the one a download still fills, the swap of a
// re-downloaded served bundle, and the running state after a commit.

#include "ui_updater/activate.hpp"
#include "tests/ui_updater/log_capture.hpp"
#include "ui_updater/init.hpp"

#include <gtest/gtest.h>

#include <set>

namespace qarvo::ui_updater {
namespace {

using testing::Capture;
using testing::make_bundle;
using testing::meta_of;
using testing::read_text;
using testing::Record;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Five unconfirmed and just installed, four and three confirmed, two unconfirmed.
void worked_example(const fs::path& base) {
  make_bundle(base, "seq-5", meta_of(5, false));
  make_bundle(base, "seq-4", meta_of(4, true));
  make_bundle(base, "seq-3", meta_of(3, true));
  make_bundle(base, "seq-2", meta_of(2, false));
  write_text(base / "current", "seq-5");
}

TEST(Cleanup, KeepsTheCurrentTheRollbackTargetAndTheNewestUpToTheLimit) {
  struct Case {
    RollbackPolicy policy;
    std::uint32_t limit;
    std::set<std::string> kept;
  } cases[] = {
      {RollbackPolicy::latest_confirmed, 2, {"seq-5", "seq-4"}},
      {RollbackPolicy::immediate_previous_confirmed, 2, {"seq-5", "seq-4"}},
      {RollbackPolicy::embedded_only, 2, {"seq-5", "seq-4"}},
      {RollbackPolicy::latest_confirmed, 3, {"seq-5", "seq-4", "seq-3"}},
      {RollbackPolicy::latest_confirmed, 0, {"seq-5", "seq-4"}},
      {RollbackPolicy::latest_confirmed, 1, {"seq-5", "seq-4"}},
      {RollbackPolicy::latest_confirmed, 5, {"seq-5", "seq-4", "seq-3", "seq-2"}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    worked_example(tmp.path);
    Capture capture;
    cleanup_versions(tmp.path, c.policy, c.limit, capture.log());
    auto kept = c.kept;
    kept.insert("current");
    EXPECT_EQ(entries(tmp.path), kept) << static_cast<int>(c.policy) << " limit " << c.limit;
    if (c.limit == 2) {
      EXPECT_EQ(capture.take(), (std::vector<Record>{{LogLevel::info, "[hotswap] Cleaning up old version: seq-3"},
                                                     {LogLevel::info, "[hotswap] Cleaning up old version: seq-2"}}));
    }
  }
}

TEST(Cleanup, RetentionCountsRecordedSequencesRemovalGoesByFolderNumber) {
  TempDir tmp;
  const auto& base = tmp.path;
  // Pointer at 9; seq-9 without metadata stays as the current one. seq-8's metadata says
  // 3, so 8 is not retained by the walk (which takes 3 and 7) and goes. seq-7 and seq-07
  // share their number and stay together; seq-6 has unreadable metadata and goes.
  fs::create_directories(base / "seq-9");
  make_bundle(base, "seq-8", meta_of(3, true));
  make_bundle(base, "seq-7", meta_of(7, true));
  fs::create_directories(base / "seq-07");
  make_bundle(base, "seq-6", meta_of(6, true));
  write_text(base / "seq-6" / "hotswap-meta.json", "{");
  make_bundle(base, "seq-3", meta_of(3, false));
  write_text(base / "current", " seq-9\n");
  cleanup_versions(base, RollbackPolicy::latest_confirmed, 3, Log());
  // Target under latest_confirmed: the first confirmed record (seq-8's, sequence 3). The
  // set is {9, 3} and the walk adds 7.
  EXPECT_EQ(entries(base), (std::set<std::string>{"current", "seq-9", "seq-7", "seq-07", "seq-3"}));

  // Without any pointer or readable metadata nothing is retained.
  TempDir bare;
  fs::create_directories(bare.path / "seq-1");
  fs::create_directories(bare.path / "seq-2");
  cleanup_versions(bare.path, RollbackPolicy::latest_confirmed, 2, Log());
  EXPECT_TRUE(entries(bare.path).empty());
}

TEST(Cleanup, PointerIsReadLeniently) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> sequence;
  } cases[] = {
      {" seq-7\n", 7},
      {"seq-+7", 7},
      {"seq-007", 7},
      {"seq-18446744073709551615", 18446744073709551615ull},
      {"seq-", std::nullopt},
      {"seq-x", std::nullopt},
      {"seq-18446744073709551616", std::nullopt},
      {"SEQ-7", std::nullopt},
      {"seq-7/x", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    write_text(tmp.path / "current", c.text);
    EXPECT_EQ(pointer_sequence(tmp.path), c.sequence) << c.text;
  }
  TempDir none;
  EXPECT_EQ(pointer_sequence(none.path), std::nullopt);
}

TEST(Cleanup, SweepsStagingFoldersExceptOneADownloadHolds) {
  TempDir tmp;
  const auto& base = tmp.path;
  for (auto name : {".tmp-seq-", ".tmp-seq-11", ".tmp-seq-12", ".tmp-seq", "tmp-seq-1"})
    fs::create_directories(base / name / "sub");
  write_text(base / ".tmp-seq-9", "a file");
  auto claim = StagingClaim::take(base / ".tmp-seq-12");
  ASSERT_TRUE(claim);
  EXPECT_TRUE(staging_claimed(base / ".tmp-seq-12"));
  EXPECT_FALSE(staging_claimed(base / ".tmp-seq-11"));
  // A second claim on a held folder fails, as a second download of it would.
  EXPECT_FALSE(StagingClaim::take(base / ".tmp-seq-12"));

  Capture capture;
  cleanup_versions(base, RollbackPolicy::latest_confirmed, 2, capture.log());
  EXPECT_EQ(entries(base), (std::set<std::string>{".tmp-seq-12", ".tmp-seq", "tmp-seq-1", ".tmp-seq-9"}));
  auto records = capture.take();
  std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.text < b.text; });
  EXPECT_EQ(records,
            (std::vector<Record>{
                {LogLevel::info, "[hotswap] Cleaning up temp dir: .tmp-seq-"},
                {LogLevel::info, "[hotswap] Cleaning up temp dir: .tmp-seq-11"},
                {LogLevel::info, "[hotswap] Cleaning up temp dir: .tmp-seq-9"},
                {LogLevel::warn, "[hotswap] Failed to remove temp dir .tmp-seq-9: Not a directory (os error 20)"},
                {LogLevel::info, "[hotswap] Keeping temp dir in use by a download: .tmp-seq-12"},
            }));

  // Once the download lets go, the next clean-up takes it.
  claim.reset();
  cleanup_versions(base, RollbackPolicy::latest_confirmed, 2, Log());
  EXPECT_FALSE(fs::exists(base / ".tmp-seq-12"));
}

TEST(Activation, PointsAtTheInstalledFolder) {
  TempDir tmp;
  make_bundle(tmp.path, "seq-4", meta_of(4, false));
  Capture capture;
  auto activated = activate_installed(tmp.path, tmp.path / "seq-4", 4, capture.log());
  ASSERT_TRUE(activated) << activated.error().text();
  EXPECT_EQ(*activated, tmp.path / "seq-4");
  EXPECT_EQ(read_text(tmp.path / "current"), "seq-4");
  EXPECT_EQ(capture.take(), (std::vector<Record>{{LogLevel::info, "[hotswap] Activated version: seq-4"}}));
}

// The served sequence downloaded again (another channel's bundle of the same number):
// staged beside it, it replaces the served folder only at activation.
TEST(Activation, SwapsAReDownloadedServedBundleInWhole) {
  TempDir tmp;
  const auto& base = tmp.path;
  make_bundle(base, "seq-6", meta_of(6, true), "old page");
  write_text(base / "seq-6" / "old-only.js", "x");
  write_text(base / "current", "seq-6");
  make_bundle(base, ".tmp-seq-6-swap", meta_of(6, false), "new page");

  auto activated = activate_installed(base, base / ".tmp-seq-6-swap", 6, Log());
  ASSERT_TRUE(activated) << activated.error().text();
  EXPECT_EQ(read_text(base / "seq-6" / "index.html"), "new page");
  EXPECT_FALSE(fs::exists(base / "seq-6" / "old-only.js"));
  EXPECT_FALSE(read_meta(base / "seq-6")->confirmed);
  EXPECT_EQ(entries(base), (std::set<std::string>{"current", "seq-6"}));

  // A swap that cannot happen leaves the served folder and the pointer as they were.
  struct Case {
    fs::path staged;
    std::string error;
  } failures[] = {
      {base / ".tmp-seq-6-gone", "I/O error: No such file or directory (os error 2)"},
      {tmp.path.parent_path() / "elsewhere", "extraction failed: invalid version dir"},
  };
  for (const auto& c : failures) {
    auto refused = activate_installed(base, c.staged, 6, Log());
    ASSERT_FALSE(refused) << c.staged;
    EXPECT_EQ(refused.error().text(), c.error);
    EXPECT_EQ(read_text(base / "seq-6" / "index.html"), "new page");
    EXPECT_EQ(read_text(base / "current"), "seq-6");
  }

  // A plain file in the number's place is no bundle; the staged folder takes its place.
  write_text(base / "seq-8", "not a folder");
  make_bundle(base, ".tmp-seq-8-x", meta_of(8, false), "eight");
  ASSERT_TRUE(activate_installed(base, base / ".tmp-seq-8-x", 8, Log()));
  EXPECT_EQ(read_text(base / "seq-8" / "index.html"), "eight");
  EXPECT_EQ(read_text(base / "current"), "seq-8");
}

struct CommitFixture : ::testing::Test {
  TempDir roaming;
  Capture capture;
  fs::path base() const { return roaming.path / "app.test" / "hotswap"; }
  std::shared_ptr<HotswapState> start() {
    auto started = init_hotswap(testing::init_options(roaming.path, capture, "1.5.0",
                                                      R"({"endpoint":"https://u","pubkey":"K","channel":"beta"})"));
    EXPECT_TRUE(started);
    capture.take();
    return started->state;
  }
};

TEST_F(CommitFixture, TheRunningStateDescribesTheAppliedBundle) {
  auto state = start();
  // The channel in force at commit, not the one the offer was checked with.
  ASSERT_TRUE(state->channel.set("stable"));
  ASSERT_TRUE(commit_applied_update(*state, "1.5.0-ota.9", 9));
  EXPECT_EQ(state->current_sequence.get().value(), 9u);
  EXPECT_EQ(state->current_version.get().value(), "1.5.0-ota.9");
  EXPECT_EQ(state->active_channel.get().value(), "stable");
  EXPECT_EQ(state->live_dir->current(), base() / "seq-9");
  EXPECT_EQ(
      capture.take(),
      (std::vector<Record>{{LogLevel::info, "[hotswap] Live asset directory swapped to seq-9."},
                           {LogLevel::info, "[hotswap] Applied v1.5.0-ota.9 (seq 9). Reload to serve new assets."}}));

  // No channel makes no active channel.
  ASSERT_TRUE(state->channel.set(std::nullopt));
  ASSERT_TRUE(commit_applied_update(*state, "1.5.0-ota.10", 10));
  EXPECT_EQ(state->active_channel.get().value(), std::nullopt);
}

TEST_F(CommitFixture, APoisonedFieldStopsTheCommitKeepingWhatWasDone) {
  auto state = start();
  EXPECT_THROW((void)state->channel.with([](auto&) { throw std::runtime_error("died"); }), std::runtime_error);
  auto committed = commit_applied_update(*state, "1.5.0-ota.9", 9);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().text(), "internal state error: lock poisoned");
  EXPECT_EQ(state->current_sequence.get().value(), 9u);
  EXPECT_EQ(state->current_version.get().value(), std::nullopt);
  EXPECT_EQ(state->live_dir->current(), std::nullopt);
}

}  // namespace
}  // namespace qarvo::ui_updater
