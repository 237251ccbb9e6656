#pragma once
// What the media proxy remembers between requests: bodies in memory (two size classes,
// each with its own budget and its own least-recently-used order), image bodies on disk
// across runs, the newest fetch failures, and nothing else. None of these types locks:
// the proxy holds each behind its own lock.

#include "codec/json_document.hpp"
#include "codec/result.hpp"
#include "src/features/media_proxy/answers.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace qarvo::app::media_proxy {

using LogLine = std::function<void(const std::string&)>;
// One line to standard error, written whole so concurrent lines never interleave.
void log_to_stderr(const std::string& line);

inline constexpr std::uint64_t kSmallBodyLimit = 131'072;
inline constexpr std::uint64_t kMemoryClassBudget = 33'554'432;
inline constexpr std::uint64_t kLargestHeldBody = 16'777'216;

class MemoryCache {
 public:
  std::optional<MediaBody> get(const std::string& key);
  void put(const std::string& key, MediaBody value);
  void remove(const std::string& key);
  // Empties the cache; the access counter goes on from where it was.
  void clear();

  std::uint64_t small_total() const { return small_total_; }
  std::uint64_t large_total() const { return large_total_; }
  std::uint64_t tick() const { return tick_; }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    MediaBody value;
    std::uint64_t last_access = 0;
  };
  std::uint64_t& total_of(std::uint64_t length) { return length > kSmallBodyLimit ? large_total_ : small_total_; }
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t small_total_ = 0;
  std::uint64_t large_total_ = 0;
  std::uint64_t tick_ = 0;
};

inline constexpr std::uint64_t kDiskBodyLimit = 4'194'304;
inline constexpr std::uint64_t kDiskCacheCap = 268'435'456;

struct DiskCache {
  std::filesystem::path folder;
  std::map<std::string, std::uint64_t> index;
  std::uint64_t cap = kDiskCacheCap;
  std::uint64_t total = 0;
};

// The proxy's slot for the disk cache: empty until the setup step fills it. A worker
// holds the lock for one whole file operation; `poisoned` is set when one failed
// half-way, and the slot then counts as empty.
struct DiskSlot {
  std::mutex mu;
  std::optional<DiskCache> cache;
  bool poisoned = false;
};

// SHA-256 of the key as 64 lowercase hexadecimal digits.
std::string media_cache_file_name(std::string_view key);
std::string hex_encode(std::string_view bytes);
// Only images of at most 4 MiB with an "image/" content type go to disk.
bool is_disk_worthy(const MediaBody& value);
void write_disk_cache_entry(DiskCache& cache, const std::string& key, const MediaBody& value, const LogLine& log);
std::optional<MediaBody> media_cache_read(const DiskCache& cache, const std::string& key);
void media_cache_clear(DiskCache& cache);

enum class FailureKind : std::uint8_t { status, connect, transport, timeout, too_large, refused, not_ready };
std::string_view failure_kind_text(FailureKind kind);

struct MediaFailure {
  FailureKind kind = FailureKind::status;
  std::optional<std::uint16_t> status;
  std::optional<std::string> phase;
  std::string host;
  bool signature_expired = false;
  bool operator==(const MediaFailure&) const = default;
};

// Host and whether the URL's first "Expires=" parameter has passed at `now_secs`.
MediaFailure media_failure_record(FailureKind kind, std::string_view url, std::uint64_t now_secs);
nlohmann::ordered_json failure_json(const MediaFailure& failure);

inline constexpr std::size_t kFailureRecords = 64;

// The newest failure of each of the 64 most recently failed keys, oldest first.
class FailureList {
 public:
  void record(const std::string& key, MediaFailure failure);
  void remove(const std::string& key);
  std::optional<MediaFailure> find(const std::string& key) const;
  void clear() { list_.clear(); }
  std::size_t size() const { return list_.size(); }

 private:
  std::deque<std::pair<std::string, MediaFailure>> list_;
};

}  // namespace qarvo::app::media_proxy
