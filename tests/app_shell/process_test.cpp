// Starts the real executable: two children on one data root, a crashed child, and
// the manager, each against a temporary per-user base.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path executable() {
  const char* build = std::getenv("QARVO_BUILD_ROOT");
  return fs::path(build ? build : "build") / "src" / "qarvo";
}

class Process {
 public:
  Process(const std::vector<std::string>& args, const fs::path& base) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      // No display and no session bus: nothing may wait for a user or a keyring.
      if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") ||
          v.starts_with("DBUS_SESSION_BUS_ADDRESS=") || v.starts_with("LOCALAPPDATA=") ||
          v.starts_with("APPDATA=") || v.starts_with("QARVO_"))
        continue;
      env.emplace_back(v);
    }
    env.push_back("LOCALAPPDATA=" + base.string());
    env.push_back("QARVO_WEBVIEW=none");
    int out[2], err[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> argv, envp;
    std::string exe = executable().string();
    argv.push_back(exe.data());
    auto args_copy = args;
    for (auto& a : args_copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Process() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // Reads standard output until it holds `text`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (stdout_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[512];
      auto n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      stdout_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  // The exit code, or -1 when it did not end in time or died of a signal.
  int wait_exit(std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(err_, buf, sizeof buf)) > 0) stderr_.append(buf, static_cast<std::size_t>(n));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  void signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  const std::string& err() const { return stderr_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool exited_ = false;
  std::string stdout_, stderr_;
};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Executable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(executable())) << executable();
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
  ASSERT_TRUE(first.wait_for_output("child mode, instance 't'"));
  auto held = read(lock);
  EXPECT_EQ(held, "pid=" + std::to_string(first.pid()) + "\n");

  Process second({"--child", "--instance=T"}, base);
  EXPECT_EQ(second.wait_exit(), 0);
  EXPECT_NE(second.err().find("Qarvo failed to acquire child instance lock: instance 't' is already running (lock: " +
                              lock.string() + ", File exists (os error 17))\n"),
            std::string::npos)
      << second.err();
  EXPECT_EQ(read(lock), held);

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(Executable, ALockLeftByAKilledChildIsReplaced) {
  auto lock = base / "qarvo/instances/t/instance.lock";
  {
    Process crashed({"--child", "--instance=t"}, base);
    ASSERT_TRUE(crashed.wait_for_output("child mode"));
    crashed.signal(SIGKILL);
    EXPECT_EQ(crashed.wait_exit(), -1);
  }
  ASSERT_TRUE(fs::exists(lock));
  Process next({"--child", "--instance=t"}, base);
  ASSERT_TRUE(next.wait_for_output("child mode"));
  EXPECT_EQ(read(lock), "pid=" + std::to_string(next.pid()) + "\n");
  next.signal(SIGINT);
  EXPECT_EQ(next.wait_exit(), 0);
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(Executable, ManagerStartsWithoutALockAndEndsCleanly) {
  Process manager({"--manager"}, base);
  ASSERT_TRUE(manager.wait_for_output("manager mode, instance 'manager'"));
  EXPECT_FALSE(fs::exists(base / "qarvo/instances/manager/instance.lock"));
  auto mode = read(base / "qarvo/manager/runtime-mode.txt");
  EXPECT_TRUE(mode.starts_with("mode=manager\nlabel=manager\ncurrent_exe=" + fs::canonical(executable()).string() + "\n"))
      << mode;
  manager.signal(SIGTERM);
  EXPECT_EQ(manager.wait_exit(), 0);
}

}  // namespace
