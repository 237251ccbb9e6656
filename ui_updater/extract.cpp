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
#include <span>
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

// Opens (creating as needed) each folder of `folders` below `from_fd`, never through a link.
int open_folders(int from_fd, std::span<const std::string> folders, int& err) {
  int dir = ::dup(from_fd);
  if (dir < 0) err = errno;
  for (std::size_t i = 0; dir >= 0 && i < folders.size(); ++i) {
    if (::mkdirat(dir, folders[i].c_str(), 0700) != 0 && errno != EEXIST) {
      err = errno;
      ::close(dir);
      return -1;
    }
    int next = ::openat(dir, folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    err = errno;
    ::close(dir);
    dir = next;
  }
  return dir;
}

// The folder of the entry before, kept open: archives list a folder's files together, so
// most entries need no folder opened at all, and a deeper one only the folders below it.
// Opening every folder from the root for each entry made a deep archive quadratic.
class FolderCache {
 public:
  explicit FolderCache(int root_fd) : root_fd_(root_fd) {}
  ~FolderCache() {
    if (cached_ >= 0) ::close(cached_);
  }
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  // The folder `folders` below the root, opened and created as needed, owned by the cache
  // until the next call; -1 with `err`.
  int open(std::span<const std::string> folders, int& err) {
    const bool below =
        cached_ >= 0 && folders.size() >= path_.size() && std::equal(path_.begin(), path_.end(), folders.begin());
    if (below && folders.size() == path_.size()) return cached_;
    const int next =
        below ? open_folders(cached_, folders.subspan(path_.size()), err) : open_folders(root_fd_, folders, err);
    if (cached_ >= 0) ::close(cached_);
    cached_ = next;
    path_.assign(folders.begin(), folders.end());
    return cached_;
  }

 private:
  int root_fd_;
  int cached_ = -1;
  std::vector<std::string> path_;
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
