/*
 * Checks how a start decides whether it is a manager or a child, which label it carries and where
 * its data lives. Arguments, environment and program path are passed in as plain values, so the
 * decisions do not depend on the machine running the tests. The first tests cover the decision
 * itself, then the choice of the base folder and the known folders. The last ones take the full
 * route, which also writes a small report below the base folder, and so need a real temporary
 * folder.
 */
#include "src/core/launch_context.hpp"
#include "platform/known_folders.hpp"
#include "src/features/app_info/runtime.hpp"
#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>
#include <iterator>

namespace qarvo::app {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string, std::less<>>;

// Fills in a base folder only when the case gives none, so the expected data roots can be written
// as fixed paths under /base.
LaunchInputs inputs(std::vector<std::string> args, Env env, std::optional<fs::path> exe) {
  if (!env.contains("LOCALAPPDATA")) env["LOCALAPPDATA"] = "/base";
  return LaunchInputs{std::move(args), platform::fixed_environment(std::move(env)), std::move(exe)};
}

// Letters become lower case, and each run of blanks, punctuation or separators becomes one dash,
// with none left at the ends. Bytes outside ASCII are dropped without leaving a dash: "a-é-b"
// first becomes "a--b" and then "a-b". When nothing is left, the label is "default".
TEST(LaunchContext, NormalizesLabels) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" My Phone_2 ", "my-phone-2"},
      {"Work.Account", "work-account"},
      {"__", "default"},
      {"\xc3\x84rger", "rger"},
      {"a-\xc3\xa9-b", "a-b"},
      {"", "default"},
      {"--a//b\\\\c--", "a-b-c"},
      {"Qarvo Client", "qarvo-client"},
      {"x\xff"
       "y",
       "xy"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_instance_label(in), out) << in;
}

struct ModeCase {
  const char* name;
  std::vector<std::string> args;
  Env env;
  std::optional<fs::path> exe;
  // The actual mode, which can differ from the reported one below: a child whose label or program
  // name says manager is still a child but is reported as "manager".
  bool is_child;
  std::string label;
  std::string reported;
};

// The cases fix the order of the sources. For the mode, the first flag wins, then
// QARVO_MANAGER_FORCE, then the program name, then QARVO_MODE, and otherwise it is a child. For a
// child's label, QARVO_INSTANCE comes before --instance, and the program name comes last. A label
// of "default" or blank is passed over. The scan of the arguments ends at the first --instance, so
// "--instance=default --instance=work" falls back to the program name.
TEST(LaunchContext, DecidesModeAndLabel) {
  const std::vector<ModeCase> cases = {
      {"plain exe", {"/opt/Qarvo.exe"}, {}, fs::path("/opt/Qarvo.exe"), true, "qarvo", "child"},
      {"first flag wins", {"q", "--manager", "--child"}, {}, fs::path("/opt/qarvo"), false, "manager", "manager"},
      {"flags before force",
       {"q", "--child"},
       {{"QARVO_MANAGER_FORCE", "1"}},
       fs::path("/opt/qarvo"),
       true,
       "qarvo",
       "child"},
      {"force TRUE", {"q"}, {{"QARVO_MANAGER_FORCE", "TRUE"}}, fs::path("/opt/qarvo"), false, "manager", "manager"},
      {"force with space", {"q"}, {{"QARVO_MANAGER_FORCE", " 1"}}, fs::path("/opt/qarvo"), true, "qarvo", "child"},
      {"force 0", {"q"}, {{"QARVO_MANAGER_FORCE", "0"}}, fs::path("/opt/qarvo"), true, "qarvo", "child"},
      {"manager exe", {"/opt/QarvoManager.exe"}, {}, fs::path("/opt/QarvoManager.exe"), false, "manager", "manager"},
      {"argv0 decides before QARVO_MODE",
       {"client-tool.exe"},
       {{"QARVO_MODE", "manager"}},
       fs::path("/opt/tool"),
       true,
       "tool",
       "child"},
      {"QARVO_MODE manager", {"q"}, {{"QARVO_MODE", "Manager"}}, fs::path("/opt/qarvo"), false, "manager", "manager"},
      {"default instance passed over",
       {"q", "--instance=work"},
       {{"QARVO_INSTANCE", "Default"}},
       fs::path("/opt/qarvo"),
       true,
       "work",
       "child"},
      {"first --instance ends the scan",
       {"q", "--instance=default", "--instance=work"},
       {},
       fs::path("/opt/Qarvo.exe"),
       true,
       "qarvo",
       "child"},
      {"blank instance", {"q"}, {{"QARVO_INSTANCE", "  "}}, fs::path("/opt/qarvo"), true, "qarvo", "child"},
      {"child labelled manager",
       {"q"},
       {{"QARVO_INSTANCE", "manager"}},
       fs::path("/opt/qarvo"),
       true,
       "manager",
       "manager"},
      {"child from a manager exe",
       {"q", "--child"},
       {},
       fs::path("/opt/qarvo-manager"),
       true,
       "qarvo-manager",
       "manager"},
      {"no exe, no label", {}, {}, std::nullopt, true, "default", "child"},
  };
  for (const auto& c : cases) {
    auto in = inputs(c.args, c.env, c.exe);
    auto ctx = decide_runtime_context(in);
    EXPECT_EQ(ctx.is_child, c.is_child) << c.name;
    EXPECT_EQ(ctx.label, c.label) << c.name;
    EXPECT_EQ(ctx.data_root, fs::path("/base/qarvo/instances") / c.label) << c.name;
    EXPECT_EQ(reported_mode(ctx, c.exe), c.reported) << c.name;
    // Compares the dumped text, so the order of the two keys is part of the check.
    EXPECT_EQ(app_info::runtime_context(ctx, c.exe).dump(),
              R"({"mode":")" + c.reported + R"(","instanceLabel":")" + c.label + R"("})")
        << c.name;
  }
}

