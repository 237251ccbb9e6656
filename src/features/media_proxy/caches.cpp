/*
 * Keeps fetched media in memory and on disk, and remembers recent failures by key. The memory
 * cache evicts the least recently used body within a size class, so small and large bodies do not
 * push each other out. The disk cache stores one file per key, named by a hash, and its index and
 * total must change together with the files; file modification times carry the order of use.
 * Failure records hold a host and an expiry flag instead of the URL, and failure_json turns them
 * into JSON.
 */
#include "src/features/media_proxy/caches.hpp"

#include "codec/text.hpp"
#include "platform/owned_fd.hpp"
#include "src/features/media_proxy/addresses.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <tuple>
#include <vector>

namespace qarvo::app::media_proxy {

namespace fs = std::filesystem;

void log_to_stderr(const std::string& line) {
  // The newline joins the text before the write, so a line goes out in a single call and another
  // thread's output does not land between the two.
  auto whole = line + "\n";
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

// ---------------------------------------------------------------- memory

std::optional<MediaBody> MemoryCache::get(const std::string& key) {
  ++tick_;
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // A read changes state too: the fresh tick moves this entry to the back of the eviction order.
  // The returned body shares its bytes with the cache, so they survive a later eviction.
  it->second.last_access = tick_;
  return it->second.value;
}

void MemoryCache::put(const std::string& key, MediaBody value) {
  const std::uint64_t length = value.body->size();
  if (length > kLargestHeldBody) return;
  ++tick_;
  // Any older value goes first and gives its length back to its own class, which may differ from
  // the new one's. Otherwise a replaced body would stay counted.
  remove(key);
  total_of(length) += length;
  entries_[key] = Entry{std::move(value), tick_};
  const bool large = length > kSmallBodyLimit;
  // Only entries of the new body's class are considered, and the lowest tick goes first. The entry
  // just added has the highest tick, so it is the last that could be chosen. Each eviction scans
  // the whole map.
  while (total_of(length) > kMemoryClassBudget) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if ((it->second.value.body->size() > kSmallBodyLimit) != large) continue;
      if (oldest == entries_.end() || it->second.last_access < oldest->second.last_access) oldest = it;
    }
    if (oldest == entries_.end()) break;
    remove(std::string(oldest->first));
  }
}

void MemoryCache::remove(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  // Must come before the erase, which may free the body whose size is read here. Held bodies are
  // const, so this is the same length, and the same class, that put added.
  total_of(it->second.value.body->size()) -= it->second.value.body->size();
  entries_.erase(it);
}

void MemoryCache::clear() {
  entries_.clear();
  small_total_ = 0;
  large_total_ = 0;
}

// ---------------------------------------------------------------- disk

std::string hex_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so a byte from 0x80 up gives an index of 8 to 15 and not a negative one; 0xAF
  // becomes "af".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

