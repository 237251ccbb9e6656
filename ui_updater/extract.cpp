#include "ui_updater/extract.hpp"

#include "codec/text.hpp"
#include "platform/owned_fd.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qarvo::ui_updater {

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_sep(path[end])) ++end;
    auto part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (end >= path.size()) break;
    start = end + 1;
  }
  return out;
}

struct FolderId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FolderId&) const = default;
};

std::optional<FolderId> id_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

// The folder of the entry before, kept open with the identity of every folder on its
// path: archives list a folder's files together, so most entries need no folder opened at
// all, and moving to another folder climbs to the part of the path the two share and
// opens only what lies below it. An entry costs its distance from the one before, not its
// depth: opening from the root each time made two deep folders taking turns quadratic
// (9,999 entries 2,040 levels down took minutes), and one descriptor per level would run
// a deep archive out of descriptors.
class FolderCache {
 public:
  explicit FolderCache(int root_fd) : root_fd_(root_fd) {}
  ~FolderCache() { drop(); }
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  // The folder `folders` below the root, opened and created as needed, owned by the cache
  // until the next call; -1 with `err`.
  int open(std::span<const std::string> folders, int& err) {
    std::size_t shared = 0;
    if (cached_ >= 0)
      while (shared < path_.size() && shared < folders.size() && path_[shared] == folders[shared]) ++shared;
    if (cached_ >= 0 && shared == path_.size() && shared == folders.size()) return cached_;
    int from = -1;
    if (cached_ >= 0 && shared == path_.size()) from = ::dup(cached_);
    else if (cached_ >= 0 && shared > 0) from = climb(path_.size() - shared, ids_[shared - 1]);
    if (from < 0) {
      // From the root: the first entry, a move to another top folder, or a climb that did
      // not end where this cache was before (the path changed under it).
      shared = 0;
      from = ::dup(root_fd_);
      if (from < 0) {
        err = errno;
        drop();
        return -1;
      }
    }
    path_.resize(shared);
    ids_.resize(shared);
    drop();
    cached_ = from;
    for (std::size_t i = shared; i < folders.size(); ++i) {
      if (::mkdirat(cached_, folders[i].c_str(), 0700) != 0 && errno != EEXIST) return fail(err);
      const int next = ::openat(cached_, folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) return fail(err);
      ::close(cached_);
      cached_ = next;
      auto id = id_of(cached_);
      if (!id) return fail(err);
      path_.push_back(folders[i]);
      ids_.push_back(*id);
    }
    return cached_;
  }

 private:
  // `levels` folders up from the cached one, checked to be the folder recorded there: a
  // ".." walks the tree as it is now, so it is trusted only when it lands where it must.
  int climb(std::size_t levels, const FolderId& want) const {
    // In pieces well under the longest path the system takes.
    constexpr std::size_t kStep = 512;
    int at = cached_;
    bool own = false;
    while (levels > 0) {
      const std::size_t n = std::min(levels, kStep);
      std::string up;
      up.reserve(n * 3);
      for (std::size_t i = 0; i < n; ++i) up += "../";
      up.pop_back();
      const int next = ::openat(at, up.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (own) ::close(at);
      if (next < 0) return -1;
      at = next;
      own = true;
      levels -= n;
    }
    if (id_of(at) != want) {
      ::close(at);
      return -1;
    }
    return at;
  }

  int fail(int& err) {
    err = errno;
    drop();
    path_.clear();
    ids_.clear();
    return -1;
  }

  void drop() {
    if (cached_ >= 0) ::close(cached_);
    cached_ = -1;
  }

  int root_fd_;
  int cached_ = -1;
  std::vector<std::string> path_;  // the cached folder's names from the root
  std::vector<FolderId> ids_;      // and the identity of each folder on the way
};

}  // namespace

