// The plugins in the app as shipped: the real executable, headless, its page calls on
// standard input, so each call meets the permission table, the plugin and the disk as
// the UI's calls do.

#include "tests/app_shell/qarvo_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qarvo::testing::QarvoProcess;

class ShippedPlugins : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(qarvo::testing::qarvo_executable()));
    base = fs::temp_directory_path() / ("qarvo-plugins-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "qarvo/instances/t");
    fs::create_directories(base / "home/Downloads");
    app = std::make_unique<QarvoProcess>(
        std::vector<std::string>{"--child", "--instance=t"}, base,
        std::vector<std::string>{"HOME=" + (base / "home").string(), "XDG_CONFIG_HOME=" + (base / "config").string(),
                                 "XDG_CACHE_HOME=" + (base / "cache").string(), "LANG=de_DE.UTF-8",
                                 "QARVO_DIALOG_SAVE_PATH=/tmp/chosen.zip", "LC_ALL=", "LC_MESSAGES="});
    ASSERT_TRUE(app->wait_for_output("child mode, instance 't'")) << app->out();
  }
  void TearDown() override {
    app.reset();
    fs::remove_all(base);
  }

  // One page call; the whole answer delivery.
  json call(const std::string& cmd, json payload = json::object()) {
    int id = ++callback;
    app->send_line(json{{"cmd", cmd}, {"callback", id}, {"raw", false}, {"payload", std::move(payload)}}.dump());
    auto line = app->wait_for_line({"\"kind\":\"answer\"", "\"callback\":" + std::to_string(id) + ","});
    EXPECT_TRUE(line) << cmd << "\n" << app->out();
    return line ? json::parse(*line) : json();
  }
  json ok(const std::string& cmd, json payload = json::object()) {
    auto a = call(cmd, std::move(payload));
    EXPECT_EQ(a.value("ok", false), true) << cmd << ": " << a.dump();
    return a.value("value", json());
  }
  json refused(const std::string& cmd, json payload = json::object()) {
    auto a = call(cmd, std::move(payload));
    EXPECT_EQ(a.value("ok", true), false) << cmd << ": " << a.dump();
    return a.value("value", json());
  }

  fs::path base;
  std::unique_ptr<QarvoProcess> app;
  int callback = 0;
};

TEST_F(ShippedPlugins, PageCallsMeetTheTableThenThePlugins) {
  // The refusals in their order: unknown plugin, not granted, unknown command.
  EXPECT_EQ(refused("plugin:nothing|x"), "plugin nothing not found");
  EXPECT_EQ(refused("plugin:window|set_title", {{"title", "x"}}), "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(refused("plugin:window|theme"), "Command theme not found");

  EXPECT_EQ(ok("plugin:sql|load", {{"db", "sqlite:chat-7.sqlite3"}}), "sqlite:chat-7.sqlite3");
  EXPECT_TRUE(fs::exists(base / "com.qarvolab/chat-7.sqlite3"));
  ok("plugin:sql|execute", {{"db", "sqlite:chat-7.sqlite3"}, {"query", "CREATE TABLE s (k TEXT PRIMARY KEY, v TEXT)"}});
  EXPECT_EQ(
      ok("plugin:sql|execute",
         {{"db", "sqlite:chat-7.sqlite3"}, {"query", "INSERT INTO s VALUES ($1, $2)"}, {"values", {"privacy", "{}"}}}),
      json::array({1, 1}));
  EXPECT_EQ(ok("plugin:sql|select", {{"db", "sqlite:chat-7.sqlite3"}, {"query", "SELECT k, v FROM s"}}),
            json::parse(R"([{"k":"privacy","v":"{}"}])"));

  ok("plugin:fs|mkdir", {{"path", "Qarvo"}, {"options", {{"baseDir", 7}, {"recursive", true}}}});
  ok("plugin:fs|write_file", {{"path", "Qarvo/a.txt"}, {"data", {104, 105}}, {"options", {{"baseDir", 7}}}});
  EXPECT_TRUE(fs::exists(base / "home/Downloads/Qarvo/a.txt"));
  auto text = refused("plugin:fs|write_file", {{"path", "a.txt"}, {"data", {104}}, {"options", {{"baseDir", 7}}}});
  EXPECT_TRUE(text.get<std::string>().starts_with("forbidden path: ")) << text;
  EXPECT_FALSE(fs::exists(base / "home/Downloads/a.txt"));
  // The instances' folders (web view profile, session) stay out of reach.
  text = refused("plugin:fs|exists", {{"path", (base / "qarvo/instances/t/session.msgpack").string()}});
  EXPECT_TRUE(text.get<std::string>().starts_with("forbidden path: ")) << text;

  EXPECT_EQ(ok("plugin:os|platform"), "linux");
  EXPECT_EQ(ok("plugin:os|locale"), "de-DE");
  EXPECT_EQ(ok("plugin:path|resolve_directory", {{"directory", 16}}), (base / "cache/com.qarvolab").string());
  EXPECT_EQ(ok("plugin:app|name"), "Qarvo");
  EXPECT_EQ(ok("plugin:window|set_content_protected", {{"protected", true}}), nullptr);
  EXPECT_EQ(ok("plugin:dialog|save"), "/tmp/chosen.zip");
  EXPECT_EQ(ok("plugin:dialog|open"), nullptr) << "no answer set: cancelled";
  EXPECT_EQ(refused("plugin:dialog|message"), "Command plugin:dialog|message not allowed by ACL");
  EXPECT_EQ(refused("plugin:opener|open_url", {{"url", "ftp://example.com/"}}),
            "Not allowed to open url ftp://example.com/");
}

}  // namespace
