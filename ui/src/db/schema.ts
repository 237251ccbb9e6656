// The profile database's tables. Each statement stands alone and can run on any state
// of the file: the upgrade is one idempotent pass, not a chain of migrations.
//
// This module is the schema's one source: the native backup suites read its CREATE
// statements and SCHEMA_VERSION from this file and check the backup catalogue against
// them, so keep each statement one plain string literal, without substitutions.

export const SCHEMA_VERSION = 13;

export const CREATE = {
  conversations: `CREATE TABLE IF NOT EXISTS conversations (
    conversation_id TEXT PRIMARY KEY,
    other_profile_id TEXT,
    name TEXT,
    participants_json TEXT NOT NULL,
    last_activity_timestamp INTEGER,
    unread_count INTEGER NOT NULL DEFAULT 0,
    pinned INTEGER NOT NULL DEFAULT 0,
    muted INTEGER NOT NULL DEFAULT 0,
    favorite INTEGER NOT NULL DEFAULT 0,
    preview_json TEXT,
    archived INTEGER NOT NULL DEFAULT 0,
    archived_reason TEXT,
    archived_at INTEGER,
    last_seen_in_inbox_at INTEGER,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    block_state TEXT,
    messages_synced_activity_timestamp INTEGER,
    hidden INTEGER NOT NULL DEFAULT 0,
    group_json TEXT,
    history_complete INTEGER NOT NULL DEFAULT 0,
    history_cursor TEXT
  )`,
  conversation_meta: `CREATE TABLE IF NOT EXISTS conversation_meta (
    conversation_id TEXT PRIMARY KEY,
    last_read_timestamp INTEGER
  )`,
  messages: `CREATE TABLE IF NOT EXISTS messages (
    message_id TEXT PRIMARY KEY,
    conversation_id TEXT NOT NULL,
    sender_id INTEGER NOT NULL,
    timestamp INTEGER NOT NULL,
    type TEXT,
    chat1_type TEXT,
    body_json TEXT,
    unsent INTEGER NOT NULL DEFAULT 0,
    local_history INTEGER NOT NULL DEFAULT 0,
    reply_to_message_id TEXT,
    reply_preview_json TEXT,
    reactions_json TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    edited_at INTEGER
  )`,
  media_files: `CREATE TABLE IF NOT EXISTS media_files (
    media_key TEXT PRIMARY KEY,
    conversation_id TEXT,
    message_id TEXT,
    kind TEXT NOT NULL,
    mime_type TEXT,
    file TEXT,
    content_hash TEXT,
    view_once INTEGER NOT NULL DEFAULT 0,
    size_bytes INTEGER,
    fetch_status TEXT NOT NULL DEFAULT 'ok',
    fetched_at INTEGER NOT NULL,
    sender_id INTEGER
  )`,
  albums: `CREATE TABLE IF NOT EXISTS albums (
    album_id TEXT PRIMARY KEY,
    owner_profile_id TEXT,
    album_name TEXT,
    conversation_id TEXT,
    shared_via_message_id TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    preview_cover_mime_type TEXT,
    preview_cover_file TEXT,
    preview_cover_source TEXT
  )`,
  album_media: `CREATE TABLE IF NOT EXISTS album_media (
    content_id TEXT PRIMARY KEY,
    album_id TEXT NOT NULL,
    content_type TEXT,
    thumb_file TEXT,
    thumb_mime_type TEXT,
    remaining_views INTEGER,
    is_viewable INTEGER,
    fetched_at INTEGER,
    position INTEGER
  )`,
  avatars: `CREATE TABLE IF NOT EXISTS avatars (
    media_hash TEXT PRIMARY KEY,
    file TEXT NOT NULL,
    mime_type TEXT,
    fetched_at INTEGER NOT NULL
  )`,
  settings: `CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)`,
  saved_phrases: `CREATE TABLE IF NOT EXISTS saved_phrases (phrase TEXT PRIMARY KEY, created_at INTEGER NOT NULL)`,
  saved_locations: `CREATE TABLE IF NOT EXISTS saved_locations (
    id TEXT PRIMARY KEY, name TEXT NOT NULL, geohash TEXT NOT NULL, lat REAL NOT NULL, lon REAL NOT NULL,
    created_at INTEGER NOT NULL
  )`,
  sexual_health_prep_doses: `CREATE TABLE IF NOT EXISTS sexual_health_prep_doses (
    id TEXT PRIMARY KEY, taken_at INTEGER NOT NULL, scheme TEXT NOT NULL, dose_role TEXT NOT NULL, note TEXT,
    created_at INTEGER NOT NULL
  )`,
  sexual_health_encounters: `CREATE TABLE IF NOT EXISTS sexual_health_encounters (
    id TEXT PRIMARY KEY, occurred_at INTEGER NOT NULL, profile_id TEXT, display_name TEXT NOT NULL,
    tags_json TEXT NOT NULL DEFAULT '[]', note TEXT, conversation_id TEXT, created_at INTEGER NOT NULL
  )`,
  sexual_health_appointments: `CREATE TABLE IF NOT EXISTS sexual_health_appointments (
    id TEXT PRIMARY KEY, title TEXT NOT NULL, scheduled_at INTEGER NOT NULL, kind TEXT NOT NULL, location TEXT,
    note TEXT, completed_at INTEGER, created_at INTEGER NOT NULL
  )`,
  sexual_health_sti_tests: `CREATE TABLE IF NOT EXISTS sexual_health_sti_tests (
    id TEXT PRIMARY KEY, tested_at INTEGER NOT NULL, test_type TEXT NOT NULL, result TEXT NOT NULL, note TEXT,
    created_at INTEGER NOT NULL
  )`,
  drawer_collections: `CREATE TABLE IF NOT EXISTS drawer_collections (
    id TEXT PRIMARY KEY, name TEXT NOT NULL, media_ids_json TEXT NOT NULL DEFAULT '[]',
    created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL
  )`,
  own_profile_photos: `CREATE TABLE IF NOT EXISTS own_profile_photos (
    media_hash TEXT PRIMARY KEY, position INTEGER NOT NULL, mime_type TEXT, file TEXT
  )`,
  restored_profile_photos: `CREATE TABLE IF NOT EXISTS restored_profile_photos (
    media_hash TEXT PRIMARY KEY, position INTEGER NOT NULL, mime_type TEXT, file TEXT, uploaded_hash TEXT
  )`,
  own_profile_details: `CREATE TABLE IF NOT EXISTS own_profile_details (key TEXT PRIMARY KEY, data_json TEXT)`,
  restored_profile_details: `CREATE TABLE IF NOT EXISTS restored_profile_details (key TEXT PRIMARY KEY, data_json TEXT)`,
  own_blocked_profiles: `CREATE TABLE IF NOT EXISTS own_blocked_profiles (profile_id TEXT PRIMARY KEY)`,
  restored_blocked_profiles: `CREATE TABLE IF NOT EXISTS restored_blocked_profiles (profile_id TEXT PRIMARY KEY)`,
  own_albums: `CREATE TABLE IF NOT EXISTS own_albums (
    album_id TEXT PRIMARY KEY, position INTEGER NOT NULL, album_name TEXT
  )`,
  own_album_media: `CREATE TABLE IF NOT EXISTS own_album_media (
    content_id TEXT PRIMARY KEY, album_id TEXT NOT NULL, position INTEGER NOT NULL, content_type TEXT, file TEXT
  )`,
  restored_own_albums: `CREATE TABLE IF NOT EXISTS restored_own_albums (
    album_id TEXT PRIMARY KEY, position INTEGER NOT NULL, album_name TEXT, uploaded_album_id TEXT
  )`,
  restored_own_album_media: `CREATE TABLE IF NOT EXISTS restored_own_album_media (
    content_id TEXT PRIMARY KEY, album_id TEXT NOT NULL, position INTEGER NOT NULL, content_type TEXT, file TEXT
  )`,
  restored_favorite_profiles: `CREATE TABLE IF NOT EXISTS restored_favorite_profiles (
    profile_id TEXT PRIMARY KEY, notes TEXT, phone_number TEXT
  )`,
  hidden_profiles: `CREATE TABLE IF NOT EXISTS hidden_profiles (
    profile_id TEXT PRIMARY KEY, display_name TEXT, avatar_media_hash TEXT, hidden_at INTEGER NOT NULL
  )`,
  profile_snapshots: `CREATE TABLE IF NOT EXISTS profile_snapshots (
    profile_id TEXT PRIMARY KEY, data TEXT NOT NULL, updated_at INTEGER NOT NULL
  )`,
  message_translations: `CREATE TABLE IF NOT EXISTS message_translations (
    message_id TEXT NOT NULL, target_lang TEXT NOT NULL, conversation_id TEXT NOT NULL, source_text TEXT NOT NULL,
    translated_text TEXT, detected_source_lang TEXT, created_at INTEGER NOT NULL,
    PRIMARY KEY (message_id, target_lang)
  )`,
  offline_cache: `CREATE TABLE IF NOT EXISTS offline_cache (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at INTEGER NOT NULL)`,
  outbox_messages: `CREATE TABLE IF NOT EXISTS outbox_messages (
    message_id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, payload_json TEXT NOT NULL, created_at INTEGER NOT NULL
  )`,
  outbox_actions: `CREATE TABLE IF NOT EXISTS outbox_actions (
    action_key TEXT PRIMARY KEY, kind TEXT NOT NULL, payload_json TEXT NOT NULL, created_at INTEGER NOT NULL
  )`,
} as const;

