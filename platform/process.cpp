/*
 * Answers questions about processes through getpid, a null signal and the /proc/self entries.
 */
#include "platform/process.hpp"

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <system_error>
#include <unistd.h>

namespace qarvo::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_exists(std::uint64_t pid) {
  // Checked before the cast: 4294967295 would become -1, which kill takes as every process.
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT_MAX)) return false;
  // Signal 0 delivers nothing and only runs the checks; EPERM still proves that the process
  // exists.
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

std::optional<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

std::vector<std::string> current_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::string cur;
  // Each NUL ends an argument, so "a\0\0b\0" gives "a", "" and "b".
  for (char c : all) {
    if (c == '\0') {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace qarvo::platform
