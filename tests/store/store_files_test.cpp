/*
 * Runs a store of msgpack record files against a real folder, with a fresh temporary root for each
 * test that is removed afterwards. The fixture supplies that root and reads modes and bytes
 * straight from disk, so what the store reports is compared with what the file system holds. Some
 * tests cover paths, permissions, error texts and refused names. Others fork processes or start
 * threads to show that a write replaces a file whole, that leftover temporary copies are swept,
 * and that the lock keeps read-modify-write steps apart.
 */
#include "api_client/store/store_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace qarvo::api_client;
using namespace qarvo::api_client::store;

class StoreFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing XXXXXX in place, so it needs a writable string, and root_ is
    // taken from the changed text.
    std::string tmpl = (fs::temp_directory_path() / "qarvo-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    // The error_code overloads keep cleanup from throwing. Owner rights are added back first
    // because a root without write or search permission could not be emptied.
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type bits: a regular file with st_mode 0100600 gives 0600.
    return st.st_mode & 07777;
  }
  // A file that cannot be opened gives an empty vector here, not a failure.
  static std::vector<std::uint8_t> content(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path root_;
};

// Sessions built here differ in the token text alone, so its letter tells two records apart and
// its length sets the size of the file.
StoredSession session_with(std::string token) {
  return StoredSession{Credentials{"a@example.com", "p1", "refresh"},
                       StoredToken{std::move(token), 1700000000, std::nullopt}};
}

TEST_F(StoreFilesTest, MissingFilesReadAsNoneAndRemoveQuietly) {
  StoreFiles files(root_ / "never-created");
  // The result has two layers: the outer one says whether the read worked, the inner one whether a
  // file was there. A missing file is a success with nothing inside.
  auto read = files.read_store_file(kSessionStore);
  ASSERT_TRUE(read);
  EXPECT_FALSE(*read);
  EXPECT_TRUE(files.remove_store_file(kSessionStore));
  EXPECT_TRUE(files.remove_session_file());
  EXPECT_FALSE(fs::exists(root_ / "never-created"));
}

TEST_F(StoreFilesTest, FirstWriteCreatesPrivateFolderAndFile) {
  const fs::path folder = root_ / "a" / "b" / "data";
  StoreFiles files(folder);
  EXPECT_EQ(files.store_file_path("session"), folder / "session.msgpack");
  // A msgpack map with one entry, k to 1. The payload must reach the disk unchanged, so the file
  // is compared byte for byte.
  const std::vector<std::uint8_t> payload{0x81, 0xa1, 'k', 0x01};
  ASSERT_TRUE(files.write_store_file(kAccountIndexStore, payload));
  EXPECT_EQ(content(folder / "account-index.msgpack"), payload);
  // Parents created on the way must be private too, not just the last folder.
  EXPECT_EQ(mode_of(root_ / "a"), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "account-index.msgpack"), 0600u);
  auto read = files.read_store_file(kAccountIndexStore);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, payload);

  // A file left readable by others becomes private when it is rewritten; no temporary
  // file stays behind.
  ::chmod((folder / "account-index.msgpack").c_str(), 0644);
  ASSERT_TRUE(files.write_store_file(kAccountIndexStore, std::vector<std::uint8_t>{0x90}));
  EXPECT_EQ(mode_of(folder / "account-index.msgpack"), 0600u);
  std::vector<std::string> names;
  // The whole listing is compared, so a leftover under any name would show.
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"account-index.msgpack"});
}

