// The shipped app, headless, against the fake service: the page changes the disguise
// and the user's launcher and settings store follow; a later start puts the stored
// choice back on the desktop by itself.

#include "codec/json_document.hpp"
#include "tests/app_shell/qarvo_process.hpp"
#include "tests/instances/temp_dir.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_service.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using qarvo::testing::eventually;
using qarvo::testing::FakeService;
using qarvo::testing::QarvoProcess;
using qarvo::testing::read_text;
using qarvo::testing::TempDir;
using qarvo::testing::write_text;

TEST(DisguiseProcess, ThePageDisguisesTheAppAndAStartRestoresTheStoredChoice) {
  // Must hold before the launcher text is built, because fs::canonical throws when the path does
  // not exist.
  ASSERT_TRUE(fs::exists(qarvo::testing::qarvo_executable()));
  FakeService service;
  ASSERT_TRUE(service.ok()) << service.error();
  TempDir dir{"disguise-process"};
  const auto base = dir.path() / "base";
  const auto home = dir.path() / "home";
  const auto apps = home / "data/applications";
  const auto icons = base / "qarvo/disguise";
  // Exec names the executable this test starts, by its canonical path. The whole text is kept
  // because the restored launcher is compared with it at the end.
  const std::string launcher = "[Desktop Entry]\nType=Application\nName=Qarvo\nExec=" +
                               fs::canonical(qarvo::testing::qarvo_executable()).string() + " %U\nIcon=qarvo\n";
  write_text(apps / "Qarvo.desktop", launcher);
  // Puts the user's folders under the temporary home, where the paths above look for launchers and
  // settings. Both processes get the same values, so the second finds what the first left.
  const std::vector<std::string> env = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                        "XDG_CONFIG_HOME=" + (home / "config").string(),
                                        "APPDATA=" + (home / "config").string(),
                                        "QARVO_API_BASE=" + service.base_url()};
  const auto registry = home / "config/com.qarvolab/registry.json";

  {
    QarvoProcess app({"--child", "--instance=t"}, base, env);
    ASSERT_TRUE(app.wait_for_output("child mode, instance 't'")) << app.out();
    EXPECT_EQ(app.call(1, "app_disguise_get", nlohmann::json::object())["value"], "default");
    // Ids are matched with their case, so the capital W is refused, and this happens before the
    // disguise folder is created.
    auto refused = app.call(2, "app_disguise_set", {{"id", "Weather"}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["value"], "unknown disguise Weather");
    EXPECT_FALSE(fs::exists(icons));

    auto set = app.call(3, "app_disguise_set", {{"id", "weather"}});
    ASSERT_EQ(set["ok"], true) << set.dump();
    EXPECT_EQ(set["value"], nullptr);
    // The reply comes after the work on disk: choice, picture, launcher and settings store are
    // read at once, without polling.
    EXPECT_EQ(read_text(icons / "current"), "weather");
    EXPECT_TRUE(fs::exists(icons / "weather.png"));
    // The launcher is replaced and not copied, so the app does not appear under both names.
    EXPECT_FALSE(fs::exists(apps / "Qarvo.desktop"));
    EXPECT_NE(read_text(apps / "Weather.desktop").find("\nIcon=" + (icons / "weather.png").string() + "\n"),
              std::string::npos)
        << read_text(apps / "Weather.desktop");
    // The store is one JSON object whose members are full key paths, each holding an object of
    // named values.
    auto store = nlohmann::json::parse(read_text(registry));
    EXPECT_EQ(store["Software\\Classes\\AppUserModelId\\com.qarvolab"]["DisplayName"], "Weather");
    EXPECT_EQ(store["Software\\com.qarvolab\\Disguise"]["Shortcut0"], (apps / "Weather.desktop").string());

    app.signal(SIGTERM);
    // Exit code 0 shows that the app handled the signal and ended by itself.
    EXPECT_EQ(app.wait_exit(), 0);
  }

  // Chosen elsewhere (another instance shares the choice) while this one was stopped.
  write_text(icons / "current", "notes");
  {
    // At this point the stored choice says notes while the launcher and the settings store still
    // say Weather, so the start has something to put right.
    QarvoProcess app({"--child", "--instance=t"}, base, env);
    ASSERT_TRUE(app.wait_for_output("child mode, instance 't'")) << app.out();
    // No call is made whose reply could be awaited, so the results of the start are polled.
    EXPECT_TRUE(eventually([&] { return fs::exists(apps / "Notes.desktop"); }));
    EXPECT_TRUE(eventually([&] { return fs::exists(icons / "notes.ico") && !fs::exists(icons / "weather.png"); }));
    // The start's rewrite ends with the settings store; a change made while it still
    // runs would race it.
    EXPECT_TRUE(eventually([&] {
      // Parsing without exceptions turns a file caught in the middle of a write into a discarded
      // value, and the next poll tries again.
      auto store = nlohmann::json::parse(read_text(registry), nullptr, false);
      // This test has to come first, since indexing a discarded value throws. A key that is not
      // there yet merely yields null, which does not equal the path.
      return !store.is_discarded() &&
             store["Software\\Classes\\AppUserModelId\\com.qarvolab"]["IconUri"] == (icons / "notes.png").string();
    }));

    auto back = app.call(4, "app_disguise_set", {{"id", "default"}});
    ASSERT_EQ(back["ok"], true) << back.dump();
    // The original launcher returns byte for byte, even though it went through two disguises and
    // two processes.
    EXPECT_EQ(read_text(apps / "Qarvo.desktop"), launcher);
    EXPECT_FALSE(fs::exists(icons / "current"));
    EXPECT_FALSE(fs::exists(icons / "notes.ico"));
    auto store = nlohmann::json::parse(read_text(registry));
    // Going back to default removes both keys whole, not just the values in them.
    EXPECT_FALSE(store.contains("Software\\com.qarvolab\\Disguise")) << store.dump();
    EXPECT_FALSE(store.contains("Software\\Classes\\AppUserModelId\\com.qarvolab")) << store.dump();

    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(), 0);
  }
}

}  // namespace
