#include "platform/process.hpp"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace qarvo::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_exists(std::uint64_t pid) {
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

std::optional<std::chrono::system_clock::time_point> process_start_time(std::uint64_t pid) {
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT_MAX)) return std::nullopt;
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat_file, line)) return std::nullopt;
  // The command name (field 2) is in parentheses and may hold spaces and ")": the
  // fields that follow start after its last ")".
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // Fields 3 to 22; the start time is the 22nd, in clock ticks since boot.
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return std::nullopt;
  unsigned long long ticks = 0;
  try {
    ticks = std::stoull(field);
  } catch (...) {
    return std::nullopt;
  }
  std::ifstream system_stat("/proc/stat");
  long long boot = -1;
  while (std::getline(system_stat, line)) {
    if (line.starts_with("btime ")) {
      try {
        boot = std::stoll(line.substr(6));
      } catch (...) {
        return std::nullopt;
      }
      break;
    }
  }
  long hz = ::sysconf(_SC_CLK_TCK);
  if (boot < 0 || hz <= 0) return std::nullopt;
  auto since_boot =
      std::chrono::milliseconds(static_cast<long long>(ticks * 1000 / static_cast<unsigned long long>(hz)));
  return std::chrono::system_clock::time_point(std::chrono::seconds(boot)) + since_boot;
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

void keep_freed_heap_for_reuse() {
  // Setting either limit turns off glibc's own raising of them, so both are set: blocks
  // up to 4 MiB (a media window and its headroom) come from the heap, and up to 8 MiB of
  // free space stays at a heap's top.
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

}  // namespace qarvo::platform