TEST_F(StoreFilesTest, FailureTexts) {
  // A regular file where a folder is needed.
  { std::ofstream(root_ / "plain") << "x"; }
  StoreFiles under_file(root_ / "plain" / "data");
  auto create = under_file.write_store_file(kSessionStore, std::vector<std::uint8_t>{0xc0});
  ASSERT_FALSE(create);
  EXPECT_EQ(create.error().message,
            "Failed to create directory " + (root_ / "plain" / "data").string() + ": Not a directory (os error 20)");

  StoreFiles files(root_);
  // A folder takes the place of the session file. Linux lets a folder be opened for reading but
  // fails the read itself, so this must surface as an error and not as an empty record.
  fs::create_directories(root_ / "session.msgpack" / "inside");
  auto read = files.read_store_file(kSessionStore);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message,
            "Failed to read " + (root_ / "session.msgpack").string() + ": Is a directory (os error 21)");
  auto write = files.write_store_file(kSessionStore, std::vector<std::uint8_t>{0xc0});
  ASSERT_FALSE(write);
  // rfind with position 0 is a prefix test: the system's reason after the colon is left open.
  EXPECT_EQ(write.error().message.rfind("Failed to write " + (root_ / "session.msgpack").string() + ": ", 0), 0u)
      << write.error().message;
  // A failed write must take its temporary copy away as well.
  for (const auto& entry : fs::directory_iterator(root_))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".session.msgpack.tmp")) << entry.path();
  auto remove = files.remove_session_file();
  ASSERT_FALSE(remove);
  EXPECT_EQ(remove.error().message,
            "Failed to remove " + (root_ / "session.msgpack").string() + ": Is a directory (os error 21)");
}

