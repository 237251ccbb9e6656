#pragma once
// Applying an edit before an upload: the video to send is written into a new staged
// file, a key-frame cut of the source or an MP4 packaged from the frames the page
// re-encoded. Every staged file the preparation makes or consumes is removed by a
// guard, so a failure leaves none of them behind.

#include "src/core/command.hpp"
#include "src/features/upload/edit.hpp"
#include "src/features/upload/staged.hpp"

#include <filesystem>
#include <memory>

namespace qarvo::app::upload {

struct PreparedVideo {
  std::filesystem::path path;
  // Removes the prepared file; the caller keeps it until the upload has ended.
  std::unique_ptr<StagedMediaGuard> guard;
};

// Blocking.
CommandResult<PreparedVideo> prepare_upload_video(const StagedDir& staged, const EditRecord& edit,
                                                  const std::filesystem::path& input);

}  // namespace qarvo::app::upload
