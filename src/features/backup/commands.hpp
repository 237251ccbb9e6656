#pragma once
// The backup commands of the UI: export, inspect and import of archive files, the list
// of local archives and the own-profile fallback source. Each runs its file, archive and
// database work on the runtime's blocking pool; exports and imports report progress to
// every web view.

#include "codec/result.hpp"
#include "platform/environment.hpp"
#include "src/core/command.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qarvo::app::backup {

// Where the commands find things, asked again on every call.
struct BackupFolders {
  // The application data folder, where the UI keeps its profile databases.
  std::function<codec::Result<std::filesystem::path>()> app_data;
  // The program's own folder in the Downloads folder.
  std::function<codec::Result<std::filesystem::path>()> local_backups;
};
BackupFolders backup_folders(platform::EnvLookup env, std::string identifier);

struct ExportBackupArgs {
  std::string db_file_name;
  std::int64_t owner_user_id = 0;
  std::string dest_path;
  std::vector<std::string> categories;
  std::optional<Json> remote_entries;
};
struct ImportBackupArgs {
  std::string db_file_name;
  std::int64_t owner_user_id = 0;
  std::string src_path;
  std::vector<std::string> categories;
};
struct InspectBackupArgs {
  std::string src_path;
};
struct FallbackSourceArgs {
  std::string db_file_name;
  std::int64_t owner_user_id = 0;
};
struct NoArgs {};
// The two file copies of the mobile build; here they only refuse.
struct CopyFromUriArgs {
  Json src_uri;
  std::string dest_path;
};
struct CopyToUriArgs {
  std::string src_path;
  Json dest_uri;
};

CommandTable commands(BackupFolders folders);

}  // namespace qarvo::app::backup

template <>
struct qarvo::codec::Record<qarvo::app::backup::ExportBackupArgs> {
  using A = qarvo::app::backup::ExportBackupArgs;
  static constexpr std::string_view name = "ExportBackupArgs";
  static constexpr auto fields = std::tuple{field("dbFileName", &A::db_file_name, Presence::required),
                                            field("ownerUserId", &A::owner_user_id, Presence::required),
                                            field("destPath", &A::dest_path, Presence::required),
                                            field("categories", &A::categories, Presence::required),
                                            field("remoteEntries", &A::remote_entries, Presence::optional)};
};
template <>
struct qarvo::codec::Record<qarvo::app::backup::ImportBackupArgs> {
  using A = qarvo::app::backup::ImportBackupArgs;
  static constexpr std::string_view name = "ImportBackupArgs";
  static constexpr auto fields = std::tuple{field("dbFileName", &A::db_file_name, Presence::required),
                                            field("ownerUserId", &A::owner_user_id, Presence::required),
                                            field("srcPath", &A::src_path, Presence::required),
                                            field("categories", &A::categories, Presence::required)};
};
template <>
struct qarvo::codec::Record<qarvo::app::backup::InspectBackupArgs> {
  using A = qarvo::app::backup::InspectBackupArgs;
  static constexpr std::string_view name = "InspectBackupArgs";
  static constexpr auto fields = std::tuple{field("srcPath", &A::src_path, Presence::required)};
};
template <>
struct qarvo::codec::Record<qarvo::app::backup::FallbackSourceArgs> {
  using A = qarvo::app::backup::FallbackSourceArgs;
  static constexpr std::string_view name = "FallbackSourceArgs";
  static constexpr auto fields = std::tuple{field("dbFileName", &A::db_file_name, Presence::required),
                                            field("ownerUserId", &A::owner_user_id, Presence::required)};
};
template <>
struct qarvo::codec::Record<qarvo::app::backup::CopyFromUriArgs> {
  using A = qarvo::app::backup::CopyFromUriArgs;
  static constexpr std::string_view name = "CopyFromUriArgs";
  static constexpr auto fields = std::tuple{field("srcUri", &A::src_uri, Presence::required),
                                            field("destPath", &A::dest_path, Presence::required)};
};
template <>
struct qarvo::codec::Record<qarvo::app::backup::CopyToUriArgs> {
  using A = qarvo::app::backup::CopyToUriArgs;
  static constexpr std::string_view name = "CopyToUriArgs";
  static constexpr auto fields = std::tuple{field("srcPath", &A::src_path, Presence::required),
                                            field("destUri", &A::dest_uri, Presence::required)};
};
