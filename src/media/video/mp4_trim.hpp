#pragma once
// Cutting an MP4 video at a key frame without re-encoding: the kept window of the
// video, the sound that overlaps it, and an edit list that hides the lead-in.

#include <cstdint>
#include <optional>
#include <vector>

#include "src/media/video/mp4_movie.hpp"
#include "src/media/video/mp4_writer.hpp"

namespace qarvo::media {

struct VideoCut {
  SampleRun samples;
  uint64_t key_time = 0;  // decode time of the key frame
  uint64_t lead = 0;      // ticks between the first frame shown and the chosen start
  uint64_t end = 0;       // decode time plus duration of the last kept sample
  // The kept frames on the movie's timeline (presentation times, track ticks): the
  // first one shown, and where the shown part ends. Sound is cut to these.
  int64_t shown_from = 0;
  int64_t shown_to = 0;
  uint64_t tail = 0;  // ticks at the end of the kept run that fall after the window (TrackCut::tail)
  friend bool operator==(const VideoCut&, const VideoCut&) = default;
};

Result<WriteOutcome> trim_mp4(const MediaFile& input, uint64_t start_ms, uint64_t max_ms, Mp4Sink& out);
std::optional<VideoCut> cut_video_track(const Mp4Track& video, uint64_t start_ms, uint64_t max_ms);
std::vector<TrackCut> cut_audio_tracks(const Mp4Movie& movie, const Mp4Track& video, const VideoCut& cut,
                                       size_t source);

}  // namespace qarvo::media
