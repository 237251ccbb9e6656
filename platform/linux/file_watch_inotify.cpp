/*
 * Reports file changes from inotify in batches, through a callback that runs on the watch's own
 * thread. Watches on the given paths, and on their subfolders if asked, are set up before that
 * thread starts; from then on it alone waits for events, turns them into changes and adds watches
 * for new folders. The map from watch descriptor to path ties the two stages together, because an
 * event carries only a descriptor and a name within the folder. An eventfd wakes the thread when
 * the watch is destroyed.
 */
#include "platform/file_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace qarvo::platform {

namespace {

namespace stdfs = std::filesystem;

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

class InotifyWatch final : public FileWatch {
 public:
  // Takes over both descriptors; the destructor closes them.
  InotifyWatch(int fd, int stop, FileWatchOptions options, std::function<void(std::vector<FileChange>)> on_change)
      : fd_(fd), stop_(stop), options_(std::move(options)), on_change_(std::move(on_change)) {}

  ~InotifyWatch() override {
    // An eventfd takes writes of eight bytes. The count makes stop_ readable, which ends the poll
    // in run(); the join must come before the closes, as the thread still uses both descriptors
    // until it returns.
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    ::close(stop_);
  }

  codec::Status<std::string> add(const stdfs::path& path, bool top) {
    // The filter is not asked about a top path, and a folder it turns down is not descended into
    // either.
    if (!top && options_.admit && !options_.admit(path)) return codec::Done{};
    // Below the top, a link is an entry, not a way into another folder.
    std::uint32_t mask = kMask | (top ? 0u : IN_DONT_FOLLOW | IN_ONLYDIR);
    int wd = ::inotify_add_watch(fd_, path.c_str(), mask);
    if (wd < 0) {
      if (!top) return codec::Done{};  // gone again, or not a folder: nothing to watch
      return codec::fail("failed to watch " + path.string() + ": " + std::strerror(errno));
    }
    // inotify gives the same descriptor for a folder it already watches, so adding a moved folder
    // again replaces its old path here.
    watched_[wd] = path;
    std::error_code ec;
    if (!options_.recursive || !stdfs::is_directory(path, ec)) return codec::Done{};
    for (stdfs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      // A separate error code, so that an entry that vanishes during the scan is skipped without
      // ending the loop, which stops on ec.
      std::error_code e2;
      if (it->is_directory(e2) && !it->is_symlink(e2)) static_cast<void>(add(it->path(), false));
    }
    return codec::Done{};
  }

  void start() {
    thread_ = std::thread([this] { run(); });
  }

 private:
  void run() {
    // Aligned because decode() reads the event headers in place. A read returns whole events only,
    // so none is split between two batches.
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the read: once a stop is asked for, events still queued are not delivered.
      if (fds[1].revents) return;
      auto n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      auto changes = decode(buffer, static_cast<std::size_t>(n));
      if (!changes.empty()) on_change_(std::move(changes));
    }
  }

  // Turns one read's worth of events into changes, in the order they came, and keeps watched_ in
  // step with the folders on the way.
  std::vector<FileChange> decode(const char* buffer, std::size_t size) {
    std::vector<FileChange> out;
    std::map<std::uint32_t, std::size_t> moved_from;  // cookie -> index in `out`
    for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += sizeof(inotify_event) + e->len;
      // The kernel has dropped this watch, for example because its folder was deleted, and may
      // send no more events for the descriptor.
      if (e->mask & IN_IGNORED) {
        watched_.erase(e->wd);
        continue;
      }
      auto folder = watched_.find(e->wd);
      if (folder == watched_.end()) continue;
      // The name is empty when the event is about the watched path itself, as with a single
      // watched file.
      stdfs::path path = e->len ? folder->second / e->name : folder->second;
      if (options_.admit && !options_.admit(path)) continue;
      std::optional<FileChange::Kind> kind;
      if (e->mask & IN_CREATE) kind = FileChange::Kind::create;
      else if (e->mask & (IN_DELETE | IN_DELETE_SELF)) kind = FileChange::Kind::remove;
      else if (e->mask & (IN_MODIFY | IN_CLOSE_WRITE)) kind = FileChange::Kind::modify;
      else if (e->mask & IN_ATTRIB) kind = FileChange::Kind::attributes;
      else if (e->mask & IN_MOVE_SELF) kind = FileChange::Kind::remove;
      else if (e->mask & IN_MOVED_FROM) {
        // Entered as a removal until its other half turns up. With a.txt renamed to b.txt as the
        // first event, index 0 holds remove {a.txt}; the IN_MOVED_TO with the same cookie makes it
        // rename {a.txt, b.txt}. An index stays good while `out` grows, where a pointer might not.
        moved_from[e->cookie] = out.size();
        out.push_back({FileChange::Kind::remove, {path}});
        continue;
      } else if (e->mask & IN_MOVED_TO) {
        if (auto from = moved_from.find(e->cookie); from != moved_from.end()) {
          auto& change = out[from->second];
          change.kind = FileChange::Kind::rename;
          change.paths.push_back(path);
          moved_from.erase(from);
        } else {
          // No matching source in this batch: the file came from an unwatched folder, its old name
          // was filtered out, or the first half was in an earlier read.
          out.push_back({FileChange::Kind::create, {path}});
        }
        if (options_.recursive && (e->mask & IN_ISDIR)) static_cast<void>(add(path, false));
        continue;
      }
      // Events with none of the bits above carry no change to report.
      if (!kind) continue;
      // A folder made inside a recursive watch is watched from now on.
      if (*kind == FileChange::Kind::create && options_.recursive && (e->mask & IN_ISDIR))
        static_cast<void>(add(path, false));
      // A file's write arrives as many modify events; one per batch says it.
      if (*kind == FileChange::Kind::modify && !out.empty() && out.back().kind == *kind &&
          out.back().paths.front() == path)
        continue;
      // Only neighbours are merged: modify events for a, a, b, a give three entries.
      out.push_back({*kind, {path}});
    }
    return out;
  }

  int fd_;
  int stop_;
  FileWatchOptions options_;
  std::function<void(std::vector<FileChange>)> on_change_;
  std::map<int, stdfs::path> watched_;  // the watch's thread only, once started
  std::thread thread_;
};

}  // namespace

codec::Result<std::unique_ptr<FileWatch>> watch_files(const std::vector<stdfs::path>& paths, FileWatchOptions options,
                                                      std::function<void(std::vector<FileChange>)> on_change) {
  if (paths.empty()) return codec::fail(std::string("nothing to watch"));
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return codec::fail(std::string("failed to start watching: ") + std::strerror(errno));
  int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0) {
    // Saved before close, which may change errno.
    int err = errno;
    ::close(fd);
    return codec::fail(std::string("failed to start watching: ") + std::strerror(err));
  }
  auto watch = std::make_unique<InotifyWatch>(fd, stop, std::move(options), std::move(on_change));
  // All top paths are added before start(), as watched_ has no lock. If one fails, the whole call
  // fails, and destroying `watch` closes both descriptors without a thread to join.
  for (const auto& p : paths) {
    auto added = watch->add(p, true);
    if (!added) return codec::fail(added.error());
  }
  watch->start();
  return std::unique_ptr<FileWatch>(std::move(watch));
}

}  // namespace qarvo::platform
