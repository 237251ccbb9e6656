#pragma once
// What every reader of a backup archive shares: the manifest and the rules by which it
// is accepted, the profile's media folder, and the database file name rule.

#include "src/features/backup/sqlite.hpp"
#include "src/features/backup/zip_reader.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qarvo::app::backup {

inline constexpr std::int64_t kManifestVersion = 2;
inline constexpr std::string_view kAppName = "qarvo";
// The manifest and the favorites are read whole; larger ones are no archive of ours.
inline constexpr std::uint64_t kSmallEntryCap = 16'777'216;

// The manifest as readers take it.
struct BackupManifest {
  std::vector<std::string> categories;
  std::map<std::string, std::uint64_t> row_counts;
  std::int64_t exported_at = 0;
  std::int64_t owner_user_id = 0;
  bool from_other_app = false;
};

// The manifest's text as the export writes it.
std::string write_manifest(const std::vector<std::string>& categories,
                           const std::map<std::string, std::uint64_t>& row_counts, std::int64_t exported_at,
                           std::int64_t owner_user_id);

// The manifest's rules applied to its text; none when the archive is not usable
// ("invalid_format"): not JSON, no integer 2 as version, no 64-bit integer owner.
std::optional<BackupManifest> parse_manifest(std::string_view text);

// The archive's manifest; none for "invalid_format" (no manifest entry, one that cannot
// be opened or is larger than the cap, or one whose content the rules refuse); a read
// error of the entry fails.
BackupResult<std::optional<BackupManifest>> read_backup_manifest(ZipReader& archive);

// The media folder beside a profile database "chat<X>.sqlite3": "media<X>", which must be
// 5 to 80 ASCII letters, digits, "-" or "_". Anything else fails with
// "not a profile database: <file name>".
BackupResult<std::filesystem::path> resolve_profile_media_dir(const std::filesystem::path& db_path);

// The database a command names must be a bare "chat*.sqlite3" file name inside the
// application data folder: no folder part, no "." or "..". The UI that sends it shows
// remote content and can be replaced over the air, so its text is never trusted as a
// path. Gives the database path.
BackupResult<std::filesystem::path> profile_database_path(const std::filesystem::path& app_data,
                                                          std::string_view db_file_name);

}  // namespace qarvo::app::backup
