#pragma once
// The encoded source frames the web view decodes when it re-encodes a video, sent in
// windows of bounded size, and the byte ranges of an MP4 that a cut needs (so the UI
// stages only those).

#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/records/binary_answers.hpp"
#include "codec/result.hpp"
#include "src/media/video/io.hpp"
#include "src/media/video/mkv_reader.hpp"
#include "src/media/video/mp4_movie.hpp"

namespace qarvo::media {

using api_client::DecodedSample;
using api_client::DecodeWindow;

// One sample of a window before its bytes are read.
struct WindowSample {
  uint64_t offset = 0;
  int64_t timestamp_us = 0;
  uint64_t duration_us = 0;
  uint32_t size = 0;
  bool key = false;
  friend bool operator==(const WindowSample&, const WindowSample&) = default;
};

// A window's decoder set-up and samples, positions only.
struct WindowPlan {
  std::string codec;
  std::vector<uint8_t> description;
  uint32_t coded_width = 0;
  uint32_t coded_height = 0;
  uint16_t rotation = 0;
  int64_t lead_us = 0;
  std::vector<WindowSample> samples;
};

struct NeededRange {
  uint64_t start = 0;
  uint64_t end = 0;  // exclusive
  friend bool operator==(const NeededRange&, const NeededRange&) = default;
};

// A packed sample is read whole into memory; one larger than this fails instead of
// allocating what a crafted or sparse file claims (a sample of 4 GiB is always packed,
// whatever the byte budget).
inline constexpr uint64_t kMaxDecodedSampleBytes = uint64_t{256} << 20;
inline constexpr const char* kSampleTooLargeText = "A video sample is too large";
// Ranges closer than this are staged as one.
inline constexpr uint64_t kNeededRangeGap = 0x10000;

// What scanning a staged file learned (the MP4 movie model, or the Matroska headers and
// frame list), kept for a few files so that paging through a window does not scan the
// whole file again for every page. Owned by the caller (the upload pipeline) and safe
// to share between blocking workers. A file is known again only while its device,
// inode, size and modification time are unchanged.
class DecodeWindowCache {
 public:
  struct FileIdentity {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtime_sec = 0, mtime_nsec = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  };
  struct Entry {
    FileIdentity identity;
    std::optional<Mp4Movie> movie;
    std::optional<MatroskaSegment> segment;
    std::vector<MatroskaFrame> frames;
  };

  // At most max_files files, each with at most max_samples samples or frames (about
  // 40 bytes each for MP4, 24 for Matroska): by default some 80 MB at worst, while a
  // ten-minute video needs about 2 MB.
  explicit DecodeWindowCache(size_t max_files = 2, uint64_t max_samples = uint64_t{1} << 20)
      : max_files_(max_files), max_samples_(max_samples) {}

  std::shared_ptr<const Entry> find(const FileIdentity& id);
  void put(std::shared_ptr<const Entry> entry);
  uint64_t max_samples() const { return max_samples_; }
  size_t size();

 private:
  std::mutex mu_;
  std::list<std::shared_ptr<const Entry>> entries_;  // most recently used first
  size_t max_files_;
  uint64_t max_samples_;
};

// The window of a staged file: the samples from the key frame at or before start_ms,
// packed from index `from` within a budget of max_bytes (at least one sample).
// None: no window (no video track, unsupported codec, no cut, no key frame).
Result<std::optional<DecodeWindow>> read_decode_window(const std::filesystem::path& staged_dir,
                                                       const std::string& staged_id, uint64_t start_ms, uint64_t max_ms,
                                                       uint64_t from, uint64_t max_bytes,
                                                       DecodeWindowCache* cache = nullptr);

Result<std::optional<WindowPlan>> mp4_decode_window(const Mp4Movie& movie, uint64_t start_ms, uint64_t max_ms);
Result<std::optional<WindowPlan>> matroska_decode_window(const MatroskaSegment& segment,
                                                         std::span<const MatroskaFrame> frames, uint64_t start_ms,
                                                         uint64_t max_ms);
Result<DecodeWindow> pack_window_samples(const MediaFile& file, const WindowPlan& plan, uint64_t from,
                                         uint64_t max_bytes);

// 0, 90, 180 or 270 from a tkhd payload's matrix.
uint16_t rotation_from_tkhd(std::span<const uint8_t> tkhd_payload);

Result<std::optional<std::vector<NeededRange>>> compute_needed_ranges(std::span<const uint8_t> moov, uint64_t file_size,
                                                                      uint64_t start_ms, uint64_t max_ms);
// Sorted by start then end, joined when a range starts within kNeededRangeGap of the
// previous one's end.
std::vector<NeededRange> merge_needed_ranges(std::vector<NeededRange> ranges);
std::string needed_ranges_json(const std::optional<std::vector<NeededRange>>& ranges);

// Standard base64 with padding required; failures carry the decoder's text.
codec::Result<std::vector<uint8_t>, MediaError> decode_base64_field(std::string_view text);
MediaError video_untrimmable_error();

}  // namespace qarvo::media