TEST_F(StoreFilesTest, ProfileIdsNeverLeaveTheStoreFolder) {
  for (std::string_view bad : {"../x", "a/b", "", "..", ".", "a.b", "a b", "a\\b", "\xc3\xa9"}) {
    EXPECT_FALSE(is_valid_profile_id(bad)) << bad;
    EXPECT_FALSE(device_key_store_name(bad)) << bad;
    EXPECT_FALSE(saved_account_store_name(bad)) << bad;
  }
  // The explicit length keeps the zero byte in the string. Without it the constructor would stop
  // after the a, which is a valid id.
  EXPECT_FALSE(is_valid_profile_id(std::string("a\0b", 3)));
  // The limit is 128 characters, tried from both sides.
  EXPECT_FALSE(is_valid_profile_id(std::string(129, 'a')));
  EXPECT_TRUE(is_valid_profile_id(std::string(128, 'a')));
  EXPECT_TRUE(is_valid_profile_id("Ab-9_z"));
  EXPECT_EQ(*device_key_store_name("p1"), "device-signing-key-p1");
  EXPECT_EQ(*saved_account_store_name("p1"), "session-p1");

  const fs::path folder = root_ / "data";
  StoreFiles files(folder);
  // The id is refused before the folder is made, which is why root_ is still empty below.
  auto refused = files.save_device_key_file("../x", DeviceSigningKey{"KEY", "../x"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Invalid profile id");
  EXPECT_TRUE(fs::is_empty(root_));

  // Removal with a crafted id touches nothing outside the folder.
  fs::create_directories(folder / "device-signing-key-..");
  { std::ofstream(folder / "device-signing-key-.." / "victim.msgpack") << "keep"; }
  // Pasted into the file name, this id would give device-signing-key-../victim.msgpack, which is
  // exactly the file planted above.
  files.remove_device_key_file("../victim");
  EXPECT_TRUE(fs::exists(folder / "device-signing-key-.." / "victim.msgpack"));

  // A bad store name is an error even for removal, whereas removing a missing file under a good
  // name succeeds.
  for (std::string_view bad_name : {"../session", "a/b", "", ".hidden"}) {
    EXPECT_FALSE(files.read_store_file(bad_name)) << bad_name;
    EXPECT_FALSE(files.write_store_file(bad_name, std::vector<std::uint8_t>{0xc0})) << bad_name;
    EXPECT_FALSE(files.remove_store_file(bad_name)) << bad_name;
  }
}

TEST_F(StoreFilesTest, SessionDeviceAndKeyFiles) {
  StoreFiles files(root_);
  const auto session = session_with("access");
  ASSERT_TRUE(files.save_session_file(session));
  EXPECT_EQ(content(root_ / "session.msgpack"), *encode_stored_session(session));

  const DeviceInfo device{2,    "0123456789abcdef", "Windows", "00x00", "0",     "ad",
                          "PC", "unknown",          "UTC",     "en_US", "en-US", ""};
  ASSERT_TRUE(files.save_device_info(device));
  EXPECT_EQ(*decode_device_info(content(root_ / "device-info.msgpack")), device);

  const DeviceSigningKey key{std::string(43, 'k'), "p1"};
  ASSERT_TRUE(files.save_device_key_file("p1", key));
  EXPECT_EQ(content(root_ / "device-signing-key-p1.msgpack"), *encode_device_signing_key(key));
  EXPECT_EQ(mode_of(root_ / "device-signing-key-p1.msgpack"), 0600u);
  files.remove_device_key_file("p1");
  EXPECT_FALSE(fs::exists(root_ / "device-signing-key-p1.msgpack"));
  files.remove_device_key_file("p1");  // already gone: still quiet

  ASSERT_TRUE(files.remove_session_file());
  EXPECT_FALSE(fs::exists(root_ / "session.msgpack"));
}

// A writer killed at any moment leaves the old or the new record, never a broken file.
TEST_F(StoreFilesTest, KilledWriterLeavesOldOrNewRecord) {
  StoreFiles files(root_);
  // Large enough that a kill often lands inside the write.
  const StoredSession records[2] = {session_with(std::string(300000, 'A')), session_with(std::string(300000, 'B'))};
  // Kill after a delay spread around the time one write takes, so that rounds end before,
  // during and after the rename.
  ASSERT_TRUE(files.save_session_file(records[1]));
  // The save before this one ensures that the timed save replaces an existing file, as the rounds
  // do. The timed one leaves records[0] on disk, which matches current = 0.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(files.save_session_file(records[0]));
  const auto write_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  // Twice the measured time, held between 200 and 20000 microseconds: a 3000 us write gives 6000,
  // a 50 us write gives 200.
  const unsigned max_delay_us = static_cast<unsigned>(std::clamp<long long>(write_us * 2, 200, 20000));
  int current = 0;
  int completed = 0;
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    // The child writes the record that is not on disk, so old and new can be told apart
    // afterwards.
    const int next = 1 - current;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child works on its forked copy of files and records. It leaves through _exit so that
      // it does not run the parent's exit handlers or flush its buffers a second time.
      const bool ok = static_cast<bool>(files.save_session_file(records[next]));
      ::_exit(ok ? 0 : 1);
    }
    ::usleep(std::uniform_int_distribution<unsigned>(0, max_delay_us)(rng));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // True when the child exited by itself before the signal arrived. Until waitpid reaps it, its
    // pid cannot be reused, so a late kill hits no other process.
    const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;

    auto bytes = files.read_store_file(kSessionStore);
    ASSERT_TRUE(bytes && *bytes) << round;
    auto decoded = decode_stored_session(**bytes);
    ASSERT_TRUE(decoded) << "round " << round << ": " << decoded.error();
    ASSERT_TRUE(*decoded == records[0] || *decoded == records[1]) << round;
    if (finished) {
      ASSERT_EQ(*decoded, records[next]) << round;
      ++completed;
    }
    // A killed child may already have done its rename, so the state is taken from the disk and not
    // from the round number.
    current = *decoded == records[0] ? 0 : 1;
  }
  RecordProperty("completed_writes", completed);
  RecordProperty("max_delay_us", static_cast<int>(max_delay_us));
}

