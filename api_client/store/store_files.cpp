/*
 * Keeps named records as files in one folder, replacing each by writing a temporary copy and
 * renaming it. The StoreFiles methods that touch a named file check the name, take the lock and
 * then call the free functions, which work on plain paths. The save methods encode first, so a
 * failed encode leaves the old file as it was. Temporary names carry the writer's process id,
 * which lets remove_stale_temp_files tell abandoned copies from writes in progress; the name built
 * in write_file_creating_dirs and the parser temp_file_writer must therefore change together.
 */
#include "api_client/store/store_files.hpp"

#include "platform/private_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace qarvo::api_client::store {

namespace fs = std::filesystem;
using codec::Done;

namespace {

constexpr std::size_t kMaxProfileIdLength = 128;

// The operating system's text for an error number, as the UI has always shown it.
std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

codec::Failure<StoreError> failure(std::string message) { return {StoreError{std::move(message)}}; }

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The limit of 200 leaves room for the longest built name, 19 characters of "device-signing-key-"
// plus a 128-character id, 147 in all. Dots and slashes are excluded, so a name cannot leave the
// folder and cannot contain the temporary-file marker.
bool is_valid_store_name(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  for (char c : name)
    if (!is_name_char(c)) return false;
  return true;
}

// Owns one descriptor and closes it on every exit path. A negative value stands for a failed open
// and is not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership so the caller can close the descriptor itself and see the result.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// write may accept fewer bytes than asked: if 4 of 10 go through, the next call offers the
// remaining 6. An interrupted call is repeated. err is set only on failure, which the caller uses
// to tell where an error came from.
bool write_all(int fd, std::span<const std::uint8_t> bytes, int& err) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The writer's process id in a write's temporary name, ".<store name>.msgpack.tmp-<pid>-<n>",
// or none for any other name.
std::optional<pid_t> temp_file_writer(std::string_view name) {
  constexpr std::string_view kMarker = ".msgpack.tmp-";
  if (!name.starts_with('.')) return std::nullopt;
  const auto marker = name.find(kMarker);
  // For ".session.msgpack.tmp-412-7" the marker is at 8 and the name between is "session". If the
  // marker is at 0 the length wraps round and takes the whole rest, whose dots make it invalid.
  if (marker == std::string_view::npos || !is_valid_store_name(name.substr(1, marker - 1))) return std::nullopt;
  auto rest = name.substr(marker + kMarker.size());
  const auto dash = rest.find('-');
  // Both numbers must be present, and the process id may have at most nine digits, so the sum
  // below cannot overflow a 32-bit pid_t.
  if (dash == 0 || dash == std::string_view::npos || dash > 9 || dash + 1 == rest.size()) return std::nullopt;
  pid_t pid = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (i == dash) continue;
    if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
    if (i < dash) pid = pid * 10 + (rest[i] - '0');
  }
  // A zero must not reach kill, where it means the caller's whole process group instead of one
  // process.
  if (pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

bool is_valid_profile_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxProfileIdLength) return false;
  for (char c : id)
    if (!is_name_char(c)) return false;
  return true;
}

StoreResult<std::string> device_key_store_name(std::string_view profile_id) {
  if (!is_valid_profile_id(profile_id)) return failure("Invalid profile id");
  return "device-signing-key-" + std::string(profile_id);
}

// The id is never empty, so the result cannot equal the plain "session" store's name.
StoreResult<std::string> saved_account_store_name(std::string_view profile_id) {
  if (!is_valid_profile_id(profile_id)) return failure("Invalid profile id");
  return "session-" + std::string(profile_id);
}

// A missing file gives an empty optional, while an existing empty file gives an optional holding
// no bytes. Any other open or read error is a failure, and bytes read before it are dropped.
StoreResult<std::optional<Bytes>> read_file_if_exists(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<Bytes>{};
    return failure("Failed to read " + path.string() + ": " + os_error(errno));
  }
  Bytes out;
  std::uint8_t buf[16384];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("Failed to read " + path.string() + ": " + os_error(errno));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return std::optional<Bytes>{std::move(out)};
}

