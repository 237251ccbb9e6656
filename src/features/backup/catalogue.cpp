/*
 * Holds the backup's table catalogue as compile-time data and answers questions about its entries.
 * An entry ties a table to its key, category, columns, file columns and optional subset by
 * pointing at the constant arrays above it, so the pointers and spans handed out stay valid for
 * the whole run. A caller turns a category list into entries, then asks for an entry's archive
 * name, row order, restore table and protected columns. The other helpers hold the narrower rules
 * for another app's archive and the checks of media names.
 */
#include "src/features/backup/catalogue.hpp"

#include <algorithm>
#include <array>

namespace qarvo::app::backup {

namespace {

using Cols = std::string_view;

constexpr Cols kConversations[] = {"conversation_id",
                                   "other_profile_id",
                                   "name",
                                   "participants_json",
                                   "last_activity_timestamp",
                                   "unread_count",
                                   "pinned",
                                   "muted",
                                   "favorite",
                                   "preview_json",
                                   "archived",
                                   "archived_reason",
                                   "archived_at",
                                   "hidden",
                                   "last_seen_in_inbox_at",
                                   "created_at",
                                   "updated_at"};
constexpr Cols kConversationMeta[] = {"conversation_id", "last_read_timestamp"};
constexpr Cols kMessages[] = {"message_id",    "conversation_id",     "sender_id",          "timestamp",
                              "type",          "chat1_type",          "body_json",          "unsent",
                              "local_history", "reply_to_message_id", "reply_preview_json", "reactions_json",
                              "created_at",    "updated_at"};
constexpr Cols kMediaFiles[] = {"media_key",    "conversation_id", "message_id", "kind",         "mime_type", "file",
                                "content_hash", "view_once",       "size_bytes", "fetch_status", "fetched_at"};
constexpr Cols kAlbums[] = {
    "album_id",           "owner_profile_id",        "album_name", "conversation_id", "shared_via_message_id",
    "preview_cover_file", "preview_cover_mime_type", "created_at", "updated_at"};
constexpr Cols kAlbumMedia[] = {"content_id",      "album_id",        "content_type", "thumb_file",
                                "thumb_mime_type", "remaining_views", "is_viewable",  "fetched_at"};
constexpr Cols kAvatars[] = {"media_hash", "file", "mime_type", "fetched_at"};
constexpr Cols kDrawerCollections[] = {"id", "name", "media_ids_json", "created_at", "updated_at"};
constexpr Cols kSettings[] = {"key", "value"};
constexpr Cols kSavedPhrases[] = {"phrase", "created_at"};
constexpr Cols kSavedLocations[] = {"id", "name", "geohash", "lat", "lon", "created_at"};
constexpr Cols kPrepDoses[] = {"id", "taken_at", "scheme", "dose_role", "note", "created_at"};
constexpr Cols kEncounters[] = {"id",        "occurred_at", "profile_id",      "display_name",
                                "tags_json", "note",        "conversation_id", "created_at"};
constexpr Cols kAppointments[] = {"id",       "title", "scheduled_at", "kind",
                                  "location", "note",  "completed_at", "created_at"};
constexpr Cols kStiTests[] = {"id", "tested_at", "test_type", "result", "note", "created_at"};
constexpr Cols kOwnProfileDetails[] = {"key", "data_json"};
constexpr Cols kOwnProfilePhotos[] = {"media_hash", "position", "mime_type", "file"};
constexpr Cols kOwnBlockedProfiles[] = {"profile_id"};
constexpr Cols kOwnAlbums[] = {"album_id", "position", "album_name"};
constexpr Cols kOwnAlbumMedia[] = {"content_id", "album_id", "position", "content_type", "file"};

constexpr FileColumnSpec kFileData[] = {{"file", "data_base64", false}};
constexpr FileColumnSpec kCover[] = {{"preview_cover_file", "preview_cover_base64", false}};
constexpr FileColumnSpec kThumb[] = {{"thumb_file", "thumb_data_base64", false}};
// Avatars alone set the last value to true: an avatar row without its file is dropped, while the
// other file rows stay with a null.
constexpr FileColumnSpec kAvatarFile[] = {{"file", "data_base64", true}};

// The two clauses are exact opposites, so a row with a non-null media_key lands in one half and
// never in both: drawer:5 goes to the drawer entry, abc to the chat entry. If one changes, the
// other must follow, or rows are lost or exported twice.
constexpr TableSubset kChatMedia{"chat", "media_key NOT LIKE 'drawer:%'", true};
// No fallback here: an archive with only the whole media_files entry gives it to the chat half,
// and reading it again for the drawer would take the same rows twice.
constexpr TableSubset kDrawerMedia{"drawer", "media_key LIKE 'drawer:%'", false};

constexpr std::span<const FileColumnSpec> kNoFiles{};

// Conversations stand before messages and albums before album_media, so parents come first in a
// walk. A category may select several entries, as chat_messages does with three, and media_files
// stands here twice under different categories, so a table name alone does not identify an entry.
constexpr BackupTableSpec kCatalogue[] = {
    {"conversations", "conversation_id", "chat_messages", kConversations, kNoFiles, nullptr},
    {"conversation_meta", "conversation_id", "chat_messages", kConversationMeta, kNoFiles, nullptr},
    {"messages", "message_id", "chat_messages", kMessages, kNoFiles, nullptr},
    {"media_files", "media_key", "media_albums", kMediaFiles, kFileData, &kChatMedia},
    {"media_files", "media_key", "drawer_media", kMediaFiles, kFileData, &kDrawerMedia},
    {"albums", "album_id", "media_albums", kAlbums, kCover, nullptr},
    {"album_media", "content_id", "media_albums", kAlbumMedia, kThumb, nullptr},
    {"avatars", "media_hash", "media_albums", kAvatars, kAvatarFile, nullptr},
    {"drawer_collections", "id", "drawer_media", kDrawerCollections, kNoFiles, nullptr},
    {"settings", "key", "settings", kSettings, kNoFiles, nullptr},
    {"saved_phrases", "phrase", "saved_phrases", kSavedPhrases, kNoFiles, nullptr},
    {"saved_locations", "id", "saved_locations", kSavedLocations, kNoFiles, nullptr},
    {"sexual_health_prep_doses", "id", "sexual_health", kPrepDoses, kNoFiles, nullptr},
    {"sexual_health_encounters", "id", "sexual_health", kEncounters, kNoFiles, nullptr},
    {"sexual_health_appointments", "id", "sexual_health", kAppointments, kNoFiles, nullptr},
    {"sexual_health_sti_tests", "id", "sexual_health", kStiTests, kNoFiles, nullptr},
    {"own_profile_details", "key", "profile_details", kOwnProfileDetails, kNoFiles, nullptr},
    {"own_profile_photos", "media_hash", "profile_photos", kOwnProfilePhotos, kFileData, nullptr},
    {"own_blocked_profiles", "profile_id", "blocked_profiles", kOwnBlockedProfiles, kNoFiles, nullptr},
    {"own_albums", "album_id", "own_albums", kOwnAlbums, kNoFiles, nullptr},
    {"own_album_media", "content_id", "own_albums", kOwnAlbumMedia, kFileData, nullptr},
};

struct RestoreTarget {
  std::string_view table;
  std::string_view target;
};
// The targets follow no single pattern: own_profile_details loses its own_ while own_albums keeps
// it, so they are listed instead of built. An own-profile table without a line here would be
// restored into itself.
constexpr RestoreTarget kRestoreTargets[] = {
    {"own_profile_details", "restored_profile_details"},   {"own_profile_photos", "restored_profile_photos"},
    {"own_blocked_profiles", "restored_blocked_profiles"}, {"own_albums", "restored_own_albums"},
    {"own_album_media", "restored_own_album_media"},
};

// The user's own archive state of a conversation outlives a restore of the same one.
constexpr std::string_view kConversationKept[] = {"archived", "archived_reason", "archived_at"};

// Leaves out drawer_media and the own-profile categories, so a manifest has to name those for them
// to be selected.
constexpr std::string_view kDefaultCategories[] = {"chat_messages",   "media_albums", "saved_phrases",
                                                   "saved_locations", "settings",     "sexual_health"};
// Chats, media_albums and blocked_profiles are absent, so the filter drops them even when a
// foreign manifest names them.
constexpr std::string_view kForeignCategories[] = {"settings",        "own_albums",     "drawer_media",
                                                   "saved_phrases",   "sexual_health",  "profile_photos",
                                                   "profile_details", "saved_locations"};
constexpr std::string_view kForeignSettingsKeys[] = {"privacy",
                                                     "automation",
                                                     "recentGifs",
                                                     "autoTranslate",
                                                     "browseFilters",
                                                     "automation_rules",
                                                     "chatInboxFilters",
                                                     "locationPreferences",
                                                     "rightNowPreferences",
                                                     "sexualHealthPrepMode",
                                                     "automation_age_defaults_seeded_v2",
                                                     "automation_keywords_defaults_seeded"};

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// Uppercase A to F is refused, so a file name has one spelling only. The comparisons also accept
// negative char values, which std::isxdigit must not be given.
bool is_hex_digit_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool BackupTableSpec::is_file_column(std::string_view column) const {
  return std::any_of(file_columns.begin(), file_columns.end(),
                     [&](const FileColumnSpec& f) { return f.column == column; });
}

std::span<const BackupTableSpec> backup_catalogue() { return kCatalogue; }

// Walks the catalogue and not the given list, which keeps the fixed order and lets a repeated
// category add nothing. Unknown names select nothing, and neither does favorites, which has no
// table here.
std::vector<const BackupTableSpec*> select_table_specs(std::span<const std::string> categories) {
  std::vector<const BackupTableSpec*> out;
  for (const auto& spec : kCatalogue)
    if (has_category(categories, spec.category)) out.push_back(&spec);
  return out;
}

// The subset's label keeps the two media_files entries apart, as media_files.chat and
// media_files.drawer; without it both would get the same archive entry name.
std::string backup_table_label(const BackupTableSpec& spec) {
  std::string label(spec.table);
  if (spec.subset) {
    label += '.';
    label += spec.subset->label;
  }
  return label;
}

std::string backup_entry_name(const BackupTableSpec& spec) { return "tables/" + backup_table_label(spec) + ".jsonl"; }

std::string backup_table_entry_name(const BackupTableSpec& spec) {
  return "tables/" + std::string(spec.table) + ".jsonl";
}

// The text is meant for an ORDER BY clause. For phrases, rowid decides between equal created_at
// values, so the order stays repeatable.
std::string_view backup_order_by(const BackupTableSpec& spec) {
  // Phrases keep the order the user saved them in, which their text key does not give.
  if (spec.table == "saved_phrases") return "created_at, rowid";
  return spec.key_column;
}

std::string_view restore_target(const BackupTableSpec& spec) {
  for (const auto& t : kRestoreTargets)
    if (t.table == spec.table) return t.target;
  return spec.table;
}

// A conversation that already exists keeps its three archive columns whatever the backup's row
// says. The empty span for the other tables means that none of their columns is protected.
std::span<const std::string_view> kept_on_conflict(const BackupTableSpec& spec) {
  if (spec.table == "conversations") return kConversationKept;
  return {};
}

// The braces pick the iterator-range constructor, because a pointer to string_view does not
// convert to a string; the caller gets its own copies of the names.
std::vector<std::string> default_backup_categories() {
  return {std::begin(kDefaultCategories), std::end(kDefaultCategories)};
}

// Each name is judged by itself, so repeats stay: chat_messages and settings give settings alone,
// and a list with no accepted name gives an empty one.
std::vector<std::string> filter_foreign_categories(std::span<const std::string> categories) {
  std::vector<std::string> out;
  for (const auto& c : categories)
    if (contains(kForeignCategories, c)) out.push_back(c);
  return out;
}

bool has_category(std::span<const std::string> categories, std::string_view name) {
  return std::find(categories.begin(), categories.end(), name) != categories.end();
}

bool is_foreign_settings_key(std::string_view key) { return contains(kForeignSettingsKeys, key); }

// The largest 64-bit number has 20 digits, the most that is_media_entry_name admits, so any name
// made here passes that check.
std::string media_entry_name(std::uint64_t n) { return "media/" + std::to_string(n) + ".bin"; }

bool is_media_entry_name(std::string_view name) {
  constexpr std::string_view prefix = "media/", suffix = ".bin";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  // The subtraction cannot wrap: prefix and suffix cannot overlap, so a name that passed both
  // tests has at least 10 characters. For media/12.bin it gives 12 - 6 - 4 = 2 and leaves 12;
  // media/.bin leaves nothing and is refused below.
  auto digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return !digits.empty() && digits.size() <= 20 &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// With only 0-9 and a-f allowed, the name holds no slash or dot and stays one plain file name. The
// length test also refuses an empty name, which all_of alone would accept.
bool is_media_file_name(std::string_view name) {
  return name.size() == 32 && std::all_of(name.begin(), name.end(), is_hex_digit_lower);
}

}  // namespace qarvo::app::backup
