#pragma once
// The backup archives lying in the program's own folder of the Downloads folder, newest
// first. Only the files' metadata, the archives' directories and their manifests are
// read; a file that is not a usable backup is left out without a word.

#include "codec/json_document.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qarvo::app::backup {

inline constexpr std::string_view kLocalBackupFolder = "Qarvo";

struct LocalBackup {
  std::string path;
  std::string file_name;
  std::uint64_t size_bytes = 0;
  std::int64_t modified_at = 0;  // Unix ms, 0 before 1970
  std::int64_t exported_at = 0;
  std::int64_t owner_user_id = 0;
  std::vector<std::string> categories;
  bool from_other_app = false;
  std::optional<std::uint64_t> conversation_count;
  std::optional<std::uint64_t> message_count;
};

// Sorted by exportedAt when above 0, else by modifiedAt, largest first; equal keys keep
// the folder listing's order. A folder that cannot be listed gives nothing.
std::vector<LocalBackup> scan_local_backups(const std::filesystem::path& folder);

// The row as the UI reads it; the counts are left out when the manifest has none.
nlohmann::ordered_json to_json(const LocalBackup& row);

}  // namespace qarvo::app::backup
