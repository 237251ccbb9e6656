/*
 * Writes and reads the manifest of a backup archive and maps between a profile's database file and
 * its media folder. Reading goes from the zip entry through a size-capped read to parse_manifest,
 * which insists on the version and the owner and is lenient about the other fields. The path
 * functions check names strictly before they build a path from them.
 */
#include "src/features/backup/archive.hpp"

#include "codec/text.hpp"
#include "src/features/backup/catalogue.hpp"

#include <algorithm>
#include <limits>

namespace qarvo::app::backup {

namespace {

// The unsigned case comes first because is_number_integer is true for unsigned values as well.
// 9223372036854775808 is one too large and gives none instead of turning negative; fractions give
// none too.
std::optional<std::int64_t> as_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// Returns null for a value that is not an object, so parse_manifest can take any JSON text, such
// as an array, without checking first. The pointer refers into the object and is valid only as
// long as it is.
const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool is_folder_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

AppError not_a_profile_database(std::string_view name) {
  return backup_error("not a profile database: " + std::string(name));
}

}  // namespace

// parse_manifest reads these same keys, so a renamed key or another type has to be changed in
// both, along with the version if old archives can no longer be read.
std::string write_manifest(const std::vector<std::string>& categories,
                           const std::map<std::string, std::uint64_t>& row_counts, std::int64_t exported_at,
                           std::int64_t owner_user_id) {
  Json counts = Json::object();
  for (const auto& [label, n] : row_counts) counts[label] = n;
  Json manifest = {{"app", kAppName},
                   {"categories", categories},
                   {"exportedAt", exported_at},
                   {"ownerUserId", owner_user_id},
                   {"rowCounts", std::move(counts)},
                   {"version", kManifestVersion}};
  return compact_json(manifest);
}

std::optional<BackupManifest> parse_manifest(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed.value) return std::nullopt;
  const Json& m = *parsed.value;

  const Json* version = member(m, "version");
  // A version too large for 64 signed bits makes as_i64 return none, which also differs from
  // kManifestVersion and is refused.
  if (!version || !version->is_number_integer() || as_i64(*version) != kManifestVersion) return std::nullopt;
  const Json* owner = member(m, "ownerUserId");
  auto owner_id = owner ? as_i64(*owner) : std::nullopt;
  if (!owner_id) return std::nullopt;

  BackupManifest out;
  out.owner_user_id = *owner_id;
  // A missing or non-integer time is not fatal and becomes 0.
  if (const Json* at = member(m, "exportedAt")) out.exported_at = as_i64(*at).value_or(0);
  const Json* app = member(m, "app");
  // A missing or non-text app name counts as another app, not as this one.
  out.from_other_app = !(app && app->is_string() && app->get_ref<const std::string&>() == kAppName);

  // An empty array stays empty; only a missing or non-array value brings in the defaults. Entries
  // that are not text are dropped.
  const Json* categories = member(m, "categories");
  if (categories && categories->is_array()) {
    for (const auto& c : *categories)
      if (c.is_string()) out.categories.push_back(c.get<std::string>());
  } else {
    out.categories = default_backup_categories();
  }
  // Runs after the defaults are filled in, so they are filtered for a foreign archive as well.
  if (out.from_other_app) out.categories = filter_foreign_categories(out.categories);

  if (const Json* counts = member(m, "rowCounts"); counts && counts->is_object()) {
    // Negative and fractional counts are left out. The sign is tested before the conversion, since
    // -1 read as unsigned would become 18446744073709551615.
    for (const auto& [label, n] : counts->items())
      if (n.is_number_unsigned() || (n.is_number_integer() && n.get<std::int64_t>() >= 0))
        out.row_counts[label] = n.get<std::uint64_t>();
  }
  return out;
}

// There are two ways to come back without a manifest: an empty optional when the archive has no
// usable one, and an error when reading the opened entry failed.
BackupResult<std::optional<BackupManifest>> read_backup_manifest(ZipReader& archive) {
  auto entry = archive.find(kManifestEntry);
  // The declared size is checked before the entry is opened, and the cap is passed to the read
  // again below.
  if (!entry || entry->symlink || entry->size > kSmallEntryCap) return std::optional<BackupManifest>();
  auto stream = archive.open_entry(*entry);
  // An entry that cannot even be opened (an unknown method, encryption) is no archive of ours.
  if (!stream) return std::optional<BackupManifest>();
  auto text = read_capped_entry(**stream, entry->size, kSmallEntryCap);
  if (!text) return codec::fail(text.take_error());
  if (!*text) return std::optional<BackupManifest>();
  return parse_manifest(**text);
}

// The part between "chat" and ".sqlite3" is carried over: "chat_42.sqlite3" gives "media_42"
// beside the database, and "chat.sqlite3" gives "media".
BackupResult<std::filesystem::path> resolve_profile_media_dir(const std::filesystem::path& db_path) {
  const std::string name = db_path.filename().string();
  // The error carries an empty name here, so the invalid bytes do not end up in the message.
  if (codec::text::utf8_error(name)) return codec::fail(not_a_profile_database(""));
  constexpr std::string_view prefix = "chat", suffix = ".sqlite3";
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return codec::fail(not_a_profile_database(name));
  const std::string folder = "media" + name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // Only letters, digits, "-" and "_" may appear, so the folder cannot hold a separator or a dot.
  // With "media" taking 5 of the 80 bytes, 75 remain for the middle part.
  if (folder.size() < 5 || folder.size() > 80 || !std::all_of(folder.begin(), folder.end(), is_folder_name_byte))
    return codec::fail(not_a_profile_database(name));
  return db_path.parent_path() / folder;
}

// The name must be a single path component, because joining an absolute path would replace
// app_data and a separator could lead out of it.
BackupResult<std::filesystem::path> profile_database_path(const std::filesystem::path& app_data,
                                                          std::string_view db_file_name) {
  // The explicit length 3 is needed to include the NUL byte; without it the set would end at the
  // backslash.
  const bool bare = !db_file_name.empty() && db_file_name != "." && db_file_name != ".." &&
                    db_file_name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
  // The minimum of 12 is 4 for "chat" plus 8 for ".sqlite3".
  if (!bare || !db_file_name.starts_with("chat") || !db_file_name.ends_with(".sqlite3") || db_file_name.size() < 12)
    return codec::fail(not_a_profile_database(db_file_name));
  return app_data / std::string(db_file_name);
}

}  // namespace qarvo::app::backup
