#pragma once
// The metadata strip plan: byte patches that remove metadata boxes, stamp the header
// times with "now" and empty tracks that are neither sound nor video, without moving
// a byte. The plan is laid over the file while it is read (mp4_patched.hpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "src/media/video/io.hpp"
#include "src/media/video/mp4_box.hpp"

namespace qarvo::media {

struct StripPatch {
  std::optional<std::vector<uint8_t>> replacement;  // none: zero fill; else exactly end - start bytes
  uint64_t start = 0;
  uint64_t end = 0;
  friend bool operator==(const StripPatch&, const StripPatch&) = default;
};
using StripPlan = std::vector<StripPatch>;  // sorted by start (stable)

enum class BoxAction { DescendMoov, DescendTrak, DescendMdia, Keep, ZeroPayload, MakeFree, StampTimes, CheckTrack };

// One planning run over a file or over bytes in memory (exactly one input is set).
struct StripPlanner {
  std::vector<StripPatch> patches;
  const MediaFile* file = nullptr;
  MemoryInput* memory = nullptr;
  uint64_t now = 0;  // MP4 time: seconds since 1904-01-01 UTC
  uint64_t input_length = 0;
  bool failed = false;
  // Track IDs of the tracks in the moov being walked that the plan empties; references
  // to them from the kept tracks are removed with them.
  std::vector<uint32_t> emptied_tracks;
};

// Largest sample table read while emptying a track.
inline constexpr uint64_t kMaxStripTable = 8388608;

Result<std::optional<StripPlan>> plan_mp4_metadata_strip(const MediaFile& file, uint64_t now);
// The same top-level walk over bytes in memory (the input length is the byte count).
Result<std::optional<StripPlan>> plan_mp4_metadata_strip_in_memory(MemoryInput& mem, uint64_t now);

uint64_t mp4_time_from_filetime(uint32_t low, uint32_t high);
// The current system time as a FILETIME (100 ns intervals since 1601-01-01 UTC).
std::pair<uint32_t, uint32_t> current_filetime();
uint64_t current_mp4_time();

BoxAction classify_top_level_box(FourCc type);
BoxAction classify_child_box(BoxAction parent, FourCc type);
Result<void> plan_box_children_strip(StripPlanner& p, uint64_t start, uint64_t end, BoxAction parent);
Result<void> plan_box_children_strip_in_memory(StripPlanner& p, uint64_t start, uint64_t end, BoxAction parent);
void free_box_patch(StripPlanner& p, const Mp4BoxRef& box);
void free_range_patch(StripPlanner& p, uint64_t a, uint64_t b);
Result<std::optional<std::vector<uint8_t>>> read_strip_table(const MediaFile& file,
                                                             std::span<const Mp4BoxRef> stbl_children, FourCc type);
Result<std::optional<std::vector<uint8_t>>> read_strip_table_in_memory(MemoryInput& mem,
                                                                       std::span<const Mp4BoxRef> stbl_children,
                                                                       FourCc type);

struct StscEntry {
  uint32_t first_chunk = 0;  // 1-based
  uint32_t samples_per_chunk = 0;
};
// The byte ranges of a track's chunks, sorted and merged; none when the tables do not
// fit the input. stsz is the full table payload (version, flags, size, count, sizes).
std::optional<std::vector<std::pair<uint64_t, uint64_t>>> sample_chunk_ranges(std::span<const uint8_t> stsz,
                                                                              std::span<const uint64_t> chunk_offsets,
                                                                              std::span<const StscEntry> entries,
                                                                              uint64_t input_length);

}  // namespace qarvo::media
