#pragma once
// An advisory lock on a file that several processes of one user share (BSD flock):
// held until the object goes, released by the kernel if the process dies.

#include <filesystem>
#include <optional>

namespace qarvo::platform {

class FileLock {
 public:
  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  ~FileLock();

  // Blocks until the exclusive lock on `path` is held; the file is created 0600 when
  // missing. None (with `err` set to the error number) when it cannot be opened or
  // locked, or when `path` is a symbolic link.
  static std::optional<FileLock> acquire(const std::filesystem::path& path, int& err);

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace qarvo::platform
