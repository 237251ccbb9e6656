// Start and stop of the real executable where they go wrong: a second copy, a browser
// that hangs while starting, a lock left behind by a process whose id was reused, a
// process started with a umask of 000.

#include "tests/app_shell/qarvo_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qarvo::testing::QarvoProcess;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether a process is gone; a zombie nobody reaps counts as gone.
bool gone(pid_t pid) {
  auto stat = read("/proc/" + std::to_string(pid) + "/stat");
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
  auto browser_pid = static_cast<pid_t>(std::stol(read(pid_file)));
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
  EXPECT_EQ(read(lock), "pid=" + std::to_string(app.pid()) + "\n");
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

}  // namespace
