/*
 * Lists the usable backups of one folder, and turns each into JSON. The scan looks at direct
 * entries only and hands each name to a reader, which makes its cheap checks (regular file,
 * extension, UTF-8 path) before it opens the archive for the manifest. A failed check gives
 * nullopt, so a bad file costs its own row and not the scan. Sorting comes last, once the rows are
 * complete.
 */
#include "src/features/backup/listing.hpp"

#include "codec/text.hpp"
#include "src/features/backup/archive.hpp"

#include <algorithm>
#include <system_error>

#include <sys/stat.h>

namespace qarvo::app::backup {

namespace fs = std::filesystem;

namespace {

// "zip" in any case after the last dot; a name whose only dot leads it has no extension.
bool has_zip_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return codec::text::ascii_iequals(std::string_view(name).substr(dot + 1), "zip");
}

std::int64_t unix_millis(const struct timespec& t) {
  // Cut to whole milliseconds: 12 s and 345,678,901 ns give 12345.
  if (t.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

std::optional<LocalBackup> read_local_backup(const fs::path& folder, const std::string& name) {
  const fs::path path = folder / name;
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (!has_zip_extension(name)) return std::nullopt;
  const std::string text = path.string();
  if (codec::text::utf8_error(text)) return std::nullopt;
  auto archive = ZipReader::open(path);
  if (!archive) return std::nullopt;
  auto manifest = read_backup_manifest(**archive);
  // The outer test catches a failed read, the inner one a read that gave no manifest.
  if (!manifest || !*manifest) return std::nullopt;
  const BackupManifest& m = **manifest;

  LocalBackup row;
  row.path = text;
  row.file_name = name;
  row.size_bytes = static_cast<std::uint64_t>(st.st_size);
  row.modified_at = unix_millis(st.st_mtim);
  row.exported_at = m.exported_at;
  row.owner_user_id = m.owner_user_id;
  row.categories = m.categories;
  row.from_other_app = m.from_other_app;
  // A missing key leaves the optional empty, which to_json shows as an absent member and not as 0.
  if (auto it = m.row_counts.find("conversations"); it != m.row_counts.end()) row.conversation_count = it->second;
  if (auto it = m.row_counts.find("messages"); it != m.row_counts.end()) row.message_count = it->second;
  return row;
}

}  // namespace

nlohmann::ordered_json to_json(const LocalBackup& row) {
  nlohmann::ordered_json out = {{"path", row.path},
                                {"fileName", row.file_name},
                                {"sizeBytes", row.size_bytes},
                                {"modifiedAt", row.modified_at},
                                {"exportedAt", row.exported_at},
                                {"ownerUserId", row.owner_user_id},
                                {"categories", row.categories},
                                {"fromOtherApp", row.from_other_app}};
  if (row.conversation_count) out["conversationCount"] = *row.conversation_count;
  if (row.message_count) out["messageCount"] = *row.message_count;
  return out;
}

std::vector<LocalBackup> scan_local_backups(const fs::path& folder) {
  std::vector<LocalBackup> rows;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return rows;
  while (it != fs::directory_iterator()) {
    // One archive open at a time: each closes before the next entry is looked at.
    if (auto row = read_local_backup(folder, it->path().filename().string())) rows.push_back(std::move(*row));
    // The error_code form does not throw; a failure midway keeps the rows found so far.
    it.increment(ec);
    if (ec) break;
  }
  // A row with exported_at 0 and modified_at 500 ranks ahead of one with exported_at 400.
  auto key = [](const LocalBackup& b) { return b.exported_at > 0 ? b.exported_at : b.modified_at; };
  std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return key(a) > key(b); });
  return rows;
}

}  // namespace qarvo::app::backup
