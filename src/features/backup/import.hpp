#pragma once
// Restoring a backup archive into one profile database and its media folder. Rows are
// upserted table by table in batched transactions, so the UI's own writes get in
// between; an archive of another account has its ids rewritten to the importing user,
// an archive of another app brings in only what may come from outside.
//
// Archives are outside input (the user picks them, or they lie in Downloads): every
// entry is streamed, never read whole by its stated size; media go straight into their
// ".part" file; the import as a whole may expand the archive only so far; nothing from
// the archive ever names a path.

#include "src/features/backup/progress.hpp"
#include "src/features/backup/sqlite.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace qarvo::app::backup {

struct ImportRequest {
  std::filesystem::path db_path;
  std::int64_t owner_user_id = 0;
  std::filesystem::path src_path;
  std::vector<std::string> categories;
};

struct ImportLimits {
  // A batch commits after the first row that finds either limit reached.
  std::chrono::milliseconds batch_time{300};
  std::uint64_t batch_bytes = 33'554'431;
  // Between batches, with no transaction open, so a waiting writer gets the lock.
  std::chrono::milliseconds pause{60};
  std::uint64_t line_cap = 67'108'864;
  // What the archive may expand to in all: this much plus `budget_ratio` times its size.
  std::uint64_t budget_floor = 268'435'456;
  std::uint64_t budget_ratio = 32;
};

struct BackupImportResult {
  bool ok = false;
  std::optional<std::uint64_t> rows_imported;
  std::optional<std::string> error;
};

inline constexpr std::string_view kInvalidFormat = "invalid_format";

// {ok, rowsImported} or {ok, error}: absent members are left out, never null.
nlohmann::ordered_json to_json(const BackupImportResult& result);

// The import; an unusable archive is a result with `ok` false, every other failure a
// backup error. Batches committed before a failure stay; the current one is rolled back.
BackupResult<BackupImportResult> run_backup_import(const ImportRequest& request, ProgressEmitter& progress,
                                                   const ImportLimits& limits = {}, std::stop_token stop = {});

// "c = excluded.c" for every column but the key and the kept ones, in column order.
std::vector<std::string> update_set_columns(std::span<const std::string_view> columns, std::string_view key,
                                            std::span<const std::string_view> kept);

// A row member as an SQL parameter: missing or null as NULL, a boolean as 0 or 1, an
// integer in the signed range as an integer, any other number as a real, a string as
// text; an array or object fails ("unsupported nested value in row").
BackupResult<SqlValue> json_to_sql_value(const Json* member);

}  // namespace qarvo::app::backup
