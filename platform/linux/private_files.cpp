/*
 * Creates owner-only folders, reads whole files and replaces files in one step, on plain POSIX
 * calls. Failures come back as errno values, with 0 for success, which the text helpers turn into
 * messages; the reader reports a failure as an empty optional. A write goes to a temporary file
 * beside the target that is then renamed over it, so a reader sees the old contents or the new,
 * not a mix.
 */
#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <system_error>

namespace qarvo::platform {

namespace fs = std::filesystem;

namespace {

// The umask can only take bits away from 0700, so the folder is never wider.
int make_one(const fs::path& dir) { return ::mkdir(dir.c_str(), 0700) == 0 ? 0 : errno; }

}  // namespace

int create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return 0;
  int err = make_one(dir);
  if (err == 0) return 0;
  // With only /a present, /a/b/c fails with ENOENT, the recursion makes /a/b, and c is tried
  // again. The parent check ends the climb at the root, which is its own parent.
  if (err == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
    if (const int parent_err = create_private_dirs(dir.parent_path())) return parent_err;
    err = make_one(dir);
    if (err == 0) return 0;
  }
  struct stat st {};
  // A folder that already exists, or that another process made first, counts as success.
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return err;
}

std::string os_error_text(int err) {
  return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

std::string create_private_dirs_text(const fs::path& dir) {
  int err = create_private_dirs(dir);
  if (err == 0) return {};
  return "failed to create folder " + dir.string() + ": " + os_error_text(err);
}

std::optional<std::string> read_whole_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[8192];
  bool ok = true;
  while (true) {
    auto n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return text;
}

int write_private_file(const fs::path& target, std::string_view bytes) {
  // One temporary name per write, so two writers never share (and truncate) one file.
  static std::atomic<unsigned> counter{0};
  auto temp = target;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  int err = 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  // Renamed only after close, which can still report a write error.
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(temp.c_str());
  return err;
}

}  // namespace qarvo::platform