export type TableName = keyof typeof CREATE;

export const INDEXES = {
  idx_conversations_other_profile: "CREATE INDEX IF NOT EXISTS idx_conversations_other_profile ON conversations(other_profile_id)",
  idx_conversations_archived: "CREATE INDEX IF NOT EXISTS idx_conversations_archived ON conversations(archived)",
  idx_messages_conversation_ts:
    "CREATE INDEX IF NOT EXISTS idx_messages_conversation_ts ON messages(conversation_id, timestamp)",
  idx_messages_reply_to: "CREATE INDEX IF NOT EXISTS idx_messages_reply_to ON messages(reply_to_message_id)",
  idx_media_files_message: "CREATE INDEX IF NOT EXISTS idx_media_files_message ON media_files(message_id)",
  idx_album_media_album: "CREATE INDEX IF NOT EXISTS idx_album_media_album ON album_media(album_id)",
  idx_message_translations_conversation:
    "CREATE INDEX IF NOT EXISTS idx_message_translations_conversation ON message_translations(conversation_id, target_lang)",
} as const;

// Tables that kept media bytes in the file in earlier versions; a copy that still has
// the byte column is dropped and created again empty (the files are fetched anew).
export const BLOB_TABLES = [
  "media_files",
  "album_media",
  "avatars",
  "own_profile_photos",
  "restored_profile_photos",
  "own_album_media",
  "restored_own_album_media",
] as const;