codec::Status<HotswapError> check_entry_path(std::string_view path) {
  const std::string shown(path);
  // Absolute in Windows' sense: a drive with a separator, or a UNC, device or verbatim path.
  bool absolute = (path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && is_sep(path[2])) ||
                  (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1]) && path.size() > 2 && !is_sep(path[2]));
  if (absolute) return codec::fail(HotswapError::extraction("absolute path in archive: " + shown));
  bool unsafe = path.empty() || is_sep(path[0]) || (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') ||
                path.find('\0') != std::string_view::npos;
  std::size_t start = 0;
  while (!unsafe && start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_sep(path[end])) ++end;
    if (path.substr(start, end - start) == "..") unsafe = true;
    if (end >= path.size()) break;
    start = end + 1;
  }
  if (unsafe) return codec::fail(HotswapError::extraction("unsafe path component in archive: " + shown));
  return codec::Done{};
}

codec::Status<HotswapError> extract_bundle(std::string_view archive, const std::filesystem::path& destination,
                                           const ExtractLimits& limits) {
  if (archive.size() < 2 || static_cast<unsigned char>(archive[0]) != 0x1f ||
      static_cast<unsigned char>(archive[1]) != 0x8b)
    return codec::fail(HotswapError::extraction("invalid gzip header"));
  std::unique_ptr<struct archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  auto text = [&] {
    const char* e = archive_error_string(reader.get());
    return std::string(e ? e : "unreadable archive");
  };
  if (archive_read_open_memory(reader.get(), archive.data(), archive.size()) != ARCHIVE_OK)
    return codec::fail(HotswapError::extraction(text()));
  platform::OwnedFd root{::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (root.fd < 0) return codec::fail(HotswapError::io(errno));

  std::uint64_t entries = 0, total = 0;
  std::vector<char> buffer(8192);
  FolderCache folders(root.fd);
  while (true) {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return codec::fail(HotswapError::extraction(text()));
    if (++entries > limits.max_entries)
      return codec::fail(
          HotswapError::extraction("too many entries in archive (limit " + std::to_string(limits.max_entries) + ")"));
    const char* raw = archive_entry_pathname(entry);
    std::string path = raw ? raw : "";
    if (path.size() > limits.max_name_bytes)
      return codec::fail(HotswapError::extraction("entry name longer than " + std::to_string(limits.max_name_bytes) +
                                                  " bytes in archive"));
    if (auto bad = codec::text::utf8_error(path))
      return codec::fail(HotswapError::extraction("entry name is not valid UTF-8: " + *bad));
    if (auto ok = check_entry_path(path); !ok) return codec::fail(ok.error());
    auto parts = components(path);
    // Every component is a plain name inside the destination, so the join stays below it.
    int err = 0;
    const std::span<const std::string> folder_parts(parts.data(), parts.empty() ? 0 : parts.size() - 1);
    const int parent = folders.open(folder_parts, err);
    if (parent < 0) return codec::fail(HotswapError::io(err));
    // Hard links arrive typed as the file they name: only real file entries are written.
    const bool regular = archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry) &&
                         !archive_entry_symlink(entry) && !parts.empty();
    if (!regular) continue;
    const char* name = parts.back().c_str();
    // A later entry of the same name replaces the file, never anything a link points to.
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) return codec::fail(HotswapError::io(EISDIR));
      if (::unlinkat(parent, name, 0) != 0) return codec::fail(HotswapError::io(errno));
    }
    platform::OwnedFd out{::openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (out.fd < 0) return codec::fail(HotswapError::io(errno));
    while (true) {
      la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        if (n == ARCHIVE_RETRY) continue;
        if (n == ARCHIVE_WARN) continue;
        return codec::fail(HotswapError::io_text(text()));
      }
      total += static_cast<std::uint64_t>(n);
      if (total > limits.max_total_bytes)
        return codec::fail(
            HotswapError::extraction("archive expands beyond " + std::to_string(limits.max_total_bytes) + " bytes"));
      const char* p = buffer.data();
      std::size_t left = static_cast<std::size_t>(n);
      while (left > 0) {
        ssize_t w = ::write(out.fd, p, left);
        if (w < 0) {
          if (errno == EINTR) continue;
          return codec::fail(HotswapError::io(errno));
        }
        if (w == 0) return codec::fail(HotswapError::io_text("failed to write whole buffer"));
        p += w;
        left -= static_cast<std::size_t>(w);
      }
    }
    if (::close(out.fd) != 0) {
      out.fd = -1;
      return codec::fail(HotswapError::io(errno));
    }
    out.fd = -1;
  }
  return codec::Done{};
}

}  // namespace qarvo::ui_updater
