#pragma once
// Before an export the UI asks whether the own profile's tables need its fallback, and
// when one does, gets the stored snapshot of the account owner's profile to build it from.

#include "codec/json_document.hpp"
#include "src/features/backup/sqlite.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qarvo::app::backup {

struct OwnProfileFallbackSource {
  bool needs_details = false;
  bool needs_photos = false;
  std::optional<std::string> snapshot;  // sent as null when absent
};

// Opens the database read-only (never creating it) and reads the two own tables and, only
// when one of them needs the fallback, the owner's row of profile_snapshots. The snapshot
// query never fails the call: any trouble there gives no snapshot.
BackupResult<OwnProfileFallbackSource> read_own_profile_fallback_source(const std::filesystem::path& db_path,
                                                                        std::int64_t owner_user_id);

// {needsDetails, needsPhotos, snapshot}; the snapshot is always there, null without one.
nlohmann::ordered_json to_json(const OwnProfileFallbackSource& source);

}  // namespace qarvo::app::backup
