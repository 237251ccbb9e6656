// libFuzzer target: arbitrary bytes through the box reader, the movie model, trimming,
// the needed ranges and the strip planner, in file form (a memory file) and in memory form.
#include <cstdint>
#include <cstdlib>

#include "src/media/video/decode_window.hpp"
#include "src/media/video/mp4_movie.hpp"
#include "src/media/video/mp4_patched.hpp"
#include "src/media/video/mp4_strip.hpp"
#include "src/media/video/mp4_trim.hpp"
#include "tests/support/memory_file.hpp"

using namespace qarvo::media;
using qarvo::testing::memory_file;

namespace {

void walk_moov_in_memory(std::span<const uint8_t> bytes) {
  MemoryInput m{bytes, 0};
  auto moov = find_mp4_box_in_memory(m, 0, bytes.size(), fourcc("moov"));
  if (!moov.ok() || !*moov) return;
  auto kids = list_mp4_boxes_in_memory(m, (*moov)->payload_start, (*moov)->end);
  if (!kids.ok()) return;
  std::vector<uint64_t> totals;
  for (const auto& trak : *kids) {
    if (trak.fourcc != fourcc("trak")) continue;
    (void)read_quarter_turn_in_memory(m, trak.payload_start, trak.end);
    auto mdia = find_mp4_box_in_memory(m, trak.payload_start, trak.end, fourcc("mdia"));
    if (!mdia.ok() || !*mdia) continue;
    (void)read_track_stsd_in_memory(m, (*mdia)->payload_start, (*mdia)->end);
    (void)add_bytes_per_second(m, (*mdia)->payload_start, (*mdia)->end, totals);
    auto timing = read_track_timing_in_memory(m, (*mdia)->payload_start, (*mdia)->end);
    auto edit = read_edit_start_in_memory(m, trak.payload_start, trak.end);
    if (timing.ok() && *timing && edit.ok()) {
      const int64_t offset = presentation_offset(*edit, 1000, (*timing)->timescale, (*timing)->samples);
      (void)key_frame_times_ms((*timing)->samples, (*timing)->timescale, offset);
    }
  }
  (void)running_totals(0, totals);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  walk_moov_in_memory(bytes);

  MediaFile file = memory_file(data, size);
  auto movie = read_mp4_movie(file);
  // The movie read from the file and from the same bytes in memory must agree.
  auto in_memory = read_mp4_movie_in_memory(bytes, size);
  if (movie.ok() != in_memory.ok()) std::abort();
  if (movie.ok()) {
    if (movie->has_value() != in_memory->has_value()) std::abort();
    if (*movie) {
      if ((*movie)->tracks.size() != (*in_memory)->tracks.size()) std::abort();
      for (size_t i = 0; i < (*movie)->tracks.size(); ++i)
        if ((*movie)->tracks[i].samples.size() != (*in_memory)->tracks[i].samples.size()) std::abort();
    }
  }
  (void)compute_needed_ranges(bytes, size, size > 2 ? data[2] * 40ULL : 0, 1000);
  if (movie.ok() && *movie) {
    uint64_t start = size > 0 ? data[0] * 40ULL : 0, max = size > 1 ? data[1] * 40ULL : 1000;
    // A cut is a run of its track that starts on a sync sample and hides no more than it keeps.
    for (const auto& t : (*movie)->tracks) {
      auto cut = cut_video_track(t, start, max);
      if (!cut) continue;
      const auto& s = t.samples;
      if (cut->samples.count == 0 || cut->samples.first + cut->samples.count > s.size()) std::abort();
      if (!s[cut->samples.first].sync || cut->shown_to <= cut->shown_from) std::abort();
      uint64_t span = 0;
      for (size_t i = 0; i < cut->samples.count; ++i) span += s[cut->samples.first + i].duration;
      if (cut->tail > span) std::abort();
    }
    MemorySink sink;
    (void)trim_mp4(file, start, max, sink);
  }

  // The file planner and the memory planner must take the same decisions.
  const uint64_t now = 3900000000ULL;
  auto from_file = plan_mp4_metadata_strip(file, now);
  MemoryInput m{bytes, 0};
  auto from_memory = plan_mp4_metadata_strip_in_memory(m, now);
  if (from_file.ok() != from_memory.ok()) std::abort();
  if (from_file.ok() && *from_file != *from_memory) std::abort();
  if (from_file.ok() && *from_file) {
    for (const auto& p : **from_file)
      if (p.end <= p.start || (p.replacement && p.replacement->size() != p.end - p.start)) std::abort();
    auto stripped = strip_video_in_memory(std::vector<uint8_t>(bytes.begin(), bytes.end()), now);
    if (!stripped || stripped->size() != size) std::abort();
  }
  return 0;
}
