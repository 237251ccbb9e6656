#pragma once
// What a backup copies: the fixed table catalogue of the profile database, the backup
// categories that select its entries, and the names derived from an entry (its label,
// its archive entry, its row order, the table a restore writes into). The writer and
// every reader walk this one table, so an archive means the same to all of them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::app::backup {

// A column that holds the name of a file in the profile's media folder.
struct FileColumnSpec {
  std::string_view column;
  // An older row form kept the file's bytes inline under this name; a reader falls back
  // to it when `column` is missing or null. Writers never produce it.
  std::string_view legacy_base64_column;
  // A row whose file cannot be stored or restored is left out instead of keeping null.
  bool row_needs_file = false;
};

// Part of a table, exported as an entry of its own.
struct TableSubset {
  std::string_view label;
  std::string_view where_clause;
  // A reader that finds no entry for the subset reads the whole table's entry instead
  // (archives written before the table was split).
  bool falls_back_to_table_entry = false;
};

struct BackupTableSpec {
  std::string_view table;
  std::string_view key_column;
  std::string_view category;
  std::span<const std::string_view> columns;
  std::span<const FileColumnSpec> file_columns;
  const TableSubset* subset = nullptr;

  bool is_file_column(std::string_view column) const;
};

// The 21 entries in their fixed order; every walk over the catalogue uses this order.
std::span<const BackupTableSpec> backup_catalogue();

// The entries whose category is among `categories`, in catalogue order, each once.
std::vector<const BackupTableSpec*> select_table_specs(std::span<const std::string> categories);

// "media_files.chat" for a subset, else the table name.
std::string backup_table_label(const BackupTableSpec& spec);
// "tables/<label>.jsonl"
std::string backup_entry_name(const BackupTableSpec& spec);
// The whole table's entry, read when a subset's own entry is missing.
std::string backup_table_entry_name(const BackupTableSpec& spec);
std::string_view backup_order_by(const BackupTableSpec& spec);
// Where a restore writes the entry's rows: the own-profile tables go to their
// "restored_" tables, which the UI applies later; every other table to itself.
std::string_view restore_target(const BackupTableSpec& spec);
// Columns a restore never overwrites in an existing row of the entry's table.
std::span<const std::string_view> kept_on_conflict(const BackupTableSpec& spec);

inline constexpr std::string_view kFavoritesCategory = "favorites";
inline constexpr std::string_view kFavoritesEntry = "remote/favorites.json";
inline constexpr std::string_view kManifestEntry = "manifest.json";

// What a manifest without a category list stands for.
std::vector<std::string> default_backup_categories();
// The categories that may come from another app's archive, in the given order.
std::vector<std::string> filter_foreign_categories(std::span<const std::string> categories);
bool has_category(std::span<const std::string> categories, std::string_view name);
// The settings keys accepted from another app's archive.
bool is_foreign_settings_key(std::string_view key);

// "media/<n>.bin"
std::string media_entry_name(std::uint64_t n);
// True for "media/<digits>.bin": the only entries a row may refer to.
bool is_media_entry_name(std::string_view name);

// A media file name: exactly 32 lowercase hexadecimal digits.
bool is_media_file_name(std::string_view name);

}  // namespace qarvo::app::backup