StoreStatus write_file_creating_dirs(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    if (const int err = platform::create_private_dirs(parent))
      return failure("Failed to create directory " + parent.string() + ": " + os_error(err));
  }
  const auto write_error = [&](int err) { return failure("Failed to write " + path.string() + ": " + os_error(err)); };
  // A temporary name of this write's own: two writers of one file (two processes, or
  // two threads without the store's lock) never truncate each other's half-written copy.
  static std::atomic<std::uint64_t> writes{0};
  // The temporary file sits beside its target because rename cannot cross file systems. The
  // process id separates processes and the counter separates writes within one.
  const fs::path tmp = parent / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(writes.fetch_add(1)));
  // O_EXCL refuses a name that already exists, so this write never opens another's file or follows
  // a planted link.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return write_error(errno);
  int err = 0;
  // The umask can take bits off the mode given to open, so fchmod sets it exactly. fsync must come
  // before the rename, or a crash could leave the new name on content that never reached the disk.
  if (::fchmod(fd.get(), 0600) != 0 || !write_all(fd.get(), bytes, err) || ::fsync(fd.get()) != 0) {
    // write_all has already filled err; a zero here means fchmod or fsync failed. errno is saved
    // before unlink can overwrite it.
    if (err == 0) err = errno;
    ::unlink(tmp.c_str());
    return write_error(err);
  }
  // Some file systems report a failed write only at close, so the result is checked while the old
  // file is still in place. Releasing first keeps the destructor from closing the number again.
  if (::close(fd.release()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return write_error(err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return write_error(err);
  }
  // Make the rename itself durable; the content is already in place if this fails.
  Fd dir(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return Done{};
}

StoreStatus remove_file_if_exists(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return failure("Failed to remove " + path.string() + ": " + os_error(errno));
  return Done{};
}

StoreFiles::StoreFiles(fs::path folder) : folder_(std::move(folder)) {}

// Does not check the name; the read, write and remove methods do that before calling it.
fs::path StoreFiles::store_file_path(std::string_view name) const { return folder_ / (std::string(name) + ".msgpack"); }

StoreResult<std::optional<Bytes>> StoreFiles::read_store_file(std::string_view name) const {
  if (!is_valid_store_name(name)) return failure("Invalid store name");
  auto guard = lock();
  return read_file_if_exists(store_file_path(name));
}

StoreStatus StoreFiles::write_store_file(std::string_view name, std::span<const std::uint8_t> bytes) {
  if (!is_valid_store_name(name)) return failure("Invalid store name");
  auto guard = lock();
  return write_file_creating_dirs(store_file_path(name), bytes);
}

// Sweeps the whole folder for abandoned copies before removing the file, and goes on whatever the
// sweep achieves. The sweep takes the lock again, which works because the mutex is recursive.
StoreStatus StoreFiles::remove_store_file(std::string_view name) {
  if (!is_valid_store_name(name)) return failure("Invalid store name");
  auto guard = lock();
  (void)remove_stale_temp_files();
  return remove_file_if_exists(store_file_path(name));
}

// A missing or unreadable folder ends the loop through ec and returns the count so far, so there
// is no error to handle.
std::size_t StoreFiles::remove_stale_temp_files(bool at_start) const {
  auto guard = lock();
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto pid = temp_file_writer(name);
    if (!pid) continue;
    // This process's own files are normally kept, as another thread may be writing through
    // write_file_creating_dirs without the lock. At start, a file with this id comes from an
    // earlier process that had the same number.
    const bool own = *pid == ::getpid();
    // Signal 0 delivers nothing and only tests whether the process exists. ESRCH alone proves it
    // gone; a permission error means it is running under another user, so its file stays.
    const bool writer_gone = !own && ::kill(*pid, 0) != 0 && errno == ESRCH;
    if ((own && at_start) || writer_gone) removed += ::unlink(it->path().c_str()) == 0 ? 1 : 0;
  }
  return removed;
}

StoreStatus StoreFiles::save_session_file(const StoredSession& session) {
  auto bytes = encode_stored_session(session);
  if (!bytes) return failure("session encode failed: " + bytes.error());
  return write_store_file(kSessionStore, *bytes);
}

StoreStatus StoreFiles::remove_session_file() { return remove_store_file(kSessionStore); }

StoreStatus StoreFiles::save_device_info(const DeviceInfo& info) {
  auto bytes = encode_device_info(info);
  if (!bytes) return failure("device encode failed: " + bytes.error());
  return write_store_file(kDeviceInfoStore, *bytes);
}

// The id is checked before the key is encoded; id "abc" ends up in
// "device-signing-key-abc.msgpack".
StoreStatus StoreFiles::save_device_key_file(std::string_view profile_id, const DeviceSigningKey& key) {
  auto name = device_key_store_name(profile_id);
  if (!name) return failure(name.error().message);
  auto bytes = encode_device_signing_key(key);
  if (!bytes) return failure("signing key encode failed: " + bytes.error());
  return write_store_file(*name, *bytes);
}

void StoreFiles::remove_device_key_file(std::string_view profile_id) {
  auto name = device_key_store_name(profile_id);
  if (!name) return;
  (void)remove_store_file(*name);
}

}  // namespace qarvo::api_client::store