// Temporary copies a killed writer left (one may hold a token) go with the next sign-out
// or start; a live writer's copy and files of other shapes stay.
TEST_F(StoreFilesTest, StaleTempFilesOfDeadWritersAreSwept) {
  StoreFiles files(root_);
  ASSERT_TRUE(files.save_session_file(session_with("T")));
  // The child must be reaped before its pid counts as dead, because a zombie still occupies it.
  const pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const auto temp = [](std::string_view store, pid_t pid, int n) {
    return "." + std::string(store) + ".msgpack.tmp-" + std::to_string(pid) + "-" + std::to_string(n);
  };
  // Our own pid and the parent's both belong to running processes. They are kept apart because the
  // later sweep treats the caller's own copies differently.
  const std::string dead_session = temp("session", dead, 0), dead_key = temp("device-signing-key-p1", dead, 7),
                    own = temp("session", ::getpid(), 3), live = temp("session", ::getppid(), 1);
  // Near misses of the temporary name: no .msgpack part, a pid that is not a number, an empty
  // counter, and no leading dot.
  const std::vector<std::string> others = {".notes.tmp-1-1", ".session.msgpack.tmp-x-1", ".session.msgpack.tmp-12-",
                                           "session.msgpack.tmp-1-1"};
  for (const auto& name : {dead_session, dead_key, own, live}) std::ofstream(root_ / name) << "token";
  for (const auto& name : others) std::ofstream(root_ / name) << "x";

  // Signing out sweeps the whole folder, so the dead writer's copy of a different store goes as
  // well.
  ASSERT_TRUE(files.remove_session_file());
  EXPECT_FALSE(fs::exists(root_ / dead_session));
  EXPECT_FALSE(fs::exists(root_ / dead_key));
  EXPECT_TRUE(fs::exists(root_ / own));
  EXPECT_TRUE(fs::exists(root_ / live));

  // With true the sweep also takes copies made under the caller's own pid. The count is 1 because
  // the dead writer's two files are already gone.
  EXPECT_EQ(files.remove_stale_temp_files(true), 1u);
  EXPECT_FALSE(fs::exists(root_ / own));
  EXPECT_TRUE(fs::exists(root_ / live));
  for (const auto& name : others) EXPECT_TRUE(fs::exists(root_ / name)) << name;
}

TEST_F(StoreFilesTest, TwoProcessesWritingOneFileLoseNoWrite) {
  StoreFiles files(root_);
  const StoredSession records[2] = {session_with(std::string(20000, 'A')), session_with(std::string(20000, 'B'))};
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = ::fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      int failed = 0;
      // Failed saves add 1 each, and the child's exit status carries the outcome to the parent.
      for (int i = 0; i < 200; ++i) failed += !files.save_session_file(records[w]);
      ::_exit(failed == 0 ? 0 : 1);
    }
  }
  for (pid_t writer : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
  }
  auto bytes = files.read_store_file(kSessionStore);
  ASSERT_TRUE(bytes && *bytes);
  auto decoded = decode_stored_session(**bytes);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(*decoded == records[0] || *decoded == records[1]);
  for (const auto& entry : fs::directory_iterator(root_))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".session.msgpack.tmp")) << entry.path();
}

TEST_F(StoreFilesTest, LockSerialisesReadModifyWrite) {
  StoreFiles files(root_);
  constexpr int kThreads = 8, kRowsEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRowsEach; ++i) {
        // The guard lives until the end of the loop body, so it spans read, append and write.
        // Without it two threads could read the same n rows and both write n + 1, losing one.
        auto guard = files.lock();
        AccountIndex rows;
        auto bytes = files.read_store_file(kAccountIndexStore);
        // A failed ASSERT inside the lambda ends this thread's work, not the test; its missing
        // rows then show in the final count.
        ASSERT_TRUE(bytes);
        if (*bytes) {
          auto decoded = decode_account_index(**bytes);
          ASSERT_TRUE(decoded) << decoded.error();
          rows = *decoded;
        }
        rows.push_back({"p" + std::to_string(t) + "_" + std::to_string(i), "e", 1});
        ASSERT_TRUE(files.write_store_file(kAccountIndexStore, *encode_account_index(rows)));
      }
    });
  }
  for (auto& th : threads) th.join();
  auto final_rows = decode_account_index(**files.read_store_file(kAccountIndexStore));
  ASSERT_TRUE(final_rows);
  // 8 threads with 25 rows each must leave 200 rows.
  EXPECT_EQ(final_rows->size(), static_cast<std::size_t>(kThreads * kRowsEach));
}

}  // namespace
