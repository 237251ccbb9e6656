// A profile file as the single-database version left it (schema 7): media bytes in the
// file, the old drawer albums, and JSON in the shapes of that time.
export const LEGACY_SCRIPT = `
CREATE TABLE conversations (
  conversation_id TEXT PRIMARY KEY, other_profile_id TEXT, name TEXT, participants_json TEXT NOT NULL,
  last_activity_timestamp INTEGER, unread_count INTEGER NOT NULL DEFAULT 0, pinned INTEGER NOT NULL DEFAULT 0,
  muted INTEGER NOT NULL DEFAULT 0, favorite INTEGER NOT NULL DEFAULT 0, preview_json TEXT,
  archived INTEGER NOT NULL DEFAULT 0, archived_reason TEXT, archived_at INTEGER, last_seen_in_inbox_at INTEGER,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
INSERT INTO conversations VALUES ('1:2', '2', 'Sam',
  '[{"profileId":2,"displayName":"Sam","aboutMe":"hi","distanceMetres":"120","position":3,"isOnPrep":true,"lastOnline":5},{"nope":1},7]',
  100, 1, 1, 0, 0, '{"messageId":9,"senderId":2,"text":"yo","imageHash":"abc","location":{"lat":1,"lon":"2"},"albumContentId":"44","duration":"3000"}',
  1, 'spam', 50, NULL, 1, 2);
INSERT INTO conversations VALUES ('group:77', NULL, '', 'not json', 200, 0, 0, 0, 0, '{"text":"no id"}', 0, NULL, NULL, NULL, 1, 2);
CREATE TABLE conversation_meta (conversation_id TEXT PRIMARY KEY, last_read_timestamp INTEGER);
CREATE TABLE messages (
  message_id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, sender_id INTEGER NOT NULL, timestamp INTEGER NOT NULL,
  type TEXT, chat1_type TEXT, body_json TEXT, unsent INTEGER NOT NULL DEFAULT 0, local_history INTEGER NOT NULL DEFAULT 0,
  reply_to_message_id TEXT, reply_preview_json TEXT, reactions_json TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
INSERT INTO messages VALUES ('m1', '1:2', 2, 10, 'Text', 'text', '{"text":"first"}', 0, 0, NULL, NULL,
  '[{"profileId":1,"reactionType":"1"},{"profileId":null,"type":1},"x"]', 1, 1);
INSERT INTO messages VALUES ('m2', '1:2', 1, 20, 'Text', NULL, '{"text":"reply"}', 0, 0, 'm1', '{"text":"first"}', NULL, 1, 1);
INSERT INTO messages VALUES ('m3', '1:2', 1, 30, 'Text', NULL, '{"text":"orphan"}', 0, 0, 'gone', '{"text":"lost","senderId":5,"timestamp":7}', NULL, 1, 1);
CREATE TABLE media_files (media_key TEXT PRIMARY KEY, kind TEXT, data_base64 TEXT);
INSERT INTO media_files VALUES ('image:abc', 'image', 'AAAA');
CREATE TABLE avatars (media_hash TEXT PRIMARY KEY, data_base64 TEXT);
CREATE TABLE media_posters (key TEXT PRIMARY KEY, data_uri TEXT);
CREATE TABLE albums (album_id TEXT PRIMARY KEY, owner_profile_id TEXT, album_name TEXT, conversation_id TEXT,
  shared_via_message_id TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, preview_cover_base64 TEXT);
INSERT INTO albums VALUES ('a1', '2', 'Trip', '1:2', 'm1', 1, 2, 'BBBB');
CREATE TABLE album_media (content_id TEXT PRIMARY KEY, album_id TEXT NOT NULL, content_type TEXT, thumb_file TEXT,
  thumb_mime_type TEXT, remaining_views INTEGER, is_viewable INTEGER, fetched_at INTEGER);
INSERT INTO album_media VALUES ('c1', 'a1', 'image/jpeg', NULL, NULL, NULL, 1, 5);
CREATE TABLE downloaded_media (k TEXT);
CREATE TABLE drawer_media_usage (k TEXT);
CREATE TABLE block_events (k TEXT);
CREATE TABLE local_drawer_albums (id TEXT PRIMARY KEY, name TEXT, media_ids_json TEXT, created_at INTEGER, updated_at INTEGER);
INSERT INTO local_drawer_albums VALUES ('d1', 'Faves', '[1,2]', 3, 4);
CREATE TABLE outbox_messages (message_id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, payload_json TEXT NOT NULL,
  created_at INTEGER NOT NULL);
INSERT INTO outbox_messages VALUES ('o1', 'group:77', '{"target":{"type":"Group","targetId":77},"body":{"text":"hey"},"replyToMessageId":5}', 1);
INSERT INTO outbox_messages VALUES ('o2', '1:2', '{"target":{}}', 2);
INSERT INTO outbox_messages VALUES ('o3', '1:2', '[1]', 3);
PRAGMA user_version = 7;
`;
