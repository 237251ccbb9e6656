#pragma once
// File descriptors for the backup code: an owner that closes, and whole reads and
// writes that retry after interrupts and report the system's text.

#include "src/features/backup/sqlite.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

namespace qarvo::app::backup {

// Archives are written and read through buffers of this size.
inline constexpr std::size_t kArchiveBufferSize = 1'048'576;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset();
  // Closes now, reporting a failure (a delayed write error shows up here).
  BackupStatus close();

 private:
  int fd_ = -1;
};

// Writes all of `bytes` at the current position.
BackupStatus write_all(int fd, std::string_view bytes);
// Up to `size` bytes at the current position; 0 at the end.
BackupResult<std::size_t> read_some(int fd, char* out, std::size_t size);

// A regular file opened for reading, links not followed: a media folder entry that is a
// link or a device is no media file, and opening a FIFO must not block.
BackupResult<UniqueFd> open_regular_file(const std::filesystem::path& path);
// A file the user named, opened for reading (links followed): only a regular file is
// taken, and opening a FIFO or a device never waits for a writer.
BackupResult<UniqueFd> open_user_file(const std::filesystem::path& path);
// A new file, created exclusively (never an existing file or a link's target), mode 0600.
BackupResult<UniqueFd> create_new_file(const std::filesystem::path& path);

}  // namespace qarvo::app::backup
