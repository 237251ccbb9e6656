#include "src/lib/instance_lock.hpp"

#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qarvo::app {
namespace {

namespace fs = std::filesystem;

TEST(InstanceLock, ReadsTheRecordedProcessId) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"", std::nullopt},
      {"pid=123\n", 123},
      {"pid=123\r\n", 123},
      {"pid=  42  \n", 42},
      {"pid=+42", 42},
      {"pid=-1", std::nullopt},
      {"pid=4a", std::nullopt},
      {"pid=", std::nullopt},
      {"pid=+", std::nullopt},
      {"pid=4294967295", 4294967295u},
      {"pid=4294967296", std::nullopt},
      {"pid=00000000000001", std::nullopt},
      {"PID=1\n", std::nullopt},
      {"PID=1\npid=77\n", 77},
      {"other\npid=123\n", 123},
      {"pid=x\npid=5\n", std::nullopt},
  };
  for (const auto& [text, pid] : cases) EXPECT_EQ(read_lock_pid(text), pid) << text;
}

TEST(InstanceLock, SystemLivenessRefusesGroupAddressesAndOurOwnId) {
  auto alive = system_process_liveness();
  EXPECT_FALSE(alive(0));
  EXPECT_FALSE(alive(4294967295u));  // kill(-1, 0) would succeed
  EXPECT_FALSE(alive(static_cast<std::uint64_t>(INT_MAX) + 1));
  EXPECT_FALSE(alive(platform::current_process_id()));
  EXPECT_TRUE(alive(static_cast<std::uint64_t>(::getppid())));
  EXPECT_TRUE(platform::process_exists(1));
}

class LockFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("qarvo-lock-" + std::to_string(::getpid())) / "qarvo/instances/work";
    fs::remove_all(root.parent_path().parent_path().parent_path());
  }
  void TearDown() override { fs::remove_all(root.parent_path().parent_path().parent_path()); }
  fs::path lock_path() const { return root / "instance.lock"; }
  std::string read_lock() const {
    std::ifstream in(lock_path(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void write_lock(const std::string& text) const {
    fs::create_directories(root);
    std::ofstream(lock_path(), std::ios::binary) << text;
  }
  std::string own_line() const { return "pid=" + std::to_string(::getpid()) + "\n"; }
  fs::path root;
};

TEST_F(LockFiles, FirstStartCreatesTheFolderAndTheFileAndReleaseDeletesIt) {
  auto lock = acquire_instance_lock(root, "work");
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_EQ(read_lock(), own_line());
  EXPECT_EQ(fs::status(lock_path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  lock->release();
  EXPECT_FALSE(fs::exists(lock_path()));
  lock->release();  // once only; nothing more happens
}

TEST_F(LockFiles, DestroyingTheGuardReleasesIt) {
  { auto lock = acquire_instance_lock(root, "work"); ASSERT_TRUE(lock); }
  EXPECT_FALSE(fs::exists(lock_path()));
}

TEST_F(LockFiles, LiveOwnerRefusesWithTheCreationError) {
  pid_t child = ::fork();
  if (child == 0) {
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  auto text = "pid=" + std::to_string(child) + "\r\n";
  write_lock(text);
  auto lock = acquire_instance_lock(root, "work");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), "instance 'work' is already running (lock: " + lock_path().string() +
                              ", File exists (os error 17))");
  EXPECT_EQ(read_lock(), text);  // untouched
}

TEST_F(LockFiles, StaleFilesAreReplaced) {
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  for (const std::string& text : {std::string(), "pid=" + std::to_string(dead) + "\n", std::string("PID=1\n"),
                                  std::string("pid=-1\n"), std::string("pid=4294967295\n"), own_line(),
                                  std::string("pid=\xff\xfe\n")}) {
    write_lock(text);
    auto lock = acquire_instance_lock(root, "work");
    ASSERT_TRUE(lock) << text;
    EXPECT_EQ(read_lock(), own_line()) << text;
  }
}

TEST_F(LockFiles, OnlyTheFirstPidLineCounts) {
  std::vector<std::uint64_t> asked;
  auto alive = [&](std::uint64_t pid) {
    asked.push_back(pid);
    return pid == 123;
  };
  write_lock("note\npid=123\npid=9\n");
  EXPECT_FALSE(acquire_instance_lock(root, "work", alive));
  write_lock("pid=9\npid=123\n");
  EXPECT_TRUE(acquire_instance_lock(root, "work", alive));
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{123, 9}));
}

TEST_F(LockFiles, AStaleLockThatCannotBeDeletedRefusesWithTheSecondError) {
  // A non-empty folder in the lock's place can be neither read nor deleted.
  fs::create_directories(lock_path() / "inside");
  auto lock = acquire_instance_lock(root, "work");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), "instance 'work' is already running (lock: " + lock_path().string() +
                              ", File exists (os error 17))");
}

TEST_F(LockFiles, DataRootThatCannotBeCreated) {
  fs::create_directories(root.parent_path());
  std::ofstream(root) << "a file where the folder should be";
  auto lock = acquire_instance_lock(root / "sub", "work");
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().starts_with("failed to create instance lock directory " + (root / "sub").string() + ": "))
      << lock.error();
}

}  // namespace
}  // namespace qarvo::app
