-- The UI's profile database (schema version 13) for the backup benchmark's sqlite3 scripts; the
-- backup tests check that it is the schema ui/src/db/schema.ts creates.
CREATE TABLE conversations (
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
);
CREATE INDEX idx_conversations_other_profile ON conversations (other_profile_id);
CREATE INDEX idx_conversations_archived ON conversations (archived);
CREATE TABLE conversation_meta (conversation_id TEXT PRIMARY KEY, last_read_timestamp INTEGER);
CREATE TABLE messages (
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
);
CREATE INDEX idx_messages_conversation_ts ON messages (conversation_id, timestamp);
CREATE INDEX idx_messages_reply_to ON messages (reply_to_message_id);
CREATE TABLE media_files (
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
);
CREATE INDEX idx_media_files_message ON media_files (message_id);
CREATE TABLE albums (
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
);
CREATE TABLE album_media (
  content_id TEXT PRIMARY KEY,
  album_id TEXT NOT NULL,
  content_type TEXT,
  thumb_file TEXT,
  thumb_mime_type TEXT,
  remaining_views INTEGER,
  is_viewable INTEGER,
  fetched_at INTEGER,
  position INTEGER
);
CREATE INDEX idx_album_media_album ON album_media (album_id);
CREATE TABLE avatars (media_hash TEXT PRIMARY KEY, file TEXT NOT NULL, mime_type TEXT, fetched_at INTEGER NOT NULL);
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE saved_phrases (phrase TEXT PRIMARY KEY, created_at INTEGER NOT NULL);
CREATE TABLE saved_locations (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, geohash TEXT NOT NULL, lat REAL NOT NULL, lon REAL NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE sexual_health_prep_doses (
  id TEXT PRIMARY KEY, taken_at INTEGER NOT NULL, scheme TEXT NOT NULL, dose_role TEXT NOT NULL, note TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE sexual_health_encounters (
  id TEXT PRIMARY KEY, occurred_at INTEGER NOT NULL, profile_id TEXT, display_name TEXT NOT NULL,
  tags_json TEXT NOT NULL DEFAULT '[]', note TEXT, conversation_id TEXT, created_at INTEGER NOT NULL
);
CREATE TABLE sexual_health_appointments (
  id TEXT PRIMARY KEY, title TEXT NOT NULL, scheduled_at INTEGER NOT NULL, kind TEXT NOT NULL, location TEXT,
  note TEXT, completed_at INTEGER, created_at INTEGER NOT NULL
);
CREATE TABLE sexual_health_sti_tests (
  id TEXT PRIMARY KEY, tested_at INTEGER NOT NULL, test_type TEXT NOT NULL, result TEXT NOT NULL, note TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE drawer_collections (
  id TEXT PRIMARY KEY, name TEXT NOT NULL, media_ids_json TEXT NOT NULL DEFAULT '[]', created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE own_profile_photos (media_hash TEXT PRIMARY KEY, position INTEGER NOT NULL, mime_type TEXT, file TEXT);
CREATE TABLE restored_profile_photos (
  media_hash TEXT PRIMARY KEY, position INTEGER NOT NULL, mime_type TEXT, file TEXT, uploaded_hash TEXT
);
CREATE TABLE own_profile_details (key TEXT PRIMARY KEY, data_json TEXT);
CREATE TABLE restored_profile_details (key TEXT PRIMARY KEY, data_json TEXT);
CREATE TABLE own_blocked_profiles (profile_id TEXT PRIMARY KEY);
CREATE TABLE restored_blocked_profiles (profile_id TEXT PRIMARY KEY);
CREATE TABLE own_albums (album_id TEXT PRIMARY KEY, position INTEGER NOT NULL, album_name TEXT);
CREATE TABLE own_album_media (
  content_id TEXT PRIMARY KEY, album_id TEXT NOT NULL, position INTEGER NOT NULL, content_type TEXT, file TEXT
);
CREATE TABLE restored_own_albums (
  album_id TEXT PRIMARY KEY, position INTEGER NOT NULL, album_name TEXT, uploaded_album_id TEXT
);
CREATE TABLE restored_own_album_media (
  content_id TEXT PRIMARY KEY, album_id TEXT NOT NULL, position INTEGER NOT NULL, content_type TEXT, file TEXT
);
CREATE TABLE restored_favorite_profiles (profile_id TEXT PRIMARY KEY, notes TEXT, phone_number TEXT);
CREATE TABLE hidden_profiles (
  profile_id TEXT PRIMARY KEY, display_name TEXT, avatar_media_hash TEXT, hidden_at INTEGER NOT NULL
);
CREATE TABLE profile_snapshots (profile_id TEXT PRIMARY KEY, data TEXT NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE message_translations (
  message_id TEXT NOT NULL, target_lang TEXT NOT NULL, conversation_id TEXT NOT NULL, source_text TEXT NOT NULL,
  translated_text TEXT, detected_source_lang TEXT, created_at INTEGER NOT NULL, PRIMARY KEY (message_id, target_lang)
);
CREATE INDEX idx_message_translations_conversation ON message_translations (conversation_id, target_lang);
CREATE TABLE offline_cache (key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE outbox_messages (
  message_id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, payload_json TEXT NOT NULL, created_at INTEGER NOT NULL
);
CREATE TABLE outbox_actions (
  action_key TEXT PRIMARY KEY, kind TEXT NOT NULL, payload_json TEXT NOT NULL, created_at INTEGER NOT NULL
);
PRAGMA user_version = 13;
