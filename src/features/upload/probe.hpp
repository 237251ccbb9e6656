#pragma once
// What an upload learns of the file it sends before sending it: that it is an MP4 with
// a video track, its shown size and length, its length in bytes, and the byte patches
// that strip its metadata while it is read. The sample data is never read here.

#include "src/core/app_error.hpp"
#include "src/core/command.hpp"
#include "src/media/media_reasons.hpp"
#include "src/media/video/mp4_strip.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace qarvo::app::upload {

using media::reason::kNotMedia;
using media::reason::kVideoUnstrippable;
using media::reason::kVideoUntrimmable;

struct UploadVideoProbe {
  std::optional<std::uint64_t> duration_ms;
  std::uint32_t width = 0;  // as shown (a quarter turn swaps the stored sides)
  std::uint32_t height = 0;
  std::shared_ptr<const media::StripPlan> patches;
  std::uint64_t size = 0;  // the file's length when probed: exactly the bytes every send yields
};

// Blocking. Media errors: "not_media", "video_unstrippable", or an I/O error's text.
CommandResult<UploadVideoProbe> probe_upload_video(const std::filesystem::path& path);
// The same with the header times of the strip plan set to `mp4_now` (seconds since 1904).
CommandResult<UploadVideoProbe> probe_upload_video(const std::filesystem::path& path, std::uint64_t mp4_now);

}  // namespace qarvo::app::upload