// SHA-256 turns a key of any length or content into 64 hexadecimal digits, which makes a valid
// file name without separators.
std::string media_cache_file_name(std::string_view key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// The prefix test is case-sensitive, and a body without a content type is not stored.
bool is_disk_worthy(const MediaBody& value) {
  return value.body->size() <= kDiskBodyLimit && value.content_type && value.content_type->starts_with("image/");
}

namespace {

struct Candidate {
  struct timespec mtime;
  std::string name;
  std::uint64_t size;
};

bool write_whole(const fs::path& path, std::string_view a, std::string_view b, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(a.data(), static_cast<std::streamsize>(a.size()));
  if (out) out.write(b.data(), static_cast<std::streamsize>(b.size()));
  // Closed explicitly so that a failure while flushing the last buffered bytes shows in the check
  // below, not lost in the destructor.
  if (out) out.close();
  if (!out) {
    error = "could not write " + path.filename().string();
    return false;
  }
  return true;
}

}  // namespace

void write_disk_cache_entry(DiskCache& cache, const std::string& key, const MediaBody& value, const LogLine& log) {
  if (!is_disk_worthy(value)) return;
  const auto name = media_cache_file_name(key);
  // The cut at 65535 keeps the length within the two bytes that precede it in the file.
  const auto type = value.content_type->substr(0, std::min<std::size_t>(value.content_type->size(), 65535));
  std::string head;
  // The file is a two-byte length, high byte first, then the type, then the body. For "image/jpeg"
  // and 1000 body bytes that is 00 0A, 10 bytes and 1000 bytes, 1012 in all. media_cache_read
  // relies on this layout.
  head.push_back(static_cast<char>((type.size() >> 8) & 0xFF));
  head.push_back(static_cast<char>(type.size() & 0xFF));
  head += type;
  const auto tmp = cache.folder / (name + ".tmp");
  std::string error;
  std::error_code ec;
  if (write_whole(tmp, head, *value.body, error)) {
    // The rename replaces the old entry in one step, so a reader opens either the old file or the
    // complete new one, never a partial one.
    fs::rename(tmp, cache.folder / name, ec);
    if (ec) error = ec.message();
  }
  if (!error.empty()) {
    log("[media] disk cache write failed: " + error);
    // The index and total are still untouched here, so a failed write leaves the bookkeeping as it
    // was.
    fs::remove(tmp, ec);
    return;
  }
  const std::uint64_t size = head.size() + value.body->size();
  // A replaced entry's old size comes off first; otherwise each rewrite of a key would inflate the
  // total.
  if (auto it = cache.index.find(name); it != cache.index.end()) cache.total -= it->second;
  cache.index[name] = size;
  cache.total += size;
  if (cache.total <= cache.cap) return;

  std::vector<Candidate> candidates;
  for (const auto& [file, recorded] : cache.index) {
    struct stat st {};
    // Times are read from the files at this point because media_cache_read moves them without
    // touching the index. The size, by contrast, comes from the index, so eviction subtracts
    // exactly what was added.
    if (::stat((cache.folder / file).c_str(), &st) != 0) continue;
    candidates.push_back(Candidate{st.st_mtim, file, recorded});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    // Oldest first; the name decides between equal times, which keeps the order stable from run to
    // run.
    return std::tie(a.mtime.tv_sec, a.mtime.tv_nsec, a.name, a.size) <
           std::tie(b.mtime.tv_sec, b.mtime.tv_nsec, b.name, b.size);
  });
  for (const auto& c : candidates) {
    if (cache.total <= cache.cap) break;
    fs::remove(cache.folder / c.name, ec);
    cache.index.erase(c.name);
    cache.total -= c.size;
  }
}

