/*
 * Declares what the media file commands need, take and return, along with the codec records that
 * describe their arguments. The commands reach downloads, the app data directory and the size cap
 * only through the dependency struct, so a caller can substitute each. The records mark every
 * argument as required.
 */
#pragma once
// The media folder commands (download, read, delete, sweep) and `media_failure`, the
// UI's question why a proxied medium did not load.

#include "codec/schema.hpp"
#include "src/core/command.hpp"
#include "src/features/media_proxy/proxy.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qarvo::app::media_proxy {

// 1 GiB. A download of exactly this size still passes.
inline constexpr std::uint64_t kDownloadCap = 1'073'741'824;
// An unlisted file written within the last five minutes survives a sweep, so a keep list drawn up
// just before a download finished does not cost the new file.
inline constexpr auto kUnlistedFileAge = std::chrono::seconds(300);
// Counted from the last write, so a slow download that still receives data keeps its part.
inline constexpr auto kPartFileAge = std::chrono::seconds(3600);

// Copied into every command handler and blocking job, so members should stay cheap to copy.
struct MediaCommandDeps {
  std::shared_ptr<MediaProxy> proxy;
  // If empty, downloads fail with NotInitialized.
  DownloadSource downloads;
  std::function<codec::Result<std::filesystem::path>()> app_data;
  // Compared with the bytes received, not with an announced length.
  std::uint64_t download_cap = kDownloadCap;
};

struct MediaFailureArgs {
  std::string src;
};
struct MediaFileArgs {
  std::string dir;
  std::string name;
};
struct MediaDownloadArgs {
  std::string dir;
  std::string name;
  std::string url;
};
// Names that are not valid media file names are skipped without an error.
struct MediaDeleteArgs {
  std::string dir;
  std::vector<std::string> names;
};
struct MediaSweepArgs {
  std::string dir;
  // An empty list protects nothing: every media file past the age limit goes.
  std::vector<std::string> keep;
};

rt::Task<CommandResult<OrderedJson>> media_file_download(MediaCommandDeps deps, MediaDownloadArgs args);
// This and the next two functions do blocking file work on the calling thread.
CommandResult<shell::Bytes> media_file_read(const MediaCommandDeps& deps, const MediaFileArgs& args);
CommandResult<Json> media_file_delete(const MediaCommandDeps& deps, const MediaDeleteArgs& args);
CommandResult<OrderedJson> media_file_sweep(const MediaCommandDeps& deps, const MediaSweepArgs& args);
// The sweep of one folder at `now`: unlisted media files at least `min_age` old and
// ".part" files at least an hour old go.
CommandResult<OrderedJson> sweep_media_folder(const std::filesystem::path& folder, const std::vector<std::string>& keep,
                                              std::chrono::seconds min_age, std::chrono::system_clock::time_point now);

CommandTable commands(MediaCommandDeps deps);

}  // namespace qarvo::app::media_proxy

// The quoted field names are the keys callers send; they are independent of the member names, so
// renaming a member leaves the command's interface unchanged.
template <>
struct qarvo::codec::Record<qarvo::app::media_proxy::MediaFailureArgs> {
  using A = qarvo::app::media_proxy::MediaFailureArgs;
  static constexpr std::string_view name = "MediaFailureArgs";
  static constexpr auto fields = std::tuple{field("src", &A::src, Presence::required)};
};
template <>
struct qarvo::codec::Record<qarvo::app::media_proxy::MediaFileArgs> {
  using A = qarvo::app::media_proxy::MediaFileArgs;
  static constexpr std::string_view name = "MediaFileArgs";
  static constexpr auto fields =
      std::tuple{field("dir", &A::dir, Presence::required), field("name", &A::name, Presence::required)};
};
template <>
struct qarvo::codec::Record<qarvo::app::media_proxy::MediaDownloadArgs> {
  using A = qarvo::app::media_proxy::MediaDownloadArgs;
  static constexpr std::string_view name = "MediaDownloadArgs";
  static constexpr auto fields =
      std::tuple{field("dir", &A::dir, Presence::required), field("name", &A::name, Presence::required),
                 field("url", &A::url, Presence::required)};
};
template <>
struct qarvo::codec::Record<qarvo::app::media_proxy::MediaDeleteArgs> {
  using A = qarvo::app::media_proxy::MediaDeleteArgs;
  static constexpr std::string_view name = "MediaDeleteArgs";
  static constexpr auto fields =
      std::tuple{field("dir", &A::dir, Presence::required), field("names", &A::names, Presence::required)};
};
template <>
struct qarvo::codec::Record<qarvo::app::media_proxy::MediaSweepArgs> {
  using A = qarvo::app::media_proxy::MediaSweepArgs;
  static constexpr std::string_view name = "MediaSweepArgs";
  static constexpr auto fields =
      std::tuple{field("dir", &A::dir, Presence::required), field("keep", &A::keep, Presence::required)};
};
