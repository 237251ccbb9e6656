// Starts the real executable: two children on one data root, a crashed child, and
// the manager, each against a temporary per-user base.

#include "tests/app_shell/qarvo_process.hpp"
#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Process = qarvo::testing::QarvoProcess;
using qarvo::testing::qarvo_executable;

using qarvo::testing::read_text;

class Executable : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, so a missing program is reported once instead of
    // as a row of timeouts.
    ASSERT_TRUE(fs::exists(qarvo_executable())) << qarvo_executable();
    base = fs::temp_directory_path() / ("qarvo-exe-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
  }
  void TearDown() override { fs::remove_all(base); }
  fs::path base;
};

TEST_F(Executable, SecondChildOnTheSameDataRootIsRefusedAndTheFirstKeepsItsLock) {
  auto lock = base / "qarvo/instances/t/instance.lock";
  Process first({"--child", "--instance=t"}, base);
  // The child prints this when it is up, so waiting for it makes sure that the lock exists before
  // it is read and before the second child starts.
  ASSERT_TRUE(first.wait_for_output("child mode, instance 't'"));
  auto held = read_text(lock);
  EXPECT_EQ(held, "pid=" + std::to_string(first.pid()) + "\n");

  // The label is normalized to lower case, so "T" leads to the same data root as "t".
  Process second({"--child", "--instance=T"}, base);
  // A refused child also exits with 0, so only its error output tells it from a normal end.
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_NE(second.err().find("Qarvo failed to acquire child instance lock: instance 't' is already running (lock: " +
                              lock.string() + ", File exists (os error 17))\n"),
            std::string::npos)
      << second.err();
  // The refused child must leave the file alone on its way out, or a third child could start
  // beside the first.
  EXPECT_EQ(read_text(lock), held);

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(Executable, ALockLeftByAKilledChildIsReplaced) {
  auto lock = base / "qarvo/instances/t/instance.lock";
  {
    Process crashed({"--child", "--instance=t"}, base);
    ASSERT_TRUE(crashed.wait_for_output("child mode"));
    // This signal cannot be caught, so the child gets no chance to delete its lock. The exit
    // result is -1 here, not an exit code.
    crashed.signal(SIGKILL);
    EXPECT_EQ(crashed.wait_exit(), -1);
  }
  ASSERT_TRUE(fs::exists(lock));
  Process next({"--child", "--instance=t"}, base);
  ASSERT_TRUE(next.wait_for_output("child mode"));
  EXPECT_EQ(read_text(lock), "pid=" + std::to_string(next.pid()) + "\n");
  // The other tests stop their process with SIGTERM; this one checks that SIGINT also ends it
  // cleanly and deletes the lock.
  next.signal(SIGINT);
  EXPECT_EQ(next.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(Executable, ManagerStartsWithoutALockAndEndsCleanly) {
  Process manager({"--manager"}, base);
  ASSERT_TRUE(manager.wait_for_output("manager mode, instance 'manager'"));
  // Checked only after the start message, when a lock would already have been taken.
  EXPECT_FALSE(fs::exists(base / "qarvo/instances/manager/instance.lock"));
  auto mode = read_text(base / "qarvo/manager/runtime-mode.txt");
  // The report holds the resolved path, so the expected one is made canonical too. Only the first
  // three lines are compared, as the rest depends on the environment of the test run.
  EXPECT_TRUE(
      mode.starts_with("mode=manager\nlabel=manager\ncurrent_exe=" + fs::canonical(qarvo_executable()).string() + "\n"))
      << mode;
  manager.signal(SIGTERM);
  EXPECT_EQ(manager.wait_exit(), 0);
}

}  // namespace
