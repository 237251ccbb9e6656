#pragma once
// The upload pipeline's commands: the staged-media store the page fills, the three
// staged-video uploads (one at a time in the whole process), media sanitising, and the
// three video editing commands. File and media work runs on the runtime's blocking
// pool; the commands' tasks only wait for it.

#include "codec/result.hpp"
#include "platform/environment.hpp"
#include "src/core/command.hpp"
#include "src/features/upload/edit.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::app::upload {

struct UploadFolders {
  // The staged folder of the instance with this label; asked again on every call.
  std::function<codec::Result<std::filesystem::path>(std::string_view label)> staged;
};
// Under the application's local data folder, one staged folder per instance.
UploadFolders upload_folders(platform::EnvLookup env, std::string identifier);

enum class UploadTarget : std::uint8_t { profile, album, chat };

inline constexpr std::uint64_t kDefaultUploadLimit = 125'829'120;

struct UploadArgs {
  UploadTarget target = UploadTarget::profile;
  std::string staged_id;
  std::optional<std::uint64_t> max_body_size;
  std::uint64_t album_id = 0;
  bool announce = false;
  bool looping = false;
  std::optional<std::uint64_t> length_ms;
  std::optional<bool> taken_in_app;
  std::optional<EditRecord> edit;
  std::optional<shell::Channel> progress;
};

// Profile: "/api/v1/media/profile"; album: ".../albums/{id}/items?width=&height=&announce=";
// chat: ".../media/chat?durationMs=&looping=" with the probed duration, else lengthMs, else 0.
std::string album_upload_path(std::uint64_t album_id, bool announce, std::uint32_t width, std::uint32_t height);
std::string chat_upload_path(std::optional<std::uint64_t> length_ms, bool looping,
                             std::optional<std::uint64_t> probed_duration);

CommandTable commands(UploadFolders folders);

}  // namespace qarvo::app::upload