// The order is LOCALAPPDATA, APPDATA, XDG_DATA_HOME, then HOME with ".local/share" added. An empty
// XDG_DATA_HOME is treated as unset, unlike the Windows variables. With nothing set, this function
// falls back to the current folder.
TEST(LaunchContext, PerUserBase) {
  using platform::fixed_environment;
  EXPECT_EQ(local_data_base_dir(fixed_environment({{"LOCALAPPDATA", "/l"}, {"APPDATA", "/r"}})), fs::path("/l"));
  EXPECT_EQ(local_data_base_dir(fixed_environment({{"APPDATA", "/r"}, {"HOME", "/h"}})), fs::path("/r"));
  // Only presence counts for the Windows variables: an empty one gives an empty base.
  EXPECT_EQ(local_data_base_dir(fixed_environment({{"LOCALAPPDATA", ""}, {"APPDATA", "/r"}})), fs::path(""));
  EXPECT_EQ(local_data_base_dir(fixed_environment({{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}})), fs::path("/x"));
  EXPECT_EQ(local_data_base_dir(fixed_environment({{"XDG_DATA_HOME", ""}, {"HOME", "/h"}})),
            fs::path("/h/.local/share"));
  EXPECT_EQ(local_data_base_dir(fixed_environment({})), fs::current_path());
  // The app itself refuses to start there instead.
  auto none = platform::find_per_user_base(fixed_environment({}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "no per-user data folder: LOCALAPPDATA, APPDATA, XDG_DATA_HOME and HOME are unset and the user has no "
            "home folder");
}

TEST(LaunchContext, KnownFoldersGoThroughOneResolver) {
  using platform::KnownFolder;
  auto dir = fs::temp_directory_path() / ("qarvo-kf-" + std::to_string(::getpid()));
  fs::create_directories(dir / "config");
  // The downloads folder comes from this file, where $HOME has to be replaced by the value in the
  // given environment, giving /h/Fetched. The comment line checks that such lines are skipped.
  std::ofstream(dir / "config" / "user-dirs.dirs") << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  auto env = platform::fixed_environment({{"HOME", "/h"}, {"XDG_CONFIG_HOME", (dir / "config").string()}});
  EXPECT_EQ(*platform::known_folder(KnownFolder::downloads, env), fs::path("/h/Fetched"));
  EXPECT_EQ(*platform::known_folder(KnownFolder::cache, env), fs::path("/h/.cache"));
  EXPECT_EQ(*platform::known_folder(KnownFolder::local_app_data, env), fs::path("/h/.local/share"));
  EXPECT_EQ(*platform::known_folder(KnownFolder::roaming_app_data, env), dir / "config");
  // Without the configured folder the default name below HOME is used.
  auto bare = platform::fixed_environment({{"HOME", "/h"}});
  EXPECT_EQ(*platform::known_folder(KnownFolder::downloads, bare), fs::path("/h/Downloads"));
  EXPECT_FALSE(platform::known_folder(KnownFolder::local_app_data, platform::fixed_environment({})));
  fs::remove_all(dir);
}

class ModeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test programs running at the same time out of each other's
    // folders.
    base = fs::temp_directory_path() / ("qarvo-lc-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
  }
  void TearDown() override { fs::remove_all(base); }
  fs::path base;
};

