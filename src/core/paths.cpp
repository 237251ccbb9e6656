/*
 * Builds an instance's folder paths from its label and the known folders, and takes stock of the
 * media cache on disk. A known folder that cannot be found does not stop instance_paths: the error
 * is kept in app_data and comes back when a path below it is requested. The data root and label
 * therefore remain usable without it.
 */
#include "src/core/paths.hpp"

#include "platform/known_folders.hpp"
#include "platform/private_files.hpp"

#include <system_error>

namespace qarvo::app {
inline namespace core {

namespace fs = std::filesystem;

codec::Result<fs::path> application_data_dir(const platform::EnvLookup& env, std::string_view identifier) {
  auto base = platform::known_folder(platform::KnownFolder::local_app_data, env);
  if (!base) return codec::fail(base.error());
  return *base / std::string(identifier);
}

fs::path staged_media_dir(const fs::path& app_data, std::string_view label) {
  return app_data / "staged-media" / std::string(label);
}

fs::path media_cache_dir(const fs::path& app_data, std::string_view label) {
  return app_data / "media-cache" / std::string(label);
}

codec::Result<fs::path> local_backups_dir(const platform::EnvLookup& env) {
  auto downloads = platform::known_folder(platform::KnownFolder::downloads, env);
  if (!downloads) return codec::fail(downloads.error());
  return *downloads / "Qarvo";
}

codec::Result<fs::path> InstancePaths::staged_media() const {
  if (!app_data) return codec::fail(app_data.error());
  return staged_media_dir(*app_data, label);
}

codec::Result<fs::path> InstancePaths::media_cache() const {
  if (!app_data) return codec::fail(app_data.error());
  return media_cache_dir(*app_data, label);
}

InstancePaths instance_paths(const RuntimeContext& context, const platform::EnvLookup& env,
                             std::string_view identifier) {
  return InstancePaths{context.data_root, context.label, application_data_dir(env, identifier)};
}

// An error on an entry fails the whole scan instead of returning a partial total. Nothing is
// evicted here, even when in_use exceeds the limit.
codec::Result<MediaDiskCache> scan_media_cache(const fs::path& folder) {
  MediaDiskCache cache;
  cache.folder = folder;
  if (auto why = platform::create_private_dirs_text(folder); !why.empty()) return codec::fail(why);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return codec::fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return codec::fail(ec.message());
    const auto& entry = *it;
    // Links are ruled out first, because is_regular_file follows them and would count the target's
    // size.
    auto link = entry.is_symlink(ec);
    if (ec) return codec::fail(ec.message());
    if (link) continue;
    auto regular = entry.is_regular_file(ec);
    if (ec) return codec::fail(ec.message());
    if (!regular) continue;
    auto size = entry.file_size(ec);
    if (ec) return codec::fail(ec.message());
    cache.files[entry.path().filename().string()] = size;
    cache.in_use += size;
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop; this check
  // keeps that from passing as a complete listing.
  if (ec) return codec::fail(ec.message());
  return cache;
}

}  // namespace core
}  // namespace qarvo::app
