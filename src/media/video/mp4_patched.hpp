#pragma once
// Reading a file or bytes with a strip plan laid over them, stripping a video held in
// memory, and telling MP4-family files by their ftyp.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "src/media/video/io.hpp"
#include "src/media/video/mp4_strip.hpp"

namespace qarvo::media {

// Reads a prepared file from its first byte with the plan applied; delivers at most
// the size the file had when it was planned and fails if it has become shorter.
struct PatchedFileReader {
  PatchedFileReader(std::shared_ptr<const StripPlan> plan, MediaFile file, uint64_t expected_size)
      : plan(std::move(plan)), file(std::move(file)), remaining_limit(expected_size), expected_size(expected_size) {}
  std::shared_ptr<const StripPlan> plan;
  MediaFile file;
  uint64_t remaining_limit = 0;
  uint64_t position = 0;
  size_t next_patch = 0;
  uint64_t delivered = 0;
  uint64_t expected_size = 0;
};

struct PatchedSliceReader {
  PatchedSliceReader(std::vector<uint8_t> bytes, std::shared_ptr<const StripPlan> plan)
      : bytes(std::move(bytes)), plan(std::move(plan)) {}
  std::vector<uint8_t> bytes;
  std::shared_ptr<const StripPlan> plan;
  uint64_t position = 0;  // also the read position in bytes
  size_t next_patch = 0;
};

// Count of bytes placed, 0 at the end (and for an empty destination).
Result<size_t> read_patched_file(PatchedFileReader& r, std::span<uint8_t> dest);
size_t read_patched_slice(PatchedSliceReader& r, std::span<uint8_t> dest);

// The stripped bytes (same length), or none when the video has no strip plan.
std::optional<std::vector<uint8_t>> strip_video_in_memory(std::vector<uint8_t> bytes);
std::optional<std::vector<uint8_t>> strip_video_in_memory(std::vector<uint8_t> bytes, uint64_t now);

bool is_mp4_family(std::span<const uint8_t> first_bytes);

}  // namespace qarvo::media
