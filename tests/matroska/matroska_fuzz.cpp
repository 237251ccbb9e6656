// libFuzzer target: arbitrary bytes through the EBML reader, in memory form (headers,
// track entries, the trim probe) and in file form (a memory file: headers, the frame
// scan, a decode window over the frames found, and single block headers).
#include <cstdint>
#include <cstdlib>

#include "src/media/video/codec_string.hpp"
#include "src/media/video/decode_window.hpp"
#include "src/media/video/mkv_reader.hpp"
#include "src/media/video/video_probe.hpp"
#include "tests/support/memory_file.hpp"

using namespace qarvo::media;
using qarvo::testing::memory_file;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);

  // Memory form.
  (void)probe_video_for_trim(bytes);
  auto mem = read_matroska_headers(bytes);
  if (auto t = find_matroska_video_track(bytes)) (void)matroska_codec_string(*t);
  (void)read_matroska_track_entry(bytes);
  for (uint64_t pos = 0; pos < size && pos < 64; ++pos) {
    auto h = read_ebml_element_header(bytes, pos, size);
    if (h.known()) (void)read_matroska_element(bytes, h);
  }

  // File form, which must agree with the memory form on the headers.
  MediaFile file = memory_file(data, size);
  auto seg = read_matroska_headers(file, size);
  if (mem.ok() != seg.ok() || (mem.ok() && mem->has_value() != seg->has_value())) std::abort();
  if (mem.ok() && *mem && (*mem)->video != (*seg)->video) std::abort();
  if (seg.ok() && *seg && (*seg)->video) {
    auto frames = scan_matroska_frames(file, **seg);
    if (frames.ok() && *frames) {
      for (const auto& f : **frames)
        if (f.position > size || f.size > size - std::min<uint64_t>(f.position, size)) std::abort();
      uint64_t start = size > 0 ? data[0] * 40ull : 0;
      auto plan = matroska_decode_window(**seg, **frames, start, 1000);
      if (plan.ok() && *plan) (void)pack_window_samples(file, **plan, 0, 4096);
    }
  }
  if (size > 2) (void)read_matroska_block_header(file, 1, size, data[0] & 0x7F, data[1] * 1000ull, -1, std::nullopt);
  return 0;
}
