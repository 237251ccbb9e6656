// The disguise choice and its two commands on an in-process app (the test engine's
// page stands in for the browser), with real files under temporary folders.

#include "shell/test_webview.hpp"
#include "src/features/disguise/commands.hpp"
#include "tests/instances/temp_dir.hpp"
#include "tests/support/eventually.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

namespace fs = std::filesystem;
namespace dg = qarvo::app::disguise;
using namespace qarvo;
using qarvo::testing::eventually;
using qarvo::testing::read_text;
using qarvo::testing::TempDir;
using qarvo::testing::write_text;

// Per-user folders of a made-up user: the base, home, data, config and a desktop folder
// named in user-dirs.dirs.
struct User {
  // Declared first because the paths below are built from it, and members are initialised in the
  // order of declaration.
  TempDir dir{"disguise"};
  fs::path base = dir.path() / "base";
  fs::path home = dir.path() / "home";
  fs::path apps = home / "data/applications";
  fs::path disguise = base / "qarvo/disguise";

  // Gives the desktop folder a name other than Desktop, so a launcher there is found only by
  // reading this file.
  User() { write_text(home / "config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"); }
  // The commands see this fixed environment in place of the real one. LOCALAPPDATA is the base
  // folder, which is why the choice lies under base/qarvo/disguise, and the executable path is the
  // one on the Exec line of kLauncher.
  dg::DisguiseSettings settings() const {
    return {"com.example.qarvo", "Qarvo", "Qarvo Window",
            platform::fixed_environment({{"LOCALAPPDATA", base.string()},
                                         {"HOME", home.string()},
                                         {"XDG_DATA_HOME", (home / "data").string()},
                                         {"XDG_CONFIG_HOME", (home / "config").string()}}),
            fs::path("/opt/qarvo/qarvo")};
  }
  // Opens the store on the file that belongs to the application id in settings(), so a test can
  // read what the app wrote or prepare a key for it.
  platform::RegistryStore store() const {
    return platform::RegistryStore(home / "config/com.example.qarvo/registry.json");
  }
};

const std::string kLauncher = "[Desktop Entry]\nType=Application\nName=Qarvo\nExec=/opt/qarvo/qarvo\nIcon=qarvo\n";

// An app on the test engine whose only commands are the disguise's.
class DisguiseApp {
 public:
  // Builds the app, runs it on a thread of its own and returns once the page and the webview both
  // exist, so a test can call commands straight away.
  explicit DisguiseApp(dg::DisguiseSettings settings) : table_(dg::commands(settings)) {
    shell::AppBuilder builder;
    builder.window(shell::WindowConfig{});
    // Looks the command up by name and runs it; false reports a name that the table does not have.
    // The handler uses app_, which is assigned only when build returns, so it must not be called
    // before then.
    builder.invoke_handler([this](shell::Invoke& call) {
      for (const auto& spec : table_)
        if (spec.name == call.command) {
          spec.run(app::CommandContext{*app_, state_, runtime_, launch_, call.webview}, call);
          return true;
        }
      return false;
    });
    app_ = builder.build(runtime_, engine_);
    // run() lasts as long as the app does, and the test itself needs the current thread.
    thread_ = std::thread([this] { app_->run(); });
    EXPECT_TRUE(engine_->wait_for_page("main"));
    EXPECT_TRUE(eventually([this] { return app_->webview("main") != nullptr; }));
    page_ = engine_->page("main");
  }
  // The order matters: exit ends run(), the join waits for the thread to leave it, and only then
  // does the runtime stop. A std::thread destroyed while still joinable would terminate the
  // program.
  ~DisguiseApp() {
    app_->exit(0);
    thread_.join();
    runtime_.shutdown();
  }
  shell::TestInvokeResult call(const std::string& command, shell::Json payload = shell::Json::object()) {
    auto f = page_->invoke(command, std::move(payload));
    // Names the command in the failure if no answer came within 20 seconds.
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready) << command;
    return f.get();
  }
  shell::App& app() { return *app_; }
  shell::TestPage& page() { return *page_; }

 private:
  rt::Runtime runtime_;
  std::shared_ptr<shell::TestEngine> engine_ = std::make_shared<shell::TestEngine>();
  app::AppState state_;
  app::LaunchInfo launch_{};
  app::CommandTable table_;
  std::unique_ptr<shell::App> app_;
  std::thread thread_;
  std::shared_ptr<shell::TestPage> page_;
};

