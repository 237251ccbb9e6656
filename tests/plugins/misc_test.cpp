/*
 * Checks several small plugins that need little setup: the language tag taken from the
 * environment, path arithmetic, focus reporting and the refusal of other windows. The locale test
 * calls its function directly with a fixed environment, while the others send commands to a
 * running app. Those must call start_as first, because it chooses the window's label, and the
 * permission check depends on that label.
 */
#include "plugins/os/os.hpp"
#include "plugins/path/path.hpp"
#include "plugins/window/window.hpp"
#include "tests/plugins/plugin_app.hpp"

#include <gtest/gtest.h>

using namespace qarvo;
using namespace qarvo::testing;
using shell::Json;

namespace {

TEST(OsLocale, FollowsTheCLibrarysOrder) {
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    std::optional<std::string> tag;
  };
  // LC_ALL and LC_MESSAGES each win over LANG. What follows `.` or `@` is cut and `_` becomes `-`,
  // so sr_RS@latin gives sr-RS. The C and POSIX locales name no language and give no tag.
  const Case cases[] = {
      {{{"LANG", "de_DE.UTF-8"}}, "de-DE"},
      {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "sr_RS@latin"}}, "sr-RS"},
      {{{"LANG", "en_US"}, {"LC_MESSAGES", "pt_BR.utf8"}}, "pt-BR"},
      {{{"LANG", "C.UTF-8"}}, std::nullopt},
      {{{"LC_ALL", ""}, {"LANG", "POSIX"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(plugins::os::locale_tag(platform::fixed_environment(c.env)), c.tag);
}

class MiscPlugins : public PluginApp {
 protected:
  // Only these two folders are set. The home folder stays empty, which the error expected for
  // directory 21 relies on.
  void start_as(std::string label) {
    plugins::Folders folders;
    folders.scope.app_cache = "/tmp/cache/com.qarvolab";
    folders.scope.download = "/home/u/Downloads";
    std::vector<std::unique_ptr<shell::Plugin>> list;
    list.push_back(plugins::path::make_path_plugin(folders));
    list.push_back(plugins::window::make_window_plugin());
    start(std::move(list), std::move(label));
  }
};

TEST_F(MiscPlugins, PathArithmetic) {
  start_as("main");
  EXPECT_EQ(ok("plugin:path|resolve_directory", {{"directory", 7}}), "/home/u/Downloads");
  EXPECT_EQ(ok("plugin:path|resolve_directory", {{"directory", "AppCache"}, {"path", "a/../b"}}),
            "/tmp/cache/com.qarvolab/b");
  EXPECT_EQ(error("plugin:path|resolve_directory", {{"directory", 21}}), "the Home folder is not known on this system");
  EXPECT_EQ(ok("plugin:path|join", {{"paths", {"/home/u/Downloads", "Qarvo", "x.zip"}}}),
            "/home/u/Downloads/Qarvo/x.zip");
  // The joined path is normalised: a/ with ./b and ../c is a/b/../c, which shortens to a/c.
  EXPECT_EQ(ok("plugin:path|join", {{"paths", {"a/", "./b", "../c"}}}), "a/c");
  EXPECT_EQ(ok("plugin:path|basename", {{"path", "/a/b/x.tar.gz"}, {"ext", ".gz"}}), "x.tar");
  EXPECT_EQ(ok("plugin:path|dirname", {{"path", "/a/b/"}}), "/a");
  EXPECT_EQ(ok("plugin:path|extname", {{"path", "/a/b.zip"}}), "zip");
  EXPECT_EQ(error("plugin:path|extname", {{"path", "/a/b"}}), "path has no extension");
  EXPECT_EQ(error("plugin:path|join", {{"paths", "a"}}),
            "invalid args `paths` for command `join`: expected an array of strings");
}

TEST_F(MiscPlugins, FocusChangesReachListenersOnce) {
  start_as("main");
  EXPECT_EQ(page->spec().init_scripts.size() >= 1, true);
  EXPECT_EQ(ok("plugin:window|is_focused"), false);
  auto id = ok("plugin:event|listen", {{"event", std::string(plugins::window::kFocusEvent)}, {"handler", 9}});
  ok("plugin:window|report_focus", {{"focused", true}});
  // This report repeats the current state and must send no event, so three reports give two
  // payloads, true and false.
  ok("plugin:window|report_focus", {{"focused", true}});
  ok("plugin:window|report_focus", {{"focused", false}});
  EXPECT_EQ(ok("plugin:window|is_focused"), false);
  ASSERT_TRUE(page->wait_for_delivered(2));
  std::vector<Json> flags;
  // Only messages of kind `event` count here; the page may be sent others.
  for (const auto& m : page->delivered())
    if (m.value("kind", "") == "event") flags.push_back(m["event"]["payload"]);
  EXPECT_EQ(flags, (std::vector<Json>{true, false}));
  EXPECT_EQ(ok("plugin:window|set_content_protected", {{"protected", true}}), nullptr);
  ok("plugin:event|unlisten", {{"event", std::string(plugins::window::kFocusEvent)}, {"eventId", id}});
}

TEST_F(MiscPlugins, AnotherWindowGetsNothing) {
  start_as("other");
  // These calls carry no arguments, yet the answer is the refusal, so permission is checked before
  // arguments. The plugin lookup comes earlier still: an absent plugin is reported as not found
  // even to this window.
  for (const char* cmd : {"plugin:path|join", "plugin:window|is_focused", "plugin:event|listen"})
    EXPECT_EQ(error(cmd), std::string("Command ") + cmd + " not allowed by ACL");
  EXPECT_EQ(error("plugin:geolocation|get_current_position"), "plugin geolocation not found");
}

}  // namespace
