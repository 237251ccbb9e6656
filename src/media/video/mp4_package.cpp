/*
 * Turns lists of encoded chunks into track models and passes them to write_mp4_file along with the
 * files that hold the bytes. The builders place the chunks back to back in the encoded file,
 * pictures first and sound after them. The sound comes either from that file or from a cut of the
 * source. Cuts point at tracks without owning them, so the tracks must stay in place until the
 * write returns.
 */
#include "src/media/video/mp4_package.hpp"

#include <algorithm>

#include "src/media/video/detail/bytes.hpp"
#include "src/media/video/mp4_trim.hpp"

namespace qarvo::media {
using namespace detail;

std::optional<Mp4Track> build_reencoded_video_track(const Reencoded& edit) {
  const auto& chunks = edit.chunks;
  if (chunks.empty() || !chunks[0].key) return std::nullopt;
  // Microseconds become ticks of 1/90000 s, truncated: 33333 us gives 2999. The 128-bit product
  // keeps a large timestamp from overflowing.
  std::vector<int64_t> pts(chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i)
    pts[i] = static_cast<int64_t>(static_cast<i128>(chunks[i].timestamp_us) * 90000 / 1000000);
  // Chunks are in decode order, so with B-frames their times do not ascend. The sorted times serve
  // as decode times and the composition offset leads back to the real one: times 0, 9000, 3000,
  // 6000 decode at 0, 3000, 6000, 9000 with offsets 0, 6000, -3000, -3000.
  std::vector<int64_t> sorted = pts;
  std::sort(sorted.begin(), sorted.end());
  const int64_t base = sorted[0];
  Mp4Track t;
  t.samples.reserve(chunks.size());
  uint64_t offset = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    uint64_t duration;
    if (i + 1 < chunks.size()) {
      i128 d = static_cast<i128>(sorted[i + 1]) - sorted[i];
      if (d > 0xFFFFFFFF) return std::nullopt;
      duration = static_cast<uint64_t>(d);
    } else {
      // The last sample has no successor and repeats the duration before it; a lone frame gets
      // 3000 ticks, 1/30 s.
      duration = i > 0 ? t.samples[i - 1].duration : 3000;
    }
    Mp4Sample s;
    s.offset = offset;
    s.decode_time = static_cast<uint64_t>(static_cast<i128>(sorted[i]) - base);
    s.composition_offset = pts[i] - sorted[i];
    s.duration = static_cast<uint32_t>(duration);
    s.sync = chunks[i].key;
    s.size = chunks[i].size;
    t.samples.push_back(s);
    offset += chunks[i].size;
  }
  t.tkhd = build_tkhd(edit.width, edit.height);
  t.mdhd = build_mdhd(90000);
  t.hdlr = build_hdlr(fourcc("vide"), "VideoHandler");
  const uint8_t vmhd[8] = {};
  t.minf_extras = {write_full_box(fourcc("vmhd"), 0, 1, vmhd), build_dinf()};
  t.stsd = build_avc1_stsd(edit.width, edit.height, edit.avcc);
  t.handler = fourcc("vide");
  t.timescale = 90000;
  return t;
}

std::optional<Mp4Track> build_reencoded_audio_track(const ReencodedAudio& audio, uint64_t base) {
  if (audio.chunks.empty() || audio.sample_rate == 0 || audio.config.empty()) return std::nullopt;
  Mp4Track t;
  t.samples.reserve(audio.chunks.size());
  uint64_t offset = base;
  for (size_t i = 0; i < audio.chunks.size(); ++i) {
    // An AAC frame holds 1024 samples and the timescale is the sample rate, so the chunk at index
    // 3 starts at 3072.
    t.samples.push_back(Mp4Sample{offset, 1024 * uint64_t{i}, 0, 1024, true, audio.chunks[i].size});
    offset += audio.chunks[i].size;
  }
  t.tkhd = build_audio_tkhd();
  t.mdhd = build_mdhd(audio.sample_rate);
  t.hdlr = build_hdlr(fourcc("soun"), "SoundHandler");
  const uint8_t smhd[4] = {};
  t.minf_extras = {write_full_box(fourcc("smhd"), 0, 0, smhd), build_dinf()};
  t.stsd = build_mp4a_stsd(audio.channels, audio.sample_rate, audio.config);
  t.handler = fourcc("soun");
  t.timescale = audio.sample_rate;
  return t;
}

Result<WriteOutcome> mux_reencoded_mp4(const MediaFile& file, const Reencoded& edit, Mp4Sink& out) {
  auto video = build_reencoded_video_track(edit);
  if (!video) return WriteOutcome::NotWritten;
  Mp4Movie movie;
  movie.ftyp.assign(std::begin(kDefaultFtyp), std::end(kDefaultFtyp));
  movie.mvhd = build_mvhd(1000);
  movie.timescale = 1000;
  movie.tracks.push_back(std::move(*video));
  if (edit.audio) {
    uint64_t video_bytes = 0;
    // Video chunks of 500 and 300 bytes put the first sound chunk at offset 800.
    for (const auto& c : edit.chunks) video_bytes += c.size;
    auto sound = build_reencoded_audio_track(*edit.audio, video_bytes);
    if (!sound) return WriteOutcome::NotWritten;
    movie.tracks.push_back(std::move(*sound));
  }
  std::vector<TrackCut> cuts;
  // Pointers are taken only once movie.tracks is complete, since a later push_back could move the
  // tracks.
  for (const auto& t : movie.tracks) cuts.push_back(TrackCut{&t, SampleRun{0, t.samples.size()}, 0, 0});
  const MediaFile* inputs[1] = {&file};
  return write_mp4_file(inputs, movie, cuts, true, out);
}

Result<WriteOutcome> mux_reencoded_with_source_audio(const MediaFile& source, const MediaFile& file, uint64_t start_ms,
                                                     uint64_t max_ms, const Reencoded& edit, Mp4Sink& out) {
  auto movie = read_mp4_movie(source);
  if (!movie) return movie.error();
  if (!*movie) return WriteOutcome::NotWritten;
  const Mp4Track* src_video = nullptr;
  for (const auto& t : (*movie)->tracks)
    if (t.handler == fourcc("vide")) {
      src_video = &t;
      break;
    }
  if (!src_video) return WriteOutcome::NotWritten;
  auto cut = cut_video_track(*src_video, start_ms, max_ms);
  if (!cut) return WriteOutcome::NotWritten;
  auto video = build_reencoded_video_track(edit);
  if (!video) return WriteOutcome::NotWritten;
  // Source 1 is the encoded file, so it must stay second in inputs below.
  std::vector<TrackCut> cuts{TrackCut{&*video, SampleRun{0, video->samples.size()}, 1, 0}};
  for (auto& a : cut_audio_tracks(**movie, *src_video, *cut, 0)) cuts.push_back(a);
  const MediaFile* inputs[2] = {&source, &file};
  return write_mp4_file(inputs, **movie, cuts, true, out);
}

}  // namespace qarvo::media
