/*
 * Reports whether the own profile's details or photos are missing from a database, together with a
 * stored snapshot that can fill the gap. The read-only check looks at both tables first and
 * searches for a snapshot only if at least one is empty. to_json then turns the result into an
 * object with fixed keys.
 */
#include "src/features/backup/fallback_source.hpp"

#include "codec/text.hpp"

namespace qarvo::app::backup {

namespace {

// A failed query, an absent row, a value that is not TEXT and broken UTF-8 all give no snapshot
// instead of an error, so the caller's other findings survive.
std::optional<std::string> read_profile_snapshot(Database& db, const std::string& owner) {
  auto query = db.prepare("SELECT data FROM profile_snapshots WHERE profile_id = ?1");
  if (!query || !(*query)->bind_text(1, owner)) return std::nullopt;
  auto row = (*query)->step();
  if (!row || !*row || (*query)->column_type(0) != SQLITE_TEXT) return std::nullopt;
  const auto text = (*query)->column_text(0);
  if (codec::text::utf8_error(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace

nlohmann::ordered_json to_json(const OwnProfileFallbackSource& source) {
  // The snapshot goes out as one unparsed string, or as null when there is none.
  return {{"needsDetails", source.needs_details},
          {"needsPhotos", source.needs_photos},
          {"snapshot", source.snapshot ? nlohmann::ordered_json(*source.snapshot) : nlohmann::ordered_json()}};
}

BackupResult<OwnProfileFallbackSource> read_own_profile_fallback_source(const std::filesystem::path& db_path,
                                                                        std::int64_t owner_user_id) {
  auto db = Database::open(db_path, Database::Mode::read_only);
  if (!db) return codec::fail(db.take_error());
  OwnProfileFallbackSource out;
  auto details = table_is_empty(*db, "own_profile_details");
  if (!details) return codec::fail(details.take_error());
  auto photos = table_is_empty(*db, "own_profile_photos");
  if (!photos) return codec::fail(photos.take_error());
  out.needs_details = *details;
  out.needs_photos = *photos;
  if (!out.needs_details && !out.needs_photos) return out;
  auto snapshots = table_exists(*db, "profile_snapshots");
  if (!snapshots) return codec::fail(snapshots.take_error());
  // The id is passed as decimal text because profile_id is compared with a text binding.
  if (*snapshots) out.snapshot = read_profile_snapshot(*db, std::to_string(owner_user_id));
  return out;
}

}  // namespace qarvo::app::backup
