#include "plugins/fs/fs.hpp"
#include "tests/plugins/plugin_app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace qarvo;
using namespace qarvo::testing;
using shell::Json;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FsPluginTest : public PluginApp {
 protected:
  void SetUp() override {
    root = fresh_temp_dir("fs-plugin");
    plugins::fs::FsOptions options;
    auto& f = options.folders;
    f.scope.app_data = f.scope.app_local_data = root / "data/com.qarvolab";
    f.scope.app_config = root / "config/com.qarvolab";
    f.scope.app_cache = root / "cache/com.qarvolab";
    f.scope.app_log = root / "data/com.qarvolab/logs";
    f.scope.download = root / "home/Downloads";
    f.scope.webview_data = root / "data/com.qarvolab/webview";
    f.home = root / "home";
    for (const auto& d : {root / "data/com.qarvolab/webview", root / "home/Downloads", root / "home/.ssh"})
      fs::create_directories(d);
    std::ofstream(root / "home/.ssh/id") << "secret";
    std::ofstream(root / "data/com.qarvolab/webview/Cookies") << "cookies";
    fs::create_symlink(root / "home/.ssh", root / "data/com.qarvolab/keys");
    options.max_read_bytes = 1024;
    auto [fs_plugin, resources] = plugins::fs::make_fs_plugins(options);
    std::vector<std::unique_ptr<shell::Plugin>> list;
    list.push_back(std::move(fs_plugin));
    list.push_back(std::move(resources));
    start(std::move(list));
  }
  void TearDown() override {
    PluginApp::TearDown();
    fs::remove_all(root);
  }
  fs::path root;
};

TEST_F(FsPluginTest, SavesIntoTheDownloadsSubfolderAndNowhereBeside) {
  const Json download = {{"baseDir", 7}};
  ok("plugin:fs|mkdir", {{"path", "Qarvo"}, {"options", {{"baseDir", 7}, {"recursive", true}}}});
  ok("plugin:fs|write_file", {{"path", "Qarvo/export.zip"}, {"data", {80, 75, 3, 4}}, {"options", download}});
  EXPECT_EQ(slurp(root / "home/Downloads/Qarvo/export.zip"), std::string("PK\x03\x04", 4));

  struct Refusal {
    const char* command;
    Json args;
    fs::path never_written;
  };
  const Refusal refusals[] = {
      {"plugin:fs|write_file",
       {{"path", "export.zip"}, {"data", {1}}, {"options", download}},
       root / "home/Downloads/export.zip"},
      {"plugin:fs|write_file", {{"path", "Qarvo/../../.ssh/id"}, {"data", "x"}, {"options", download}}, {}},
      {"plugin:fs|write_file",
       {{"path", (root / "data/com.qarvolab/keys/new").string()}, {"data", "x"}},
       root / "home/.ssh/new"},
      {"plugin:fs|write_text_file",
       {{"path", "webview/Cookies"}, {"data", "x"}, {"options", {{"baseDir", "AppLocalData"}}}},
       {}},
      {"plugin:fs|mkdir", {{"path", "elsewhere"}, {"options", {{"baseDir", 21}}}}, root / "home/elsewhere"},
  };
  for (const auto& r : refusals) {
    auto text = error(r.command, r.args);
    EXPECT_TRUE(text.starts_with("forbidden path: ")) << r.args.dump() << ": " << text;
    if (!r.never_written.empty()) {
      EXPECT_FALSE(fs::exists(r.never_written)) << r.never_written;
    }
  }
  EXPECT_EQ(slurp(root / "home/.ssh/id"), "secret");
  EXPECT_EQ(slurp(root / "data/com.qarvolab/webview/Cookies"), "cookies");

  // Opened files are written piece by piece and closed through the resources plugin.
  auto rid =
      ok("plugin:fs|open", {{"path", "Qarvo/big.bin"},
                            {"options", {{"baseDir", 7}, {"write", true}, {"create", true}, {"truncate", true}}}});
  ASSERT_TRUE(rid.is_number_unsigned());
  EXPECT_EQ(ok("plugin:fs|write", {{"rid", rid}, {"data", {1, 2, 3}}}), 3);
  EXPECT_EQ(ok("plugin:fs|write", {{"rid", rid}, {"data", {4}}}), 1);
  ok("plugin:resources|close", {{"rid", rid}});
  EXPECT_EQ(slurp(root / "home/Downloads/Qarvo/big.bin"), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(error("plugin:fs|write", {{"rid", rid}, {"data", {1}}}), "no open file " + rid.dump());
}

TEST_F(FsPluginTest, ReadsAndChangesTheAppFolders) {
  const Json app_data = {{"baseDir", 14}};
  EXPECT_EQ(ok("plugin:fs|exists", {{"path", "preferences.json"}, {"options", app_data}}), false);
  ok("plugin:fs|write_text_file", {{"path", "preferences.json"}, {"data", R"({"a":1})"}, {"options", app_data}});
  EXPECT_EQ(ok("plugin:fs|exists", {{"path", "preferences.json"}, {"options", app_data}}), true);
  EXPECT_EQ(ok("plugin:fs|read_text_file", {{"path", "preferences.json"}, {"options", app_data}}), R"({"a":1})");
  auto raw = call("plugin:fs|read_file", {{"path", (root / "data/com.qarvolab/preferences.json").string()}});
  EXPECT_TRUE(raw.ok && raw.raw);
  EXPECT_EQ(std::string(raw.bytes.begin(), raw.bytes.end()), R"({"a":1})");

  ok("plugin:fs|rename", {{"oldPath", "preferences.json"},
                          {"newPath", "moved.json"},
                          {"options", {{"oldPathBaseDir", 14}, {"newPathBaseDir", 14}}}});
  EXPECT_NE(error("plugin:fs|rename", {{"oldPath", "moved.json"},
                                       {"newPath", "p.json"},
                                       {"options", {{"oldPathBaseDir", 14}, {"newPathBaseDir", 21}}}})
                .find("forbidden path"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(root / "data/com.qarvolab/moved.json")) << "a refused rename leaves the file";

  auto listing = ok("plugin:fs|read_dir", {{"path", "."}, {"options", app_data}});
  bool seen_media = false;
  for (const auto& e : listing) seen_media |= e["name"] == "moved.json" && e["isFile"] == true;
  EXPECT_TRUE(seen_media) << listing.dump();

  struct Bad {
    Json args;
    const char* starts;
  };
  const Bad bad[] = {
      {{{"path", "keys/id"}, {"options", app_data}}, "forbidden path: "},
      {{{"path", std::string("pre\0f", 5)}, {"options", app_data}}, "forbidden path: "},
      {{{"path", "relative.txt"}}, "forbidden path: "},
      {{{"path", "x"}, {"options", {{"baseDir", 99}}}}, "unknown base directory 99"},
      {{{"path", "missing.json"}, {"options", app_data}}, "failed to read "},
  };
  for (const auto& b : bad) {
    auto text = error("plugin:fs|read_text_file", b.args);
    EXPECT_TRUE(text.starts_with(b.starts)) << b.args.dump() << ": " << text;
  }
  std::ofstream(root / "data/com.qarvolab/big.bin") << std::string(2048, 'x');
  EXPECT_NE(error("plugin:fs|read_file", {{"path", "big.bin"}, {"options", app_data}}).find("larger than 1024 bytes"),
            std::string::npos);
}

}  // namespace
