/*
 * Answers requests for UI files from the live bundle folder and falls back to the embedded UI. A
 * key is first checked as text by validate_asset_key, then read_ota_file opens it one path
 * component at a time, so both the spelling and the links on disk are covered. HotswapAssets::get
 * tries up to three names in the folder while it holds the live folder's read lock.
 */
#include "ui_updater/assets.hpp"

#include "codec/text.hpp"
#include "context/assets.hpp"
#include "platform/owned_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace qarvo::ui_updater {

// Returns a view into the caller's key, so the result lives only as long as that text. Empty parts
// are skipped: "//css//a.css" gives "css//a.css", while "css/../a" and "./a" give none.
std::optional<std::string_view> validate_asset_key(std::string_view key) {
  while (key.starts_with('/')) key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  if (key.find('\0') != std::string_view::npos) return std::nullopt;
  if (key.starts_with('\\')) return std::nullopt;  // root, share or device path
  auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (key.size() >= 2 && is_letter(key[0]) && key[1] == ':') return std::nullopt;  // a drive
  bool first = true;
  std::size_t start = 0;
  while (start <= key.size()) {
    auto end = key.find_first_of("/\\", start);
    auto part = key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty()) {
      if (part == "..") return std::nullopt;
      // A "." is refused only before the first real part; later ones pass here and read_ota_file
      // drops them.
      if (part == "." && first) return std::nullopt;
      first = false;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return key;
}

std::optional<shell::Bytes> read_ota_file(const std::filesystem::path& folder, std::string_view relative) {
  platform::OwnedFd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (dir.fd < 0) return std::nullopt;
  // Walk the components one by one so no link, wherever it sits, leads out of the bundle.
  std::size_t start = 0;
  std::vector<std::string> parts;
  // Splits on "/" alone, so a backslash stays part of a file name here.
  while (start <= relative.size()) {
    auto end = relative.find('/', start);
    auto p = relative.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!p.empty() && p != ".") parts.emplace_back(p);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "..") return std::nullopt;
    // Opening relative to the previous descriptor with O_NOFOLLOW makes a link in a middle
    // component fail. An O_NOFOLLOW open of the whole path would check only its last component.
    int next = ::openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return std::nullopt;
    ::close(dir.fd);
    dir.fd = next;
  }
  if (parts.back() == "..") return std::nullopt;
  // O_NONBLOCK keeps the open from hanging on a FIFO; the fstat below then turns away whatever is
  // not a regular file, folders included.
  platform::OwnedFd file{::openat(dir.fd, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  shell::Bytes out;
  // The size is only a hint for the allocation; the loop reads to end of file, so a file that
  // changed length is still returned as read.
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  while (true) {
    ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

std::optional<shell::Asset> HotswapAssets::get(std::string_view key) const {
  auto served = live_->read([&](const std::optional<std::filesystem::path>& dir) -> std::optional<shell::Asset> {
    if (!dir) return std::nullopt;
    const bool debug = log_.debug_enabled();
    if (debug)
      log_.debug("[hotswap] Asset request: key=" + std::string(key) +
                 ", dir=" + codec::text::utf8_lossy(dir->native()));
    auto relative = validate_asset_key(key);
    if (!relative) {
      if (debug) log_.debug("[hotswap] Key validation failed for: " + std::string(key));
      return std::nullopt;
    }
    const std::string rel(*relative);
    if (debug) log_.debug("[hotswap] Validated key -> relative=" + rel);
    if (auto bytes = read_ota_file(*dir, rel)) {
      if (debug) log_.debug("[hotswap] Serving from OTA: " + rel);
      return shell::Asset{std::move(*bytes), std::string(context::content_type(rel))};
    }
    // The key "about" is tried as "about", "about.html" and "about/index.html" in that order. A
    // folder named "about" fails the first try because it is not a regular file.
    const std::string page = rel + ".html";
    if (auto bytes = read_ota_file(*dir, page)) {
      if (debug) log_.debug("[hotswap] Serving from OTA (html fallback): " + page);
      return shell::Asset{std::move(*bytes), std::string(context::content_type(page))};
    }
    const std::string index = rel + "/index.html";
    if (auto bytes = read_ota_file(*dir, index)) {
      if (debug) log_.debug("[hotswap] Serving from OTA (index fallback): " + index);
      return shell::Asset{std::move(*bytes), std::string(context::content_type(index))};
    }
    if (debug) log_.debug("[hotswap] OTA miss, falling back to embedded: " + rel);
    return std::nullopt;
  });
  // The embedded lookup runs after the read lock is released, so a slow decompression
  // never holds up a swap.
  if (served && *served) return std::move(**served);
  return embedded_->get(key);
}

}  // namespace qarvo::ui_updater
