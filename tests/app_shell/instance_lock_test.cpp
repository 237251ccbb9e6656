/*
 * Checks the lock file that keeps two processes off one data root, from reading the recorded
 * process id, through deciding whether that process is still the owner, to taking, refusing and
 * releasing the lock. The first tests use the parser and the liveness check on their own. The rest
 * work on real files in a temporary folder named after the test process. Several need a real
 * process that is alive or dead, so they fork one and must reap it themselves.
 */
#include "src/app/instance_lock.hpp"

#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <climits>
#include <fstream>
#include <iterator>

namespace qarvo::app {
namespace {

namespace fs = std::filesystem;

// The first line that starts with "pid=" decides, even when its value is bad: "pid=x" followed by
// "pid=5" gives nothing. The prefix is case-sensitive, so "PID=1" is passed over and 77 is found
// on the next line. Blanks around the number and one plus sign are accepted. The value must fit 32
// bits, so 4294967295 is the last one taken, and a long run of leading zeros is refused as well.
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

// The system's kill call takes a signed id, where 0 and negative values address groups of
// processes. Ids outside the positive range must be refused before they get that far, or a stale
// lock would look live.
TEST(InstanceLock, SystemLivenessRefusesGroupAddressesAndOurOwnId) {
  auto alive = system_process_liveness();
  auto now = std::chrono::system_clock::now();
  EXPECT_FALSE(alive(0, now));
  EXPECT_FALSE(alive(4294967295u, now));  // kill(-1, 0) would succeed
  EXPECT_FALSE(alive(static_cast<std::uint64_t>(INT_MAX) + 1, now));
  // A lock holding our own id was left by an earlier process that had the same id, as we have not
  // taken it yet.
  EXPECT_FALSE(alive(platform::current_process_id(), now));
  EXPECT_TRUE(alive(static_cast<std::uint64_t>(::getppid()), now));
  // Without a time of writing there is nothing to compare with, so the existence of the process
  // decides.
  EXPECT_TRUE(alive(static_cast<std::uint64_t>(::getppid()), std::nullopt));
  EXPECT_TRUE(platform::process_exists(1));
}

TEST(InstanceLock, AnIdGivenToAProcessThatStartedAfterTheLockWasWrittenIsNotTheOwner) {
  auto alive = system_process_liveness();
  auto parent = static_cast<std::uint64_t>(::getppid());
  auto started = platform::process_start_time(parent);
  ASSERT_TRUE(started);
  EXPECT_LE(*started, std::chrono::system_clock::now());
  // A lock written well before this process's parent started: the id was reused.
  EXPECT_FALSE(alive(parent, *started - std::chrono::hours(1)));
  // Written a moment after it started, as an owner writes it: live.
  EXPECT_TRUE(alive(parent, *started + std::chrono::milliseconds(50)));
}

class LockFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data root lies three levels below the folder made for this test process, which is why
    // set-up and clean-up climb three parents: instances, qarvo, then the folder with the process
    // id.
    root = fs::temp_directory_path() / ("qarvo-lock-" + std::to_string(::getpid())) / "qarvo/instances/work";
    fs::remove_all(root.parent_path().parent_path().parent_path());
  }
  void TearDown() override { fs::remove_all(root.parent_path().parent_path().parent_path()); }
  fs::path lock_path() const { return root / "instance.lock"; }
  std::string read_lock() const {
    std::ifstream in(lock_path(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The stream is a temporary, so the file is flushed and closed when the statement ends, before a
  // test tries to take the lock. Old contents are replaced.
  void write_lock(const std::string& text) const {
    fs::create_directories(root);
    std::ofstream(lock_path(), std::ios::binary) << text;
  }
  std::string own_line() const { return "pid=" + std::to_string(::getpid()) + "\n"; }
  fs::path root;
};

TEST_F(LockFiles, FirstStartCreatesTheFolderAndTheFileAndReleaseDeletesIt) {
  auto lock = acquire_instance_lock(root, "work");
  ASSERT_TRUE(lock) << lock.error().text;
  EXPECT_EQ(read_lock(), own_line());
  EXPECT_EQ(fs::status(lock_path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  lock->release();
  EXPECT_FALSE(fs::exists(lock_path()));
  lock->release();  // once only; nothing more happens
}

TEST_F(LockFiles, DestroyingTheGuardReleasesIt) {
  {
    auto lock = acquire_instance_lock(root, "work");
    ASSERT_TRUE(lock);
  }
  EXPECT_FALSE(fs::exists(lock_path()));
}

TEST_F(LockFiles, LiveOwnerRefusesWithTheCreationError) {
  // The child becomes a sleeping program, which gives a live process other than ourselves. It is
  // started before the lock is written, because an owner that started after the file was written
  // would not count.
  pid_t child = ::fork();
  if (child == 0) {
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  auto text = "pid=" + std::to_string(child) + "\r\n";
  write_lock(text);
  // The outcome is stored first, and the child is killed and reaped before any check, so a failing
  // assertion does not leave it running.
  auto lock = acquire_instance_lock(root, "work");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().running);
  EXPECT_EQ(lock.error().text,
            "instance 'work' is already running (lock: " + lock_path().string() + ", File exists (os error 17))");
  EXPECT_EQ(read_lock(), text);  // untouched
}

TEST_F(LockFiles, StaleFilesAreReplaced) {
  // Waiting for the child matters: until it is reaped, its id still exists and could pass for a
  // live owner.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  for (const std::string& text :
       {std::string(), "pid=" + std::to_string(dead) + "\n", std::string("PID=1\n"), std::string("pid=-1\n"),
        std::string("pid=4294967295\n"), own_line(), std::string("pid=\xff\xfe\n")}) {
    // The guard of the previous round has gone out of scope and deleted its file, so each text
    // starts from a clean folder.
    write_lock(text);
    auto lock = acquire_instance_lock(root, "work");
    ASSERT_TRUE(lock) << text;
    EXPECT_EQ(read_lock(), own_line()) << text;
  }
}

TEST_F(LockFiles, OnlyTheFirstPidLineCounts) {
  std::vector<std::uint64_t> asked;
  // Stands in for the system check and records which ids it was asked about. With 123 on the first
  // pid line the lock is refused; with 9 first it is replaced, although the live 123 follows.
  auto alive = [&](std::uint64_t pid, auto) {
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
  // No owner can be read, so the lock counts as stale, but clearing it away fails and so does
  // creating the file. The result is reported as already running, although no process was found.
  auto lock = acquire_instance_lock(root, "work");
  ASSERT_FALSE(lock);
  EXPECT_TRUE(lock.error().running);
  EXPECT_EQ(lock.error().text,
            "instance 'work' is already running (lock: " + lock_path().string() + ", File exists (os error 17))");
}

TEST_F(LockFiles, ALockThatCannotBeWrittenIsNotAnotherOwner) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::create_directories(root);
  fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);
  auto lock = acquire_instance_lock(root, "work");
  // Write access is restored before the checks, so that clean-up can delete the folder even when
  // one of them fails.
  fs::permissions(root, fs::perms::owner_all);
  ASSERT_FALSE(lock);
  EXPECT_FALSE(lock.error().running);
  EXPECT_EQ(lock.error().text,
            "cannot create the instance lock " + lock_path().string() + ": Permission denied (os error 13)");
}

TEST_F(LockFiles, FoldersAreCreatedPrivateWhateverTheUmask) {
  // The mask belongs to the whole process, so it is put back before anything can leave the test.
  // With a mask of 0, a folder created with default rights would be open to everyone.
  auto old = ::umask(0);
  auto lock = acquire_instance_lock(root, "work");
  ::umask(old);
  ASSERT_TRUE(lock);
  // Walks up through work, instances and qarvo and stops before the temporary folder of the test
  // itself.
  for (auto p = root; p != root.parent_path().parent_path().parent_path(); p = p.parent_path())
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all) << p;
  EXPECT_EQ(fs::status(lock_path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LockFiles, DataRootThatCannotBeCreated) {
  fs::create_directories(root.parent_path());
  std::ofstream(root) << "a file where the folder should be";
  auto lock = acquire_instance_lock(root / "sub", "work");
  ASSERT_FALSE(lock);
  // Compares only the beginning, since the rest is the error text of the system.
  EXPECT_TRUE(
      lock.error().text.starts_with("failed to create instance lock directory " + (root / "sub").string() + ": "))
      << lock.error().text;
}

}  // namespace
}  // namespace qarvo::app