// The picture as the page gets it.
std::string data_url(const dg::DisguiseProfile& p) {
  // The encoding is spelled out here so that the expected text does not depend on the library's
  // own base64 code.
  static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "data:image/png;base64,";
  const auto& b = p.png;
  for (std::size_t i = 0; i < b.size(); i += 3) {
    // Packs three bytes into 24 bits, with zeros for bytes past the end. A single last byte 0x66
    // gives 0x660000, whose first two groups of six bits are 25 and 32, so the output is Zg
    // followed by two equals signs.
    std::uint32_t n = (std::uint32_t(b[i]) << 16) | (i + 1 < b.size() ? std::uint32_t(b[i + 1]) << 8 : 0) |
                      (i + 2 < b.size() ? b[i + 2] : 0);
    out += k[(n >> 18) & 63];
    out += k[(n >> 12) & 63];
    out += i + 1 < b.size() ? k[(n >> 6) & 63] : '=';
    out += i + 2 < b.size() ? k[n & 63] : '=';
  }
  return out;
}

TEST(CurrentDisguise, TheFileNamesAProfileOnlyExactlyAfterTrimming) {
  TempDir dir{"current"};
  // A folder without the file means that no disguise is chosen, which is no error.
  EXPECT_EQ(dg::current_disguise(dir.path()), nullptr);
  // White space is trimmed at the ends only, and the rest must equal an id exactly, case included.
  // The word default is not a profile, so it reads as no choice, like an empty file or one with a
  // stray byte.
  const std::pair<std::string, const char*> cases[] = {
      {" notes\r\n", "notes"}, {"weather", "weather"}, {"calculator\t", "calculator"},
      {"Notes", nullptr},      {"default", nullptr},   {"", nullptr},
      {"note s", nullptr},     {"notes\xff", nullptr},
  };
  for (const auto& [text, id] : cases) {
    write_text(dir.path() / "current", text);
    auto* p = dg::current_disguise(dir.path());
    // Compares strings and not pointers, so a null result prints as "none" in a failure.
    EXPECT_EQ(p ? std::string(p->id) : std::string("none"), id ? id : "none") << text;
  }
  // Here current is itself a folder and cannot be read as a file; that too counts as no choice.
  fs::create_directories(dir.path() / "folder/current");
  EXPECT_EQ(dg::current_disguise(dir.path() / "folder"), nullptr);
}

