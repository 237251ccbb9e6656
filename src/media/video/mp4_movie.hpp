#pragma once
// The movie model that trimming and packaging work on: for every video and sound
// track its headers, its sample description and one record per sample.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/media/video/io.hpp"
#include "src/media/video/mp4_box.hpp"

namespace qarvo::media {

struct Mp4Sample {
  uint64_t offset = 0;
  uint64_t decode_time = 0;
  int64_t composition_offset = 0;
  uint32_t duration = 0;
  bool sync = false;
  uint32_t size = 0;
  friend bool operator==(const Mp4Sample&, const Mp4Sample&) = default;
};

struct SampleTiming {
  uint64_t decode_time = 0;
  int64_t composition_offset = 0;
  uint32_t duration = 0;
  bool sync = false;
  friend bool operator==(const SampleTiming&, const SampleTiming&) = default;
};

struct Mp4Track {
  std::vector<uint8_t> tkhd;                      // payload
  std::vector<uint8_t> mdhd;                      // payload
  std::vector<uint8_t> hdlr;                      // whole box
  std::vector<std::vector<uint8_t>> minf_extras;  // whole boxes, file order
  std::vector<uint8_t> stsd;                      // whole box
  std::vector<Mp4Sample> samples;                 // decode order
  FourCc handler{};                               // "vide" or "soun"
  uint32_t timescale = 1;
  // Added to a sample's composition time (decode time plus composition offset) it gives
  // the sample's time on the movie's timeline, in media timescale units; see
  // presentation_offset below.
  int64_t presentation_offset = 0;
};

struct Mp4Movie {
  std::vector<uint8_t> ftyp;  // whole box
  std::vector<uint8_t> mvhd;  // payload
  std::vector<Mp4Track> tracks;
  uint32_t timescale = 1;
};

// A contiguous run of one track's samples.
struct SampleRun {
  size_t first = 0;
  size_t count = 0;
  friend bool operator==(const SampleRun&, const SampleRun&) = default;
};

struct TrackCut {
  const Mp4Track* track = nullptr;
  SampleRun samples;
  size_t source = 0;  // index into the writer's input files
  uint64_t lead = 0;  // media timescale units skipped at playback through the edit list
  // Media timescale units at the end that the edit list does not show: frames decoded
  // only because frames shown before them depend on them.
  uint64_t tail = 0;
  std::span<const Mp4Sample> kept() const { return {track->samples.data() + samples.first, samples.count}; }
};

struct TrackTiming {
  uint32_t timescale = 1;
  std::vector<SampleTiming> samples;
};

// Samples per track and for the whole movie. The per-track bound keeps a table inside
// what one 16 MiB box can describe; the movie bound caps the model (about 40 bytes a
// sample) so a small crafted file cannot demand gigabytes.
inline constexpr uint64_t kMaxTrackSamples = 0x1000000;
inline constexpr uint64_t kMaxMovieSamples = 0x1000000;
// Seconds counted by add_bytes_per_second: four days, far beyond any upload.
inline constexpr uint64_t kMaxBytesPerSecondEntries = 86400 * 4;

inline constexpr uint8_t kDefaultFtyp[32] = {0,   0,   0,   32,  'f', 't', 'y', 'p', 'i', 's', 'o',
                                             'm', 0,   0,   2,   0,   'i', 's', 'o', 'm', 'i', 's',
                                             'o', '2', 'a', 'v', 'c', '1', 'm', 'p', '4', '1'};

Result<std::optional<Mp4Movie>> read_mp4_movie(const MediaFile& file);
// The same from the head of a file held in memory (the moov and what precedes it);
// sample positions are checked against the whole file's size.
Result<std::optional<Mp4Movie>> read_mp4_movie_in_memory(std::span<const uint8_t> head, uint64_t file_size);

Result<std::optional<TrackTiming>> read_track_timing(const MediaFile& file, uint64_t mdia_start, uint64_t mdia_end);
Result<std::optional<TrackTiming>> read_track_timing_in_memory(MemoryInput& mem, uint64_t mdia_start,
                                                               uint64_t mdia_end);
Result<std::optional<std::vector<Mp4Sample>>> read_track_layout(const MediaFile& file,
                                                                std::span<const Mp4BoxRef> stbl_children,
                                                                std::span<const SampleTiming> timing,
                                                                uint64_t byte_limit);
Result<std::optional<std::vector<Mp4Sample>>> read_track_layout_in_memory(MemoryInput& mem,
                                                                          std::span<const Mp4BoxRef> stbl_children,
                                                                          std::span<const SampleTiming> timing,
                                                                          uint64_t byte_limit);

std::optional<std::vector<std::span<const uint8_t>>> table_entries(std::span<const uint8_t> payload, size_t entry_size);
std::optional<std::vector<SampleTiming>> expand_sample_timing(std::span<const uint8_t> stts,
                                                              std::optional<std::span<const uint8_t>> ctts,
                                                              std::optional<std::span<const uint8_t>> stss);
std::optional<std::vector<uint32_t>> read_sample_sizes(std::span<const uint8_t> stsz, uint64_t expected_count);
std::optional<std::vector<Mp4Sample>> build_samples(std::span<const uint8_t> stsz, std::span<const uint8_t> stsc,
                                                    std::span<const uint8_t> chunk_offsets, size_t offset_size,
                                                    std::span<const SampleTiming> timing, uint64_t byte_limit);

Result<std::optional<std::vector<uint8_t>>> read_track_stsd_in_memory(MemoryInput& mem, uint64_t mdia_start,
                                                                      uint64_t mdia_end);
// Adds the track's sample bytes into totals[second]; false when the track cannot be
// counted. More than kMaxBytesPerSecondEntries seconds fails with InvalidData.
Result<bool> add_bytes_per_second(MemoryInput& mem, uint64_t mdia_start, uint64_t mdia_end,
                                  std::vector<uint64_t>& totals);
// The same with the track's timing already read, so that a caller who needs the timing
// too expands the tables once.
Result<bool> add_bytes_per_second(MemoryInput& mem, uint64_t mdia_start, uint64_t mdia_end, const TrackTiming& timing,
                                  std::vector<uint64_t>& totals);
// The presentation times of the sync samples in whole milliseconds: composition time
// plus the track's presentation offset, 0 for a key frame before the movie's start.
std::vector<uint64_t> key_frame_times_ms(std::span<const SampleTiming> timing, uint32_t timescale,
                                         int64_t presentation_offset = 0);
std::vector<uint64_t> running_totals(std::optional<uint64_t> first, std::span<const uint64_t> totals);
Result<bool> read_quarter_turn(const MediaFile& file, uint64_t trak_start, uint64_t trak_end);
Result<bool> read_quarter_turn_in_memory(MemoryInput& mem, uint64_t trak_start, uint64_t trak_end);

// Time of a media timescale value in whole milliseconds (128-bit product, truncating).
uint64_t media_time_to_ms(uint64_t t, uint32_t timescale);

// Where a track's edit list puts it on the movie's timeline: the initial empty edits
// (movie timescale units) and the first edit's media time (media timescale units).
// Later edits are not followed: cutting keeps one window of one edit.
struct EditStart {
  uint64_t empty = 0;
  int64_t media_time = 0;
  friend bool operator==(const EditStart&, const EditStart&) = default;
};
// None when the trak has no edit list with at least one edit.
Result<std::optional<EditStart>> read_edit_start(const MediaFile& file, uint64_t trak_start, uint64_t trak_end);
Result<std::optional<EditStart>> read_edit_start_in_memory(MemoryInput& mem, uint64_t trak_start, uint64_t trak_end);
std::optional<EditStart> parse_edit_list(std::span<const uint8_t> elst_payload);
// The empty edits less the media time, in media timescale units. A track without an
// edit list starts where its first sample is composed, so that a B-frame delay counts
// as the track's own lead-in and not as a gap at the start of the movie.
int64_t presentation_offset(const std::optional<EditStart>& edit, uint32_t movie_timescale, uint32_t media_timescale,
                            std::span<const SampleTiming> timing);
// Decode time plus composition offset plus the track's offset, saturating.
int64_t presentation_time(uint64_t decode_time, int64_t composition_offset, int64_t offset);
inline int64_t presentation_time(const Mp4Track& track, const Mp4Sample& s) {
  return presentation_time(s.decode_time, s.composition_offset, track.presentation_offset);
}

}  // namespace qarvo::media
