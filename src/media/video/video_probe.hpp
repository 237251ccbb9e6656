#pragma once
// What the trim screen needs to know about a video, from bytes the UI sends (the head
// of a Matroska file up to its first Cluster, or an MP4's moov box): length, key
// frames, shown size, whether it can be cut without re-encoding, and bytes per second.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/media/video/io.hpp"

namespace qarvo::media {

struct VideoTrimPoints {
  uint64_t durationMs = 0;
  std::vector<uint64_t> keyframesMs;
  uint32_t width = 0;
  uint32_t height = 0;
  bool compatible = false;
  std::string container;                // "mp4" or "matroska"
  std::vector<uint64_t> bytesBySecond;  // running totals; empty when incomplete
  friend bool operator==(const VideoTrimPoints&, const VideoTrimPoints&) = default;
};

// Per-second totals are kept for at most kMaxBytesPerSecondEntries seconds (four
// days); a track with a sample beyond that makes the totals incomplete, so
// bytesBySecond is empty rather than a list that a crafted timescale could make huge.
Result<std::optional<VideoTrimPoints>> probe_video_for_trim(std::span<const uint8_t> bytes);

// The answer as the UI reads it: one JSON object with the keys in order, or null.
std::string trim_points_json(const std::optional<VideoTrimPoints>& points);

}  // namespace qarvo::media
