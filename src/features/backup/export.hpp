#pragma once
// Writing a backup archive of one profile database: the chosen categories' rows as JSON
// lines, the media files their rows name, the favorites and the manifest. The database
// is only read; where the own profile's details or photos are missing from it, the UI's
// fallback is staged in temporary tables of the export's own connection.

#include "src/features/backup/progress.hpp"
#include "src/features/backup/sqlite.hpp"

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace qarvo::app::backup {

class UniqueFd;

struct ExportRequest {
  std::filesystem::path db_path;
  std::int64_t owner_user_id = 0;
  std::vector<std::string> categories;
  // Entries the UI passes in: "favorites" and "ownProfileFallback" are used.
  Json remote_entries = Json::object();
};

// Writes the archive into `out`, an empty file. On failure the file holds what was
// written so far; it is the caller's to remove. A stop request ends the export at the
// next row or media piece.
BackupStatus write_backup_archive(const ExportRequest& request, UniqueFd out, ProgressEmitter& progress,
                                  std::stop_token stop = {});

// Writes the archive to `dest`: into a temporary file of its own beside `dest`, created
// exclusively, renamed over `dest` only once whole and on stable storage. A failed or
// stopped export removes its temporary file and leaves whatever was at `dest` as it was;
// two exports to one `dest` never share a file.
BackupStatus export_backup_to_path(const ExportRequest& request, const std::filesystem::path& dest,
                                   ProgressEmitter& progress, std::stop_token stop = {});

// The favorite conversations for remote/favorites.json: [{displayName, profileId}];
// empty without a conversations table.
BackupResult<Json> collect_favorite_conversations(Database& db);

// One column of the current row as an archive line holds it; agrees with
// `sql_value_to_json` written compactly.
void append_sql_value(std::string& out, const Statement& row, int column);

}  // namespace qarvo::app::backup
