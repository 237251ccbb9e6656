#pragma once
// Matroska (and WebM) reading, far enough to probe a video and to hand its coded
// frames to the web view: EBML element headers, the Segment's Info and Tracks, the
// video track entry, and the video frames inside Clusters. Nothing is decoded or
// written. Two sources: bytes in memory (the head of a file) and an open file.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/media/video/io.hpp"

namespace qarvo::media {

inline constexpr const char* kUnknownSizeText = "an element of unknown size";
inline constexpr const char* kMatroskaTooLargeText = "a Matroska header element is too large";
inline constexpr const char* kLacedFramesText = "laced video frames";

// Largest element payload read into memory (Info, Tracks, BlockGroup, Timecode).
inline constexpr uint64_t kMaxMatroskaPayload = 0x1000000;
inline constexpr uint64_t kDefaultTimecodeScale = 1000000;

namespace ebml {
inline constexpr uint32_t kEbmlHeader = 0x1A45DFA3, kSegment = 0x18538067, kInfo = 0x1549A966,
                          kTimecodeScale = 0x2AD7B1, kDuration = 0x4489, kTracks = 0x1654AE6B, kTrackEntry = 0xAE,
                          kTrackNumber = 0xD7, kTrackType = 0x83, kCodecId = 0x86, kCodecPrivate = 0x63A2,
                          kDefaultDuration = 0x23E383, kVideo = 0xE0, kPixelWidth = 0xB0, kPixelHeight = 0xBA,
                          kDisplayWidth = 0x54B0, kDisplayHeight = 0x54BA, kCluster = 0x1F43B675, kTimecode = 0xE7,
                          kSimpleBlock = 0xA3, kBlockGroup = 0xA0, kBlock = 0xA1, kReferenceBlock = 0xFB,
                          kChapters = 0x1043A770, kSeekHead = 0x114D9B74, kTags = 0x1254C367, kCues = 0x1C53BB6B,
                          kAttachments = 0x1941A469;
}  // namespace ebml

struct EbmlElementHeader {
  enum class Kind { None, Known, UnknownSize };
  Kind kind = Kind::None;
  uint32_t id = 0;          // marker bits kept; a longer ID keeps its last four bytes
  uint64_t data_start = 0;  // absolute position of the first payload byte
  uint64_t end = 0;         // Known only: data start + size, saturating
  bool none() const { return kind == Kind::None; }
  bool known() const { return kind == Kind::Known; }
  bool unknown_size() const { return kind == Kind::UnknownSize; }
  friend bool operator==(const EbmlElementHeader&, const EbmlElementHeader&) = default;
};

struct MatroskaVideoTrack {
  uint64_t track_number = 0;  // never 0
  uint32_t pixel_width = 0;   // never 0
  uint32_t pixel_height = 0;  // never 0
  std::optional<uint32_t> display_width;
  std::optional<uint32_t> display_height;
  std::string codec_id;
  std::vector<uint8_t> codec_private;
  std::optional<uint64_t> default_duration;  // nanoseconds per frame
  friend bool operator==(const MatroskaVideoTrack&, const MatroskaVideoTrack&) = default;
};

struct MatroskaSegment {
  uint64_t data_start = 0;
  uint64_t limit = 0;  // where the Segment's children end
  uint64_t timecode_scale = kDefaultTimecodeScale;
  std::optional<double> duration;  // in timecode ticks
  std::optional<MatroskaVideoTrack> video;
};

struct MatroskaFrame {
  uint64_t position = 0;  // first byte of the frame data
  int64_t time_ns = 0;
  uint32_t size = 0;
  bool key = false;
  friend bool operator==(const MatroskaFrame&, const MatroskaFrame&) = default;
};

// Header reads never look more than 12 bytes ahead and never past `limit`.
EbmlElementHeader read_ebml_element_header(std::span<const uint8_t> bytes, uint64_t position, uint64_t limit);
Result<EbmlElementHeader> read_ebml_element_header(const MediaFile& file, uint64_t position, uint64_t limit);

// The payload of a known element, at most kMaxMatroskaPayload bytes.
Result<std::vector<uint8_t>> read_matroska_element(std::span<const uint8_t> bytes, const EbmlElementHeader& element);
Result<std::vector<uint8_t>> read_matroska_element(const MediaFile& file, const EbmlElementHeader& element);

// None: not Matroska (no EBML header first, or no Segment right after it).
Result<std::optional<MatroskaSegment>> read_matroska_headers(std::span<const uint8_t> bytes);
Result<std::optional<MatroskaSegment>> read_matroska_headers(const MediaFile& file, uint64_t length);

std::optional<MatroskaVideoTrack> find_matroska_video_track(std::span<const uint8_t> tracks_payload);
std::optional<MatroskaVideoTrack> read_matroska_track_entry(std::span<const uint8_t> entry_payload);

// given_key empty: the key flag comes from a SimpleBlock's flags; else it is the
// flag a BlockGroup decided. None: another track, or a frame of 4 GiB or more.
Result<std::optional<MatroskaFrame>> read_matroska_block_header(const MediaFile& file, uint64_t block_start,
                                                                uint64_t block_end, uint64_t track_number,
                                                                uint64_t timecode_scale, int64_t cluster_time,
                                                                std::optional<bool> given_key);

// The video track's frames in file order; none when a Cluster holds a child of
// unknown size (or the segment has no video track).
Result<std::optional<std::vector<MatroskaFrame>>> scan_matroska_frames(const MediaFile& file,
                                                                       const MatroskaSegment& segment);

}  // namespace qarvo::media
