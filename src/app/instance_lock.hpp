#pragma once
// The guard of a child instance's data folder: a lock file naming the owner's
// process id, created exclusively, so two processes never share one data root.

#include "codec/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::app {

class InstanceLock {
 public:
  InstanceLock() = default;
  explicit InstanceLock(std::filesystem::path path) : path_(std::move(path)) {}
  InstanceLock(InstanceLock&& o) noexcept : path_(std::exchange(o.path_, std::nullopt)) {}
  InstanceLock& operator=(InstanceLock&& o) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  ~InstanceLock() { release(); }

  // Deletes the lock file (once; failures are ignored).
  void release();
  bool held() const { return path_.has_value(); }
  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  std::optional<std::filesystem::path> path_;
};

// Whether a recorded process id still names the lock's owner: a running process other
// than ours that was already running when the lock file was last written (a process
// that started later was given the id after the owner died).
using ProcessLiveness =
    std::function<bool(std::uint64_t pid, std::optional<std::chrono::system_clock::time_point> lock_written)>;
ProcessLiveness system_process_liveness();

// Why a lock was not taken: another live owner holds it (`running`), or the data
// folder or the lock file cannot be written. `text` names the lock file.
struct LockError {
  bool running = false;
  std::string text;
};

// The process id recorded in a lock file's text: the first line that begins with
// "pid=", its rest trimmed, an optional "+" and 1 to 10 digits up to 4294967295.
std::optional<std::uint32_t> read_lock_pid(std::string_view bytes);

codec::Result<InstanceLock, LockError> acquire_instance_lock(const std::filesystem::path& data_root,
                                                             std::string_view label, const ProcessLiveness& alive);
codec::Result<InstanceLock, LockError> acquire_instance_lock(const std::filesystem::path& data_root,
                                                             std::string_view label);

}  // namespace qarvo::app
