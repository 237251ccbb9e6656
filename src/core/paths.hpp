#pragma once
// Where one instance keeps its files, worked out once from the launch context: the
// instance folder (store files, the web view's profile) and, under the application's
// local data folder, the staged uploads and the media cache. Staged uploads and the
// media cache are per instance, so one instance's start never deletes another running
// instance's staged files.

#include "codec/result.hpp"
#include "platform/environment.hpp"
#include "src/core/launch_context.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::app {
inline namespace core {

inline constexpr std::uint64_t kMediaCacheLimit = 268'435'456;

// The application's local data folder: the local app data known folder joined with
// the application identifier.
codec::Result<std::filesystem::path> application_data_dir(const platform::EnvLookup& env, std::string_view identifier);
std::filesystem::path staged_media_dir(const std::filesystem::path& app_data, std::string_view label);
std::filesystem::path media_cache_dir(const std::filesystem::path& app_data, std::string_view label);
// The program's own folder in the user's Downloads folder, where backup archives are
// kept and listed: "<Downloads>/Qarvo", shared by every instance. Nothing is created.
codec::Result<std::filesystem::path> local_backups_dir(const platform::EnvLookup& env);

struct InstancePaths {
  // The instance folder: the store files and the web view's profile live here.
  std::filesystem::path data_root;
  std::string label;
  // The application's local data folder, or why it is not known.
  codec::Result<std::filesystem::path> app_data = codec::fail("unknown");

  std::filesystem::path session_file() const { return data_root / "session.msgpack"; }
  codec::Result<std::filesystem::path> staged_media() const;
  codec::Result<std::filesystem::path> media_cache() const;
};

InstancePaths instance_paths(const RuntimeContext& context, const platform::EnvLookup& env,
                             std::string_view identifier);

// The media disk cache as found on disk: every plain file with its size.
struct MediaDiskCache {
  std::filesystem::path folder;
  std::map<std::string, std::uint64_t> files;
  std::uint64_t limit = kMediaCacheLimit;
  std::uint64_t in_use = 0;
};
// Creates the folder, then lists it; folders and symbolic links are passed over.
codec::Result<MediaDiskCache> scan_media_cache(const std::filesystem::path& folder);

}  // namespace core
}  // namespace qarvo::app

namespace qarvo::app {
inline namespace core {

// The media disk cache found at start-up, held for the media proxy.
class MediaCacheCell {
 public:
  void set(MediaDiskCache cache) {
    std::lock_guard lock(mu_);
    cache_ = std::move(cache);
  }
  std::optional<MediaDiskCache> get() const {
    std::lock_guard lock(mu_);
    return cache_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<MediaDiskCache> cache_;
};

}  // namespace core
}  // namespace qarvo::app