TEST(DisguiseProfiles, ThreeWithTheirNamesAndArtwork) {
  ASSERT_EQ(dg::disguise_profiles().size(), 3u);
  const std::pair<const char*, const char*> names[] = {
      {"calculator", "Calculator"}, {"notes", "Notes"}, {"weather", "Weather"}};
  for (const auto& [id, name] : names) {
    auto* p = dg::find_disguise_profile(id);
    ASSERT_NE(p, nullptr) << id;
    EXPECT_EQ(p->display_name, name);
    // A 256 x 256 RGBA PNG, and an icon directory of eight PNG images, the last 256 wide.
    ASSERT_GT(p->png.size(), 33u);
    EXPECT_EQ(std::string(p->png.begin(), p->png.begin() + 8), "\x89PNG\r\n\x1a\n");
    // Width and height are four bytes each with the highest first, so 0, 0, 1, 0 is 256. The 8 is
    // the bit depth and the 6 is colour with alpha.
    EXPECT_EQ((std::vector<std::uint8_t>(p->png.begin() + 16, p->png.begin() + 26)),
              (std::vector<std::uint8_t>{0, 0, 1, 0, 0, 0, 1, 0, 8, 6}));
    // The directory has a 6-byte header and eight entries of 16 bytes, 134 bytes in all, which
    // covers the indexing below.
    ASSERT_GT(p->ico.size(), 6u + 8 * 16);
    EXPECT_EQ((std::vector<std::uint8_t>(p->ico.begin(), p->ico.begin() + 6)),
              (std::vector<std::uint8_t>{0, 0, 1, 0, 8, 0}));
    // An entry stores its width in one byte, so 256 does not fit and is written as 0.
    const std::uint8_t widths[] = {16, 20, 24, 32, 40, 48, 64, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(p->ico[6 + 16 * i], widths[i]) << id << " image " << i;
  }
  // The set command accepts default although it is no profile; there it means taking the disguise
  // off.
  EXPECT_EQ(dg::find_disguise_profile("default"), nullptr);
  EXPECT_EQ(dg::find_disguise_profile("Notes"), nullptr);
}

TEST(DisguiseCommands, SetWritesTheChoiceDressesTheWindowAndTheLaunchersAndDefaultTakesItAllBack) {
  User user;
  write_text(user.apps / "Qarvo.desktop", kLauncher);
  DisguiseApp app(user.settings());

  EXPECT_EQ(app.call("app_disguise_get").value, "default");
  auto set = app.call("app_disguise_set", {{"id", "calculator"}});
  ASSERT_TRUE(set.ok) << set.value.dump();
  EXPECT_EQ(set.value, nullptr);
  EXPECT_EQ(read_text(user.disguise / "current"), "calculator");
  EXPECT_EQ(app.call("app_disguise_get").value, "calculator");
  EXPECT_TRUE(fs::exists(user.disguise / "calculator.png"));
  EXPECT_TRUE(fs::exists(user.apps / "Calculator.desktop"));
  EXPECT_EQ(user.store().value("Software\\Classes\\AppUserModelId\\com.example.qarvo", "DisplayName"), "Calculator");
  // The title is polled because the window may change after the reply, whereas the files above are
  // already in place when the call returns.
  ASSERT_TRUE(eventually([&] { return app.page().title() == "Calculator"; })) << app.page().title();
  ASSERT_FALSE(app.page().evaluated().empty());
  // The last script run in the page must contain the picture itself as a data URL, not a path to
  // it.
  EXPECT_NE(app.page().evaluated().back().find(data_url(*dg::find_disguise_profile("calculator"))), std::string::npos);

  auto back = app.call("app_disguise_set", {{"id", "default"}});
  ASSERT_TRUE(back.ok) << back.value.dump();
  EXPECT_FALSE(fs::exists(user.disguise / "current"));
  EXPECT_EQ(app.call("app_disguise_get").value, "default");
  EXPECT_FALSE(fs::exists(user.disguise / "calculator.png"));
  EXPECT_EQ(read_text(user.apps / "Qarvo.desktop"), kLauncher);
  ASSERT_TRUE(eventually([&] { return app.page().title() == "Qarvo Window"; })) << app.page().title();
  // Without a disguise the script gets null where the picture would be.
  EXPECT_NE(app.page().evaluated().back().find(",null);"), std::string::npos) << app.page().evaluated().back();

  // Default again, with nothing left to remove, is no error.
  EXPECT_TRUE(app.call("app_disguise_set", {{"id", "default"}}).ok);
}

TEST(DisguiseCommands, AnUnknownIdIsRefusedWithAPlainTextAndChangesNothing) {
  User user;
  write_text(user.apps / "Qarvo.desktop", kLauncher);
  DisguiseApp app(user.settings());
  // The id from the page is not trimmed, unlike the text of the stored file, so "default " with
  // its space is refused.
  for (const std::string id : {"Weather", "", "default "}) {
    auto r = app.call("app_disguise_set", {{"id", id}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "unknown disguise " + id);
  }
  auto missing = app.call("app_disguise_set", shell::Json::object());
  EXPECT_FALSE(missing.ok);
  // A payload without an id also fails with a plain string; its wording is left open here.
  EXPECT_TRUE(missing.value.is_string());
  // Not even the folder exists, so the id is checked before anything is written.
  EXPECT_FALSE(fs::exists(user.base / "qarvo"));
  EXPECT_EQ(read_text(user.apps / "Qarvo.desktop"), kLauncher);
  EXPECT_TRUE(app.page().evaluated().empty());
}

TEST(DisguiseCommands, AChoiceThatCannotBeStoredChangesNothingElse) {
  User user;
  write_text(user.apps / "Qarvo.desktop", kLauncher);
  // A regular file takes the place of the folder, so creating the folder fails with system error
  // 17 and the choice cannot be stored.
  write_text(user.base / "qarvo/disguise", "a file where the folder belongs");
  DisguiseApp app(user.settings());
  auto r = app.call("app_disguise_set", {{"id", "notes"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "File exists (os error 17)");
  // Storing comes first: when it fails, neither the launcher nor the page is touched.
  EXPECT_EQ(read_text(user.apps / "Qarvo.desktop"), kLauncher);
  EXPECT_TRUE(app.page().evaluated().empty());
}

TEST(DisguiseStart, AChosenDisguiseGoesOnTheWindowAndTheDesktopAtStart) {
  User user;
  write_text(user.disguise / "current", "notes\n");
  // The launcher lies only in the desktop folder from user-dirs.dirs, so this also covers the
  // lookup of that folder.
  write_text(user.home / "Schreibtisch/Qarvo.desktop", kLauncher);
  DisguiseApp app(user.settings());
  auto step = dg::start_step(user.settings());
  // The lambda borrows step, a local, so the test has to wait for its effects before it returns.
  app.app().run_on_window_thread([&] { step(app.app()); });
  EXPECT_TRUE(eventually([&] { return app.page().title() == "Notes"; }));
  EXPECT_TRUE(eventually([&] { return fs::exists(user.home / "Schreibtisch/Notes.desktop"); }));
}

TEST(DisguiseStart, WithoutAChoiceTheLaunchersAreRestoredOnlyWhileTheStoreSaysADisguiseHoldsThem) {
  User user;
  // A disguised launcher carries its real icon in X-Qarvo-Real-Icon, which is what a restore puts
  // back.
  const auto worn =
      "[Desktop Entry]\nName=Weather\nExec=/opt/qarvo/qarvo\nIcon=/x/weather.png\nX-Qarvo-Real-Icon=qarvo\n";
  write_text(user.apps / "Weather.desktop", worn);
  DisguiseApp app(user.settings());
  auto step = dg::start_step(user.settings());

  // No key: a fresh start touches nothing.
  std::atomic<bool> ran{false};
  // The flag is set after step returns, so the checks below cannot pass merely because the step
  // has not run yet.
  app.app().run_on_window_thread([&] {
    step(app.app());
    ran = true;
  });
  ASSERT_TRUE(eventually([&] { return ran.load(); }));
  // The step may leave work running after it returns, so the launcher is watched for 300
  // milliseconds and not just looked at once.
  EXPECT_TRUE(qarvo::testing::stays_false([&] { return !fs::exists(user.apps / "Weather.desktop"); },
                                          std::chrono::milliseconds(300)));
  EXPECT_TRUE(app.page().evaluated().empty());

  // A restore that once failed left the key: this start finishes it and removes the key.
  auto store = user.store();
  // The key alone, without values in it, is enough to make the next start restore the launchers.
  ASSERT_TRUE(store.create_key("Software\\com.example.qarvo\\Disguise"));
  app.app().run_on_window_thread([&] { step(app.app()); });
  ASSERT_TRUE(eventually([&] { return fs::exists(user.apps / "Qarvo.desktop"); }));
  // The name is back, Icon has the value of the extra line, and that line is gone.
  EXPECT_EQ(read_text(user.apps / "Qarvo.desktop"), "[Desktop Entry]\nName=Qarvo\nExec=/opt/qarvo/qarvo\nIcon=qarvo\n");
  // Polled separately, since the key may go only after the launcher is back.
  EXPECT_TRUE(eventually([&] { return !store.key_exists("Software\\com.example.qarvo\\Disguise"); }));
}

TEST(DisguiseStart, AFailedRestoreSaysWhichDisguiseItWas) {
  User user;
  auto settings = user.settings();
  // Without the executable's path the restore cannot go ahead, which gives a failure with a known
  // reason.
  settings.exe.reset();
  std::ostringstream err;
  // Called directly with a stream, so the message can be read as soon as the call returns. A null
  // profile stands for no disguise and is written as none, without quotes.
  dg::restore_disguise_on_start(settings, dg::find_disguise_profile("notes"), err);
  dg::restore_disguise_on_start(settings, nullptr, err);
  EXPECT_EQ(err.str(),
            "[disguise] could not restore \"notes\": the path of the running executable is unknown\n"
            "[disguise] could not restore none: the path of the running executable is unknown\n");
}

}  // namespace
