#pragma once
// The `edit` argument of the staged-video uploads: the kept window and, when the page
// re-encoded the video itself, where its frames lie in a second staged file. Reading
// checks JSON types only; the base64 texts, the staged id and the sizes are checked
// when the edit is applied.

#include "codec/result.hpp"
#include "shell/ipc.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::app::upload {

struct ChunkRecord {
  std::uint32_t size = 0;
  std::int64_t timestamp_us = 0;
  bool key = false;
  friend bool operator==(const ChunkRecord&, const ChunkRecord&) = default;
};

struct AudioRecord {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::string config;  // base64
  std::vector<ChunkRecord> chunks;
  friend bool operator==(const AudioRecord&, const AudioRecord&) = default;
};

struct ReencodedRecord {
  std::string staged_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string avcc;  // base64
  std::vector<ChunkRecord> chunks;
  std::optional<AudioRecord> audio;
  friend bool operator==(const ReencodedRecord&, const ReencodedRecord&) = default;
};

struct EditRecord {
  std::uint64_t start_ms = 0;
  std::uint64_t max_ms = 0;
  std::optional<ReencodedRecord> reencoded;
  friend bool operator==(const EditRecord&, const EditRecord&) = default;
};

// The record (object or positional array form), or the reader's text ("missing field
// `startMs`", "invalid length 1, expected struct VideoEdit with 3 elements", ...).
// Absent or null is no edit.
codec::Result<std::optional<EditRecord>, std::string> read_video_edit(const shell::Json* value);

}  // namespace qarvo::app::upload