TEST_F(ModeFile, WritesTheNineLinesExactly) {
  // The invalid byte is put into two inputs on purpose. The path literal is split because a "b"
  // right after the escape would be read as another hex digit.
  auto in = inputs({"./qarvo", "--child", "--instance=Work Phone"},
                   {{"LOCALAPPDATA", base.string()}, {"QARVO_MODE", "child"}, {"QARVO_INSTANCE", "bad\xff"}},
                   fs::path("/opt/qarvo/qarvo\xff"
                            "bin"));
  auto ctx = complete_runtime_context(in);
  // The variable beats the --instance argument, and its invalid byte is dropped from the label.
  // The report treats the same bytes differently: the variable is shown as unset, while in the
  // program path the byte becomes the replacement character.
  EXPECT_EQ(ctx.label, "bad");
  auto expected =
      "mode=child\n"
      "label=bad\n"
      "current_exe=/opt/qarvo/qarvo\xef\xbf\xbd"
      "bin\n"
      "argv0=./qarvo\n"
      "args=./qarvo --child --instance=Work Phone\n"
      "QARVO_MODE=child\n"
      "QARVO_MANAGER_FORCE=<unset>\n"
      "QARVO_INSTANCE=<unset>\n"
      "data_root=" +
      (base / "qarvo/instances/bad").string() + "\n";
  EXPECT_EQ(qarvo::testing::read_text(base / "qarvo/manager/runtime-mode.txt"), expected);
  EXPECT_FALSE(fs::exists(ctx.data_root));  // the data root is not created here

  // The second start overwrites the report of the first. It has no arguments and no program path,
  // so those lines show "<unknown>" and the list of arguments is empty.
  auto manager = complete_runtime_context(inputs({}, {{"LOCALAPPDATA", base.string()}, {"QARVO_MODE", "manager"}}, {}));
  EXPECT_EQ(qarvo::testing::read_text(base / "qarvo/manager/runtime-mode.txt"),
            "mode=manager\nlabel=manager\ncurrent_exe=<unknown>\nargv0=<unknown>\nargs=\nQARVO_MODE=manager\n"
            "QARVO_MANAGER_FORCE=<unset>\nQARVO_INSTANCE=<unset>\ndata_root=" +
                (base / "qarvo/instances/manager").string() + "\n");
  EXPECT_FALSE(manager.is_child);
}

TEST_F(ModeFile, UnwritableBaseLeavesNoFileAndStillDecides) {
  // A base that is a plain file cannot hold folders, whoever runs the test.
  auto blocked = base / "not-a-folder";
  std::ofstream(blocked) << "x";
  // The report cannot be written below a plain file, but that must not stop the start: mode and
  // data root are still decided, and the file is left as it was.
  auto ctx = complete_runtime_context(inputs({"q", "--manager"}, {{"LOCALAPPDATA", blocked.string()}}, {}));
  EXPECT_FALSE(ctx.is_child);
  EXPECT_EQ(ctx.data_root, blocked / "qarvo/instances/manager");
  EXPECT_TRUE(fs::is_regular_file(blocked));
}

}  // namespace
}  // namespace qarvo::app
