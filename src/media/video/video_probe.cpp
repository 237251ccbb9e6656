/*
 * Reads container headers held in memory and condenses them into the trim screen's values, then
 * prints those as JSON. The leading bytes choose the Matroska or the MP4 path. Both keep two
 * outcomes apart: an error for input that cannot be read, and an empty optional, printed as null,
 * when no usable video track is found. The MP4 path first settles the shown size, then walks the
 * tracks again for timing, key frames, codecs and byte totals.
 */
#include "src/media/video/video_probe.hpp"

#include <cmath>

#include "src/media/video/codec_string.hpp"
#include "src/media/video/detail/bytes.hpp"
#include "src/media/video/mkv_reader.hpp"
#include "src/media/video/mp4_box.hpp"
#include "src/media/video/mp4_movie.hpp"

namespace qarvo::media {
using namespace detail;

namespace {

using R = std::optional<VideoTrimPoints>;

// Ticks are units of scale nanoseconds, so 5000 ticks at a scale of 1000000 give 5000 ms. NaN,
// negative and huge values are dealt with before the cast, because converting an out-of-range
// double to an integer is undefined.
uint64_t duration_ms(double ticks, uint64_t scale) {
  double ms = ticks * static_cast<double>(scale) / 1000000.0;
  if (std::isnan(ms) || ms <= 0) return 0;
  if (ms >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(ms);
}

Result<R> probe_matroska(std::span<const uint8_t> bytes) {
  auto seg = read_matroska_headers(bytes);
  if (!seg) return seg.error();
  // Without a video track there is nothing to trim, which is an empty answer and not an error.
  if (!*seg || !(*seg)->video) return R{};
  const MatroskaVideoTrack& v = *(*seg)->video;
  VideoTrimPoints p;
  // Key frames, byte totals and compatible keep their defaults on this path, so a Matroska video
  // is reported as not compatible.
  p.durationMs = (*seg)->duration ? duration_ms(*(*seg)->duration, (*seg)->timecode_scale) : 0;
  p.width = v.display_width.value_or(v.pixel_width);
  p.height = v.display_height.value_or(v.pixel_height);
  p.container = "matroska";
  return R{std::move(p)};
}

struct TrakBoxes {
  Mp4BoxRef trak;
  Mp4BoxRef mdia;
  FourCc handler;
};

// The trak's mdia and handler; none when either is missing or the hdlr is too short.
Result<std::optional<TrakBoxes>> trak_handler(MemoryInput& mem, const Mp4BoxRef& trak) {
  using T = std::optional<TrakBoxes>;
  auto mdia = find_mp4_box_in_memory(mem, trak.payload_start, trak.end, fourcc("mdia"));
  if (!mdia) return mdia.error();
  if (!*mdia) return T{};
  auto hdlr = find_mp4_box_in_memory(mem, (*mdia)->payload_start, (*mdia)->end, fourcc("hdlr"));
  if (!hdlr) return hdlr.error();
  // The handler type follows 4 bytes of version and flags and 4 more bytes, hence the offset of 8
  // and the minimum payload of 12.
  if (!*hdlr || (*hdlr)->end - (*hdlr)->payload_start < 12) return T{};
  uint64_t at = (*hdlr)->payload_start + 8;
  // The box's declared end may lie past the bytes supplied, so the copy is checked against the
  // buffer as well.
  if (at + 4 > mem.bytes.size()) return unexpected_eof();
  FourCc handler;
  std::memcpy(handler.data(), mem.bytes.data() + at, 4);
  return T{TrakBoxes{trak, **mdia, handler}};
}

// Width and height of a video track's first sample entry, quarter turn applied.
Result<std::optional<std::pair<uint32_t, uint32_t>>> shown_size(MemoryInput& mem, const TrakBoxes& t) {
  using S = std::optional<std::pair<uint32_t, uint32_t>>;
  auto minf = find_mp4_box_in_memory(mem, t.mdia.payload_start, t.mdia.end, fourcc("minf"));
  if (!minf) return minf.error();
  if (!*minf) return S{};
  auto stbl = find_mp4_box_in_memory(mem, (*minf)->payload_start, (*minf)->end, fourcc("stbl"));
  if (!stbl) return stbl.error();
  if (!*stbl) return S{};
  auto stsd = find_mp4_box_in_memory(mem, (*stbl)->payload_start, (*stbl)->end, fourcc("stsd"));
  if (!stsd) return stsd.error();
  // Version, flags and the entry count take 8 bytes; the sample entries after them are laid out as
  // ordinary boxes and can be listed as such.
  if (!*stsd || (*stsd)->end - (*stsd)->payload_start < 8) return S{};
  auto entries = list_mp4_boxes_in_memory(mem, (*stsd)->payload_start + 8, (*stsd)->end);
  if (!entries) return entries.error();
  if (entries->empty()) return S{};
  const Mp4BoxRef& e = entries->front();
  // In a visual sample entry the 16-bit width and height sit at payload offsets 24 and 26, so 28
  // bytes are needed to read both.
  if (e.end - e.payload_start < 28) return S{};
  if (e.payload_start + 28 > mem.bytes.size()) return unexpected_eof();
  uint32_t w = be16(mem.bytes.data() + e.payload_start + 24);
  uint32_t h = be16(mem.bytes.data() + e.payload_start + 26);
  if (w == 0 || h == 0) return S{};
  auto turn = read_quarter_turn_in_memory(mem, t.trak.payload_start, t.trak.end);
  if (!turn) return turn.error();
  // A 1920x1080 track with a quarter turn is reported as 1080x1920, the way it is shown.
  if (*turn) std::swap(w, h);
  return S{std::pair{w, h}};
}

// Walks the moov's tracks twice: the first pass stops at the first video track with a usable size,
// the second needs every audio and video track for the totals and the codec checks.
Result<R> probe_mp4(std::span<const uint8_t> bytes) {
  MemoryInput mem{bytes, 0};
  auto moov = find_mp4_box_in_memory(mem, 0, bytes.size(), fourcc("moov"));
  if (!moov) return moov.error();
  if (!*moov) return R{};
  auto children = list_mp4_boxes_in_memory(mem, (*moov)->payload_start, (*moov)->end);
  if (!children) return children.error();

  VideoTrimPoints p;
  p.container = "mp4";
  // The movie timescale places the tracks' empty edits; without one they are not counted.
  uint32_t movie_timescale = 0;
  {
    auto mvhd = find_mp4_box_in_memory(mem, (*moov)->payload_start, (*moov)->end, fourcc("mvhd"));
    if (!mvhd) return mvhd.error();
    if (*mvhd && (*mvhd)->end > (*mvhd)->payload_start && (*mvhd)->end <= bytes.size()) {
      const uint8_t* h = bytes.data() + (*mvhd)->payload_start;
      // Version 1 stores the creation and modification times in 8 bytes each, putting the
      // timescale at 4 + 16 = 20; version 0 uses 4 bytes each, giving 4 + 8 = 12.
      const uint64_t at = h[0] == 1 ? 20 : 12;
      if ((*mvhd)->end - (*mvhd)->payload_start >= at + 4) movie_timescale = be32(h + at);
    }
  }
  bool sized = false;
  for (const auto& c : *children) {
    if (c.fourcc != fourcc("trak")) continue;
    auto t = trak_handler(mem, c);
    if (!t) return t.error();
    if (!*t || (*t)->handler != fourcc("vide")) continue;
    auto size = shown_size(mem, **t);
    if (!size) return size.error();
    if (!*size) continue;
    p.width = (*size)->first;
    p.height = (*size)->second;
    sized = true;
    break;
  }
  // Returning here spares the sample tables from being read when there is no picture size to
  // report.
  if (!sized) return R{};

  std::vector<uint64_t> totals;
  // The flags start at the value that holds with no tracks seen: a video without sound keeps
  // audio_ok true, while avc and has_samples must be earned by the video track.
  bool complete = true, seen_video = false, avc = false, audio_ok = true, has_samples = false;
  for (const auto& c : *children) {
    if (c.fourcc != fourcc("trak")) continue;
    auto t = trak_handler(mem, c);
    if (!t) return t.error();
    if (!*t) continue;
    const FourCc handler = (*t)->handler;
    const bool video = handler == fourcc("vide"), sound = handler == fourcc("soun");
    if (!video && !sound) continue;
    const uint64_t a = (*t)->mdia.payload_start, b = (*t)->mdia.end;
    // Read once per track: the totals and the video's own fields share it.
    auto timing = read_track_timing_in_memory(mem, a, b);
    if (!timing) return timing.error();
    // A track that cannot be timed makes the byte totals partial, so they are dropped as a whole
    // at the end instead of being reported too low.
    if (!*timing) {
      complete = false;
    } else {
      // Every track is read even once the totals are incomplete, so its errors still count.
      auto counted = add_bytes_per_second(mem, a, b, **timing, totals);
      if (!counted) {
        const IoError& e = counted.error();
        // Beyond the bound on seconds the totals are incomplete, not an error.
        if (e.kind != IoKind::InvalidData || e.message != kSampleTableTooLargeText) return e;
        complete = false;
      } else if (!*counted) {
        complete = false;
      }
    }
    // Duration, key frames and the codec come from the first video track alone; later ones still
    // add to the byte totals.
    if (video && !seen_video) {
      seen_video = true;
      if (!*timing) return R{};
      auto stsd = read_track_stsd_in_memory(mem, a, b);
      if (!stsd) return stsd.error();
      avc = *stsd && is_avc_sample_entry(**stsd);
      u128 sum = 0;
      for (const auto& s : (*timing)->samples) sum += s.duration;
      // Multiplying before dividing keeps the milliseconds, and 128 bits hold the product: 300
      // samples of 3000 ticks at 90000 per second give 900000 * 1000 / 90000 = 10000 ms.
      p.durationMs = static_cast<uint64_t>(sum * 1000 / (*timing)->timescale);
      // Key frames where the user sees them, which is where a cut starting there begins.
      auto edit = read_edit_start_in_memory(mem, (*t)->trak.payload_start, (*t)->trak.end);
      if (!edit) return edit.error();
      const int64_t offset = presentation_offset(*edit, movie_timescale, (*timing)->timescale, (*timing)->samples);
      p.keyframesMs = key_frame_times_ms((*timing)->samples, (*timing)->timescale, offset);
      // A fragmented file keeps its samples in moof boxes: nothing here can cut it.
      has_samples = !(*timing)->samples.empty();
    } else if (sound) {
      auto stsd = read_track_stsd_in_memory(mem, a, b);
      if (!stsd) return stsd.error();
      // One sound track that is not AAC, or has no sample description, is enough to rule out
      // cutting without re-encoding.
      if (!*stsd || !is_aac_sample_entry(**stsd)) audio_ok = false;
    }
  }
  // The totals gathered per second across all tracks become cumulative only here, after the last
  // track has been added.
  if (complete) p.bytesBySecond = running_totals(uint64_t{0}, totals);
  p.compatible = avc && audio_ok && has_samples;
  return R{std::move(p)};
}

// Appends to the caller's string; an empty list becomes [].
void json_list(std::string& s, const std::vector<uint64_t>& v) {
  s += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ',';
    s += std::to_string(v[i]);
  }
  s += ']';
}

}  // namespace

// Fewer than four bytes cannot match the magic and go to the MP4 path.
Result<std::optional<VideoTrimPoints>> probe_video_for_trim(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 4 && bytes[0] == 0x1A && bytes[1] == 0x45 && bytes[2] == 0xDF && bytes[3] == 0xA3)
    return probe_matroska(bytes);
  return probe_mp4(bytes);
}

// The container name is inserted without escaping, which holds for the two plain words the probes
// set.
std::string trim_points_json(const std::optional<VideoTrimPoints>& points) {
  if (!points) return "null";
  const VideoTrimPoints& p = *points;
  std::string s = "{\"durationMs\":" + std::to_string(p.durationMs) + ",\"keyframesMs\":";
  json_list(s, p.keyframesMs);
  s += ",\"width\":" + std::to_string(p.width) + ",\"height\":" + std::to_string(p.height);
  s += ",\"compatible\":";
  s += p.compatible ? "true" : "false";
  s += ",\"container\":\"" + p.container + "\",\"bytesBySecond\":";
  json_list(s, p.bytesBySecond);
  s += '}';
  return s;
}

}  // namespace qarvo::media
