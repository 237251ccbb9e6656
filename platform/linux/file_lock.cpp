/*
 * Opens a lock file and waits for an exclusive flock on it; the object owns the descriptor, so
 * moving it hands the lock on, and -1 marks an object that holds none.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

namespace qarvo::platform {

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the lock
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& path, int& err) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    err = errno;
    return std::nullopt;
  }
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // Read before close, which may change errno.
    err = errno;
    ::close(fd);
    return std::nullopt;
  }
  err = 0;
  return FileLock(fd);
}

}  // namespace qarvo::platform