std::optional<MediaBody> media_cache_read(const DiskCache& cache, const std::string& key) {
  const auto path = cache.folder / media_cache_file_name(key);
  // O_NOFOLLOW makes the open fail if the entry is a symbolic link. That counts as a miss, like
  // every other failure in this function.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  platform::OwnedFd file{fd};
  // Reads exactly `count` bytes at `offset`, or fails: an entry is replaced whole, never
  // written in place, so a short read is a broken file.
  auto read_at = [fd](std::uint64_t offset, std::size_t count, char* out) {
    std::size_t done = 0;
    while (done < count) {
      auto n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      // Zero means the file ended before `count` bytes were read.
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 2) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  unsigned char head[2];
  if (!read_at(0, 2, reinterpret_cast<char*>(head))) return std::nullopt;
  const std::size_t length = (static_cast<std::size_t>(head[0]) << 8) | head[1];
  // Guards the subtraction below, which is unsigned and would wrap to a huge size if the stored
  // length ran past the end of the file. With 1012 bytes and a length of 10, the body is 1000.
  if (size < 2 + length) return std::nullopt;
  // The body is read straight into the string the caches share.
  std::string type(length, '\0');
  std::string bytes(size - 2 - length, '\0');
  if (!read_at(2, length, type.data()) || !read_at(2 + length, bytes.size(), bytes.data())) return std::nullopt;
  MediaBody body;
  if (length > 0) body.content_type = codec::text::utf8_lossy(type);
  body.body = std::make_shared<const std::string>(std::move(bytes));
  // A read makes the file the most recently used: only its write time moves.
  struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  (void)::futimens(fd, times);
  return body;
}

void media_cache_clear(DiskCache& cache) {
  std::error_code ec;
  fs::remove_all(cache.folder, ec);
  // The folder is made again at once because write_whole creates files but no folders.
  fs::create_directories(cache.folder, ec);
  cache.index.clear();
  cache.total = 0;
}

// ---------------------------------------------------------------- failures

std::string_view failure_kind_text(FailureKind kind) {
  switch (kind) {
    case FailureKind::status: return "status";
    case FailureKind::connect: return "connect";
    case FailureKind::transport: return "transport";
    case FailureKind::timeout: return "timeout";
    case FailureKind::too_large: return "tooLarge";
    case FailureKind::refused: return "refused";
    case FailureKind::not_ready: return "notReady";
  }
  // Reached only by a value outside the named kinds, since the switch covers each of them.
  return "transport";
}

namespace {

// Reads the first query parameter that starts with exactly "Expires=" as seconds.
// "?a=1&Expires=100" has expired at 100 but not at 99. A missing, empty, non-numeric or
// overflowing value counts as not expired.
bool signature_expired(std::string_view url, std::uint64_t now_secs) {
  auto q = url.find('?');
  if (q == std::string_view::npos) return false;
  auto query = url.substr(q + 1);
  for (;;) {
    auto amp = query.find('&');
    auto part = query.substr(0, amp);
    if (part.size() >= 8 && part.starts_with("Expires=")) {
      auto value = part.substr(8);
      if (!value.empty() && value.front() == '+') value.remove_prefix(1);
      if (value.empty()) return false;
      std::uint64_t n = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return false;
        auto d = static_cast<std::uint64_t>(c - '0');
        // Tests n * 10 + d against the maximum without computing it: at 1844674407370955161 a next
        // digit of 5 just fits, and 6 is refused.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
        n = n * 10 + d;
      }
      return n <= now_secs;
    }
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

// Keeps only the host and the expiry verdict, so the URL and its signature do not enter the
// record. Status and phase are not set here.
MediaFailure media_failure_record(FailureKind kind, std::string_view url, std::uint64_t now_secs) {
  MediaFailure f;
  f.kind = kind;
  f.host = media_url_host(url);
  f.signature_expired = signature_expired(url, now_secs);
  return f;
}

nlohmann::ordered_json failure_json(const MediaFailure& failure) {
  nlohmann::ordered_json j;
  j["kind"] = failure_kind_text(failure.kind);
  // An absent status or phase is written as null, so all five keys are present in every record.
  j["status"] = failure.status ? nlohmann::ordered_json(*failure.status) : nlohmann::ordered_json(nullptr);
  j["phase"] = failure.phase ? nlohmann::ordered_json(*failure.phase) : nlohmann::ordered_json(nullptr);
  j["host"] = failure.host;
  j["signatureExpired"] = failure.signature_expired;
  return j;
}

void FailureList::record(const std::string& key, MediaFailure failure) {
  // Removing first keeps one record per key and moves a repeated failure to the newest place. The
  // list grows by at most one per call, so a single pop of the oldest restores the limit.
  remove(key);
  list_.emplace_back(key, std::move(failure));
  if (list_.size() > kFailureRecords) list_.pop_front();
}

void FailureList::remove(const std::string& key) {
  std::erase_if(list_, [&](const auto& p) { return p.first == key; });
}

std::optional<MediaFailure> FailureList::find(const std::string& key) const {
  for (const auto& [k, f] : list_)
    if (k == key) return f;
  return std::nullopt;
}

}  // namespace qarvo::app::media_proxy
