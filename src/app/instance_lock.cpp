#include "src/app/instance_lock.hpp"

#include "codec/text.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace qarvo::app {

namespace fs = std::filesystem;

InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
  if (this != &o) {
    release();
    path_ = std::exchange(o.path_, std::nullopt);
  }
  return *this;
}

void InstanceLock::release() {
  if (!path_) return;
  std::error_code ec;
  fs::remove(*path_, ec);
  path_.reset();
}

ProcessLiveness system_process_liveness() {
  return [](std::uint64_t pid, std::optional<std::chrono::system_clock::time_point> lock_written) {
    // Our own id cannot belong to another process: a lock naming it was left by an
    // earlier process that had the same id (a restart inside a PID namespace).
    if (pid == platform::current_process_id()) return false;
    if (!platform::process_exists(pid)) return false;
    // The owner writes its lock after it starts. A second of slack keeps clock
    // granularity from ever taking a live owner's lock.
    auto started = platform::process_start_time(pid);
    if (started && lock_written && *started > *lock_written + std::chrono::seconds(1)) return false;
    return true;
  };
}

std::optional<std::uint32_t> read_lock_pid(std::string_view text) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    auto line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("pid=")) {
      auto v = line.substr(4);
      auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
      while (!v.empty() && space(v.front())) v.remove_prefix(1);
      while (!v.empty() && space(v.back())) v.remove_suffix(1);
      if (v.starts_with('+')) v.remove_prefix(1);
      if (v.empty() || v.size() > 10) return std::nullopt;
      std::uint64_t n = 0;
      for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (n > 4294967295ULL) return std::nullopt;
      return static_cast<std::uint32_t>(n);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return std::nullopt;
}

namespace {

// Exclusive creation; 0 or the errno of the failure.
int create_exclusive(const fs::path& path, int& fd) {
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  return fd < 0 ? errno : 0;
}

std::string running_text(std::string_view label, const fs::path& lock, const std::string& why) {
  return "instance '" + std::string(label) + "' is already running (lock: " + lock.string() + ", " + why + ")";
}

// The whole file, or none when it cannot be read (also when it is no plain file).
std::optional<std::string> read_whole(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > 65536) break;  // a lock line is a few bytes; more is not ours
  }
  ::close(fd);
  return out;
}

std::optional<std::chrono::system_clock::time_point> modified_at(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool file_is_live(const fs::path& path, const ProcessLiveness& alive) {
  auto written = modified_at(path);
  auto bytes = read_whole(path);
  if (!bytes || codec::text::utf8_error(*bytes)) return false;
  auto pid = read_lock_pid(*bytes);
  return pid && alive(*pid, written);
}

// Another process holds the lock only when the file is there; any other failure to
// create it (a read-only or full folder, a lock path that is a folder) is a fault of
// the data folder, and says which operation failed on which path.
LockError creation_error(std::string_view label, const fs::path& path, int err) {
  if (err == EEXIST) return {true, running_text(label, path, platform::os_error_text(err))};
  return {false, "cannot create the instance lock " + path.string() + ": " + platform::os_error_text(err)};
}

InstanceLock finish(const fs::path& path, int fd) {
  auto line = "pid=" + std::to_string(platform::current_process_id()) + "\n";
  // A short or failed write still leaves the file, which is what holds the lock.
  [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
  ::close(fd);
  return InstanceLock(path);
}

}  // namespace

codec::Result<InstanceLock, LockError> acquire_instance_lock(const fs::path& data_root, std::string_view label,
                                                             const ProcessLiveness& alive) {
  auto path = data_root / "instance.lock";
  if (int err = platform::create_private_dirs(data_root)) {
    return codec::fail(LockError{
        false, "failed to create instance lock directory " + data_root.string() + ": " + platform::os_error_text(err)});
  }
  int fd = -1;
  int err = create_exclusive(path, fd);
  if (err == 0) return finish(path, fd);
  if (err != EEXIST) return codec::fail(creation_error(label, path, err));
  if (file_is_live(path, alive)) return codec::fail(creation_error(label, path, err));
  std::error_code ec;
  fs::remove(path, ec);
  err = create_exclusive(path, fd);
  if (err == 0) return finish(path, fd);
  return codec::fail(creation_error(label, path, err));
}

codec::Result<InstanceLock, LockError> acquire_instance_lock(const fs::path& data_root, std::string_view label) {
  return acquire_instance_lock(data_root, label, system_process_liveness());
}

}  // namespace qarvo::app
