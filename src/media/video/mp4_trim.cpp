#include "src/media/video/mp4_trim.hpp"

#include <algorithm>

#include "src/media/video/detail/bytes.hpp"

namespace qarvo::media {
using namespace detail;

namespace {

// Whether a presentation time in ticks lies at or before s milliseconds.
bool shown_by(int64_t p, uint64_t s, uint64_t ts) { return p < 0 || mul_div(static_cast<uint64_t>(p), 1000, ts) <= s; }

// Floor of a / b for b > 0.
i128 floor_div(i128 a, i128 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The nearest key frame at or before `key` that every later sample is shown after, else
// the nearest after it. A key frame of an open GOP (an I picture that is not an IDR) is
// followed in decode order by leading pictures, shown before it, that are predicted
// from the GOP before: a cut starting there cannot decode them.
std::optional<size_t> clean_key(const Mp4Track& video, size_t key) {
  const auto& samples = video.samples;
  int64_t later = INT64_MAX;  // the earliest presentation time after sample i
  std::optional<size_t> after;
  for (size_t i = samples.size(); i-- > 0;) {
    const int64_t shown = presentation_time(video, samples[i]);
    if (samples[i].sync && shown < later) {
      if (i <= key) return i;
      after = i;
    }
    later = std::min(later, shown);
  }
  return after;
}

}  // namespace

// Times are taken on the movie's timeline (presentation times, the track's edit list
// applied), which is where the user chose the start and where sound and pictures meet.
std::optional<VideoCut> cut_video_track(const Mp4Track& video, uint64_t s, uint64_t x) {
  const auto& samples = video.samples;
  if (samples.empty()) return std::nullopt;
  const uint64_t ts = video.timescale;
  auto shown = [&](size_t i) { return presentation_time(video, samples[i]); };
  std::optional<size_t> key;
  for (size_t i = samples.size(); i-- > 0;) {
    if (samples[i].sync && shown_by(shown(i), s, ts)) {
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
  if (auto clean = clean_key(video, *key)) key = clean;
  const uint64_t key_time = samples[*key].decode_time;
  const int64_t key_shown = shown(*key);
  uint64_t lead = 0;
  if (key_shown < 0 || mul_div(static_cast<uint64_t>(key_shown), 1000, ts) != s) {
    const i128 start_ticks = mul_div(s, ts, 1000);
    lead = start_ticks > key_shown ? static_cast<uint64_t>(std::min<i128>(start_ticks - key_shown, INT64_MAX)) : 0;
  }
  // The window holds the frames shown from the key frame on that end within lead plus
  // the maximum length. With B-frames, decode order is not the order they are shown in:
  // the kept run reaches to the last of them in decode order, and so takes in anchor
  // frames that are decoded early but shown after the window; the edit list hides them.
  const i128 limit = i128{lead} + mul_div(x, ts, 1000);
  auto reach = [&](size_t i) { return i128{shown(i)} - key_shown + samples[i].duration; };
  if (reach(*key) > limit) return std::nullopt;
  size_t last = *key;
  i128 shown_end = i128{key_shown} + samples[*key].duration;
  for (size_t i = *key + 1; i < samples.size(); ++i) {
    if (shown(i) < key_shown || reach(i) > limit) continue;
    last = i;
    shown_end = std::max(shown_end, reach(i) + key_shown);
  }
  if (shown_end - key_shown <= lead) return std::nullopt;
  const size_t n = last - *key + 1;
  const uint64_t end = samples[last].decode_time + samples[last].duration;
  // Where no key frame is clean, leading pictures kept in the run are shown first; the
  // lead then counts from the first of them.
  int64_t first_shown = key_shown;
  for (size_t i = *key; i <= last; ++i) first_shown = std::min(first_shown, shown(i));
  lead = static_cast<uint64_t>(std::min<i128>(i128{lead} + key_shown - first_shown, INT64_MAX));
  // What the writer's edit list must leave out at the end so that exactly the window is
  // shown: the kept samples' span less the lead and the window.
  u128 span = 0;
  for (size_t i = *key; i <= last; ++i) span += samples[i].duration;
  const i128 shown_for = shown_end - first_shown;  // lead plus the window
  const uint64_t tail = span > u128(shown_for) ? static_cast<uint64_t>(span - u128(shown_for)) : 0;
  return VideoCut{SampleRun{*key, n}, key_time, lead, end, first_shown, clamp_i64(shown_end), tail};
}

std::vector<TrackCut> cut_audio_tracks(const Mp4Movie& movie, const Mp4Track& video, const VideoCut& cut,
                                       size_t source) {
  std::vector<TrackCut> out;
  const i128 vts = video.timescale;
  for (const auto& track : movie.tracks) {
    if (track.handler != fourcc("soun") || track.samples.empty()) continue;
    const i128 ats = track.timescale;
    const auto& s = track.samples;
    // The sound's own edit list matters as much as the video's: AAC starts with a
    // priming frame that its edit list hides.
    auto shown = [&](size_t i) { return i128{presentation_time(track, s[i])}; };
    size_t first = 0;
    while (first < s.size() && shown(first) * vts < i128{cut.shown_from} * ats) ++first;
    if (first == s.size()) continue;
    size_t n = 0;
    while (first + n < s.size() && (shown(first + n) + s[first + n].duration) * vts <= i128{cut.shown_to} * ats) ++n;
    if (n == 0) continue;
    const i128 start = floor_div((i128{cut.shown_from} + cut.lead) * ats, vts);
    const uint64_t lead =
        start > shown(first) ? static_cast<uint64_t>(std::min<i128>(start - shown(first), INT64_MAX)) : 0;
    out.push_back(TrackCut{&track, SampleRun{first, n}, source, lead});
  }
  return out;
}

namespace {

// An open GOP's I picture is no place to start decoding: the pictures shown before it
// but decoded after it need the GOP before. Left a sync sample in the written file, a
// player that starts at the last sync sample before the edit list's start skips the
// GOP those pictures need; the cut's own first sample stays one.
void clear_open_sync_samples(Mp4Track& video, const SampleRun& run) {
  int64_t later = INT64_MAX;  // the earliest presentation time after sample i in the run
  for (size_t i = run.first + run.count; i-- > run.first;) {
    Mp4Sample& s = video.samples[i];
    const int64_t shown = presentation_time(video, s);
    if (s.sync && shown >= later && i != run.first) s.sync = false;
    later = std::min(later, shown);
  }
}

}  // namespace

Result<WriteOutcome> trim_mp4(const MediaFile& input, uint64_t start_ms, uint64_t max_ms, Mp4Sink& out) {
  auto movie = read_mp4_movie(input);
  if (!movie) return movie.error();
  if (!*movie) return WriteOutcome::NotWritten;
  Mp4Track* video = nullptr;
  for (auto& t : (*movie)->tracks)
    if (t.handler == fourcc("vide")) {
      video = &t;
      break;
    }
  if (!video) return WriteOutcome::NotWritten;
  auto cut = cut_video_track(*video, start_ms, max_ms);
  if (!cut) return WriteOutcome::NotWritten;
  clear_open_sync_samples(*video, cut->samples);
  std::vector<TrackCut> cuts{TrackCut{video, cut->samples, 0, cut->lead, cut->tail}};
  for (auto& a : cut_audio_tracks(**movie, *video, *cut, 0)) cuts.push_back(a);
  const MediaFile* inputs[1] = {&input};
  return write_mp4_file(inputs, **movie, cuts, false, out);
}

}  // namespace qarvo::media
