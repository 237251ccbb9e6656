#pragma once
// The upload pipeline's edit records as media processing receives them: the kept
// window, and the frames the web view re-encoded (base64 fields already decoded).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "src/media/video/io.hpp"

namespace qarvo::media {

struct ChunkSpec {
  bool key = false;
  int64_t timestamp_us = 0;  // presentation time
  uint32_t size = 0;         // bytes in the staged file
};

struct ReencodedAudio {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  std::vector<uint8_t> config;    // AudioSpecificConfig
  std::vector<ChunkSpec> chunks;  // one AAC frame each, after the last video frame
};

struct Reencoded {
  std::string staged_id;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> avcc;  // AVC decoder configuration record
  std::vector<ChunkSpec> chunks;
  std::optional<ReencodedAudio> audio;
};

struct VideoEdit {
  uint64_t start_ms = 0;
  uint64_t max_ms = 0;
  std::optional<Reencoded> reencoded;
};

inline constexpr const char* kNeverStagedText = "That file was never staged by this app";

// The staged file of an id: the id must be a UUID and is written back in lower-case
// hyphenated form inside the staged folder, so no id can name another path.
Result<std::filesystem::path> resolve_staged_path(const std::filesystem::path& staged_dir, const std::string& id);

// True when the file starts with the EBML magic 1A 45 DF A3.
Result<bool> is_matroska_file(const MediaFile& file);

}  // namespace qarvo::media
