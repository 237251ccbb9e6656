#pragma once
// Packaging frames that the web view encoded (H.264, optionally AAC) into an MP4,
// with their own sound or the source file's sound cut to the edit's window.

#include <optional>

#include "src/media/video/mp4_movie.hpp"
#include "src/media/video/mp4_writer.hpp"
#include "src/media/video/video_edit.hpp"

namespace qarvo::media {

Result<WriteOutcome> mux_reencoded_mp4(const MediaFile& reencoded_file, const Reencoded& edit, Mp4Sink& out);
Result<WriteOutcome> mux_reencoded_with_source_audio(const MediaFile& source, const MediaFile& reencoded_file,
                                                     uint64_t start_ms, uint64_t max_ms, const Reencoded& edit,
                                                     Mp4Sink& out);
std::optional<Mp4Track> build_reencoded_video_track(const Reencoded& edit);
std::optional<Mp4Track> build_reencoded_audio_track(const ReencodedAudio& audio, uint64_t base_offset);

}  // namespace qarvo::media
