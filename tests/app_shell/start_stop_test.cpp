// Start and stop of the real executable where they go wrong: a second copy, a browser
// that hangs while starting, a lock left behind by a process whose id was reused, a
// process started with a umask of 000.

#include "tests/app_shell/qarvo_process.hpp"
#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qarvo::testing::QarvoProcess;

using qarvo::testing::read_text;

// Whether a process is gone; a zombie nobody reaps counts as gone.
bool gone(pid_t pid) {
  auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

class StartStop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(qarvo::testing::qarvo_executable()));
    base = fs::temp_directory_path() / ("qarvo-startstop-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
    // A "browser" that records its process id and then never answers.
    browser = base / "hanging-browser";
    std::ofstream(browser) << "#!/bin/sh\necho $$ > \"" << (base / "browser.pid").string() << "\"\nexec sleep 60\n";
    fs::permissions(browser, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(base); }

  std::vector<std::string> with_browser() const {
    return {"QARVO_WEBVIEW=chromium", "QARVO_BROWSER=" + browser.string()};
  }

  fs::path base, browser;
};

TEST_F(StartStop, ASecondCopyIsRefusedBeforeAnyBrowserStarts) {
  QarvoProcess first({"--child", "--instance=t"}, base);
  ASSERT_TRUE(first.wait_for_output("child mode, instance 't'"));

  QarvoProcess second({"--child", "--instance=t"}, base, with_browser());
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_NE(second.err().find("is already running"), std::string::npos) << second.err();
  EXPECT_FALSE(fs::exists(base / "browser.pid"));

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0);
}

TEST_F(StartStop, AStopWhileTheBrowserHangsEndsTheStartAtOnce) {
  QarvoProcess app({"--child", "--instance=t"}, base, with_browser());
  auto pid_file = base / "browser.pid";
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(pid_file));
  std::this_thread::sleep_for(1s);
  auto browser_pid = static_cast<pid_t>(std::stol(read_text(pid_file)));
  ASSERT_TRUE(fs::exists(base / "qarvo/instances/t/instance.lock"));

  auto asked = std::chrono::steady_clock::now();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(5s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_FALSE(fs::exists(base / "qarvo/instances/t/instance.lock"));
  deadline = std::chrono::steady_clock::now() + 2s;
  while (!gone(browser_pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(gone(browser_pid)) << "the browser outlived the app";
}

TEST_F(StartStop, ALockNamingAProcessStartedAfterItIsTaken) {
  // An unrelated process that holds the id the lock names: it started long after the
  // lock was written.
  pid_t unrelated = ::fork();
  if (unrelated == 0) {
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  auto lock = base / "qarvo/instances/t/instance.lock";
  fs::create_directories(lock.parent_path());
  std::ofstream(lock) << "pid=" << unrelated << "\n";
  fs::last_write_time(lock, fs::file_time_type::clock::now() - 1h);

  QarvoProcess app({"--child", "--instance=t"}, base);
  bool started = app.wait_for_output("child mode, instance 't'");
  ::kill(unrelated, SIGKILL);
  ::waitpid(unrelated, nullptr, 0);
  ASSERT_TRUE(started) << app.err();
  EXPECT_EQ(read_text(lock), "pid=" + std::to_string(app.pid()) + "\n");
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(), 0);
}

TEST_F(StartStop, EverythingCreatedIsPrivateWhateverTheUmask) {
  auto old = ::umask(0);
  QarvoProcess app({"--child", "--instance=t"}, base);
  ::umask(old);
  ASSERT_TRUE(app.wait_for_output("child mode, instance 't'"));
  app.signal(SIGTERM);
  ASSERT_EQ(app.wait_exit(), 0);

  std::size_t seen = 0;
  for (const auto& entry : fs::recursive_directory_iterator(base)) {
    if (entry.path() == browser) continue;
    ++seen;
    auto mode = entry.symlink_status().permissions() & fs::perms::all;
    if (entry.is_directory()) EXPECT_EQ(mode, fs::perms::owner_all) << entry.path();
    else EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write) << entry.path();
  }
  EXPECT_GE(seen, 4u);  // instance and manager folders, runtime-mode.txt, the media cache
}

TEST_F(StartStop, AFileWhereTheDataFolderShouldBeIsNamedInTheError) {
  auto file = base / "not-a-folder";
  std::ofstream(file) << "x";
  QarvoProcess app({"--child", "--instance=t"}, base, {"LOCALAPPDATA=" + file.string()});
  EXPECT_EQ(app.wait_exit(), 0);
  EXPECT_NE(app.err().find("failed to create instance lock directory " + (file / "qarvo/instances/t").string() +
                           ": Not a directory"),
            std::string::npos)
      << app.err();
  EXPECT_EQ(app.err().find("already running"), std::string::npos) << app.err();
}

// The browser's own process: the child of the app that runs the browser executable.
std::optional<pid_t> browser_of(pid_t app) {
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(app) + "/task")) {
    std::istringstream children(read_text(task.path() / "children"));
    pid_t child = 0;
    while (children >> child) {
      if (read_text("/proc/" + std::to_string(child) + "/cmdline").find("chromium") != std::string::npos) return child;
    }
  }
  return std::nullopt;
}

TEST_F(StartStop, ABrowserThatDiesEndsTheAppWithAFailureAndWritesNothingOutsideItsFolders) {
  auto home = base / "home";
  fs::create_directories(home);
  QarvoProcess app(
      {"--child", "--instance=t"}, base,
      {"QARVO_WEBVIEW=chromium", "HOME=" + home.string(), "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_DOWNLOAD_DIR="});
  ASSERT_TRUE(app.wait_for_output("child mode, instance 't'", 60s)) << app.err();
  auto browser = browser_of(app.pid());
  ASSERT_TRUE(browser);
  ::kill(*browser, SIGKILL);
  EXPECT_EQ(app.wait_exit(30s), 1);
  EXPECT_NE(app.err().find("the browser ended unexpectedly (killed by signal 9)"), std::string::npos) << app.err();
  EXPECT_FALSE(fs::exists(base / "qarvo/instances/t/instance.lock"));
  // The user's own folders are left alone: no browser profile, crash reports, settings
  // cache or Downloads folder appear there.
  for (const auto& entry : fs::recursive_directory_iterator(home)) ADD_FAILURE() << entry.path();
  EXPECT_EQ(fs::status(base / "qarvo/instances/t/webview").permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
