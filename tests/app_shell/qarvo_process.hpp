#pragma once
// The real qarvo executable as a child process against a temporary per-user base: its
// environment cleaned of the user's display, session bus and app settings, its
// standard streams on pipes (standard input is the headless page's transport).

#include "codec/json_document.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qarvo::testing {

inline std::filesystem::path qarvo_executable() {
  const char* build = std::getenv("QARVO_BUILD_ROOT");
  return std::filesystem::path(build ? build : "build") / "src" / "qarvo";
}

class QarvoProcess {
 public:
  // `extra_env` entries ("NAME=value") are added after the cleaning and replace an entry
  // of the same name.
  QarvoProcess(const std::vector<std::string>& args, const std::filesystem::path& base,
               const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      // No display and no session bus: nothing may wait for a user or a keyring.
      if (v.starts_with("DISPLAY=") || v.starts_with("WAYLAND_DISPLAY=") ||
          v.starts_with("DBUS_SESSION_BUS_ADDRESS=") || v.starts_with("LOCALAPPDATA=") || v.starts_with("APPDATA=") ||
          v.starts_with("QARVO_"))
        continue;
      env.emplace_back(v);
    }
    env.push_back("LOCALAPPDATA=" + base.string());
    // The roaming folder too (the UI bundle store lives there), so no test touches the
    // user's own settings folder.
    env.push_back("APPDATA=" + (base / "roaming").string());
    env.push_back("QARVO_WEBVIEW=none");
    for (const auto& extra : extra_env) {
      auto name = extra.substr(0, extra.find('=') + 1);
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
      env.push_back(extra);
    }
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> argv, envp;
    std::string exe = qarvo_executable().string();
    argv.push_back(exe.data());
    auto args_copy = args;
    for (auto& a : args_copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~QarvoProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(in_);
    ::close(out_);
    ::close(err_);
  }

  // Reads standard output until it holds `text`.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return read_until(limit, [&] { return stdout_.find(text) != std::string::npos; });
  }

  // The first whole line of standard output that holds every one of
  // `parts`; none when none came in time.
  std::optional<std::string> wait_for_line(const std::vector<std::string>& parts,
                                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::optional<std::string> found;
    read_until(limit, [&] {
      std::size_t start = 0;
      for (auto end = stdout_.find('\n'); end != std::string::npos; end = stdout_.find('\n', start)) {
        auto line = stdout_.substr(start, end - start);
        start = end + 1;
        bool all = true;
        for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
        if (all) {
          found = line;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // The answer to the page's call `callback`; none when none came in time.
  std::optional<std::string> wait_for_answer(int callback, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return wait_for_line({"\"kind\":\"answer\"", "\"callback\":" + std::to_string(callback) + ","}, limit);
  }

  // The same answer as a document; null when none came in time.
  nlohmann::json answer(int callback, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto line = wait_for_answer(callback, limit);
    return line ? nlohmann::json::parse(*line) : nlohmann::json();
  }

  // A page call through the headless transport and its answer; null when none came.
  nlohmann::json call(int callback, const std::string& command, nlohmann::json payload = nlohmann::json::object()) {
    send_line(nlohmann::json{{"cmd", command}, {"callback", callback}, {"raw", false}, {"payload", std::move(payload)}}
                  .dump());
    return answer(callback);
  }

  // One line to the headless page's transport.
  void send_line(const std::string& line) {
    std::string text = line + "\n";
    EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The exit code, or -1 when it did not end in time or died of a signal.
  int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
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
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  void signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }
  const std::string& out() const { return stdout_; }
  const std::string& err() const { return stderr_; }

 private:
  template <class Done>
  bool read_until(std::chrono::milliseconds limit, Done done) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      auto n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      stdout_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool exited_ = false;
  std::string stdout_, stderr_;
};

}  // namespace qarvo::testing
