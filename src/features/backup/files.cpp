/*
 * Wraps the POSIX calls on descriptors so that a failure comes back as a backup error carrying
 * errno's text. The three open functions hand out a UniqueFd, whose descriptor callers lend to
 * read_some and write_all. A writer has to end with UniqueFd::close to learn of a late error,
 * because reset, which the destructor runs, drops the result of closing.
 */
#include "src/features/backup/files.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qarvo::app::backup {

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

BackupStatus UniqueFd::close() {
  if (fd_ < 0) return codec::Done{};
  // The member becomes -1 before the system call, so a later reset or the destructor can't close
  // the same number again after another open has reused it.
  const int rc = ::close(std::exchange(fd_, -1));
  // Linux releases the descriptor even when close reports an error; never retry.
  if (rc != 0 && errno != EINTR) return codec::fail(backup_error(os_error_text(errno)));
  return codec::Done{};
}

BackupStatus write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return codec::fail(backup_error(os_error_text(errno)));
    }
    // A write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return codec::Done{};
}

BackupResult<std::size_t> read_some(int fd, char* out, std::size_t size) {
  for (;;) {
    const auto n = ::read(fd, out, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return codec::fail(backup_error(os_error_text(errno)));
  }
}

BackupResult<UniqueFd> open_regular_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return codec::fail(backup_error(os_error_text(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return codec::fail(backup_error(os_error_text(errno)));
  // The type is taken from the open descriptor, not the path, so the check holds for the very file
  // that is read.
  if (!S_ISREG(st.st_mode)) return codec::fail(backup_error("not a regular file"));
  // Back to blocking reads; O_NONBLOCK only kept the open itself from waiting.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

BackupResult<UniqueFd> open_user_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return codec::fail(backup_error(os_error_text(errno)));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return codec::fail(backup_error(os_error_text(errno)));
  // Directories are told apart first only to give the system's own wording for them.
  if (S_ISDIR(st.st_mode)) return codec::fail(backup_error(os_error_text(EISDIR)));
  if (!S_ISREG(st.st_mode)) return codec::fail(backup_error("not a regular file"));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

BackupResult<UniqueFd> create_new_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return codec::fail(backup_error(os_error_text(errno)));
  return fd;
}

}  // namespace qarvo::app::backup
