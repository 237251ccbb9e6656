#include "src/media/video/mp4_trim.hpp"

#include "src/media/video/detail/bytes.hpp"

namespace qarvo::media {
using namespace detail;

std::optional<VideoCut> cut_video_track(const Mp4Track& video, uint64_t s, uint64_t x) {
  const auto& samples = video.samples;
  if (samples.empty()) return std::nullopt;
  const uint64_t ts = video.timescale;
  std::optional<size_t> key;
  for (size_t i = samples.size(); i-- > 0;) {
    if (samples[i].sync && mul_div(samples[i].decode_time, 1000, ts) <= s) {
      key = i;
      break;
    }
  }
  if (!key) {
    for (size_t i = 0; i < samples.size(); ++i)
      if (samples[i].sync) {
        key = i;
        break;
      }
  }
  if (!key) return std::nullopt;
  const uint64_t key_time = samples[*key].decode_time;
  uint64_t lead = 0;
  if (mul_div(key_time, 1000, ts) != s) {
    uint64_t start_ticks = mul_div(s, ts, 1000);
    lead = start_ticks > key_time ? start_ticks - key_time : 0;
  }
  const u128 limit = u128{lead} + mul_div(x, ts, 1000);
  size_t n = 0;
  for (size_t i = *key; i < samples.size(); ++i) {
    u128 reach = u128{samples[i].decode_time - key_time} + samples[i].duration;
    if (reach > limit) break;
    ++n;
  }
  if (n == 0) return std::nullopt;
  const Mp4Sample& last = samples[*key + n - 1];
  uint64_t end = last.decode_time + last.duration;
  if (end - key_time <= lead) return std::nullopt;
  return VideoCut{SampleRun{*key, n}, key_time, lead, end};
}

std::vector<TrackCut> cut_audio_tracks(const Mp4Movie& movie, const Mp4Track& video, const VideoCut& cut,
                                       size_t source) {
  std::vector<TrackCut> out;
  const u128 vts = video.timescale;
  for (const auto& track : movie.tracks) {
    if (track.handler != fourcc("soun") || track.samples.empty()) continue;
    const u128 ats = track.timescale;
    const auto& s = track.samples;
    size_t first = 0;
    while (first < s.size() && u128{s[first].decode_time} * vts < u128{cut.key_time} * ats) ++first;
    if (first == s.size()) continue;
    size_t n = 0;
    while (first + n < s.size() &&
           (u128{s[first + n].decode_time} + s[first + n].duration) * vts <= u128{cut.end} * ats)
      ++n;
    if (n == 0) continue;
    u128 start = (u128{cut.key_time} + cut.lead) * ats / vts;
    uint64_t lead = start > s[first].decode_time ? static_cast<uint64_t>(start - s[first].decode_time) : 0;
    out.push_back(TrackCut{&track, SampleRun{first, n}, source, lead});
  }
  return out;
}

Result<WriteOutcome> trim_mp4(const MediaFile& input, uint64_t start_ms, uint64_t max_ms, Mp4Sink& out) {
  auto movie = read_mp4_movie(input);
  if (!movie) return movie.error();
  if (!*movie) return WriteOutcome::NotWritten;
  const Mp4Track* video = nullptr;
  for (const auto& t : (*movie)->tracks)
    if (t.handler == fourcc("vide")) {
      video = &t;
      break;
    }
  if (!video) return WriteOutcome::NotWritten;
  auto cut = cut_video_track(*video, start_ms, max_ms);
  if (!cut) return WriteOutcome::NotWritten;
  std::vector<TrackCut> cuts{TrackCut{video, cut->samples, 0, cut->lead}};
  for (auto& a : cut_audio_tracks(**movie, *video, *cut, 0)) cuts.push_back(a);
  const MediaFile* inputs[1] = {&input};
  return write_mp4_file(inputs, **movie, cuts, false, out);
}

}  // namespace qarvo::media
