#pragma once
// WebCodecs decoder configurations from what a container says about a video track:
// the codec string, the description (the codec's configuration record) and, for MP4,
// the coded size. Also the two questions that decide whether an MP4 can be cut
// without re-encoding. All functions are pure.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/media/video/mkv_reader.hpp"

namespace qarvo::media {

struct DecoderConfig {
  std::string codec;
  std::vector<uint8_t> description;  // empty for VP8 and VP9
  uint32_t coded_width = 0;          // MP4 only
  uint32_t coded_height = 0;
  friend bool operator==(const DecoderConfig&, const DecoderConfig&) = default;
};

// The bytes of a whole `stsd` box (its 8-byte header included).
std::optional<DecoderConfig> mp4_codec_string(std::span<const uint8_t> stsd);
// Codec and description only; the caller takes the coded size from the track.
std::optional<DecoderConfig> matroska_codec_string(const MatroskaVideoTrack& track);
std::optional<std::string> hevc_codec_string(std::string_view prefix, std::span<const uint8_t> hvcc);
std::optional<std::string> av1_codec_string(std::span<const uint8_t> av1c);
bool is_avc_sample_entry(std::span<const uint8_t> stsd);
bool is_aac_sample_entry(std::span<const uint8_t> stsd);

}  // namespace qarvo::media
