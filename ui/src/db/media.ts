import type { ProfileDb } from "./profileDb";
import { bool, chunks, flag, marks, numOrNull } from "./util";

export interface MediaFile {
  mediaKey: string;
  conversationId: string | null;
  messageId: string | null;
  kind: "image" | "video" | "audio";
  mimeType: string | null;
  file: string | null;
  contentHash: string | null;
  viewOnce: boolean;
  sizeBytes: number | null;
  fetchStatus: "ok" | "failed";
  fetchedAt: number;
}

export type MediaFileInput = Omit<MediaFile, "fetchedAt" | "viewOnce" | "fetchStatus"> &
  Partial<Pick<MediaFile, "viewOnce" | "fetchStatus">> & { senderId?: number | null };

const FORGET_PER_STATEMENT = 500;

export function toMediaFile(r: Record<string, unknown>): MediaFile {
  return {
    mediaKey: String(r.media_key),
    conversationId: (r.conversation_id as string | null) ?? null,
    messageId: (r.message_id as string | null) ?? null,
    kind: r.kind as MediaFile["kind"],
    mimeType: (r.mime_type as string | null) ?? null,
    file: (r.file as string | null) ?? null,
    contentHash: (r.content_hash as string | null) ?? null,
    viewOnce: bool(r.view_once),
    sizeBytes: numOrNull(r.size_bytes),
    fetchStatus: (r.fetch_status as MediaFile["fetchStatus"]) ?? "ok",
    fetchedAt: Number(r.fetched_at),
  };
}

// A preview captured for a reply or a reaction has no message id; it must not erase the
// one already known for the same key.
export function saveMediaFile(db: ProfileDb, m: MediaFileInput) {
  const now = db.now();
  return db.write("upsert-media-file", async (c) => {
    await c.execute(
      "INSERT INTO media_files (media_key, conversation_id, message_id, kind, mime_type, file, content_hash, view_once, " +
        "size_bytes, fetch_status, fetched_at, sender_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12) " +
        "ON CONFLICT(media_key) DO UPDATE SET conversation_id = excluded.conversation_id, " +
        "message_id = COALESCE(excluded.message_id, media_files.message_id), kind = excluded.kind, " +
        "mime_type = excluded.mime_type, file = excluded.file, content_hash = excluded.content_hash, " +
        "view_once = excluded.view_once, size_bytes = excluded.size_bytes, fetch_status = excluded.fetch_status, " +
        "fetched_at = excluded.fetched_at, sender_id = excluded.sender_id",
      [
        m.mediaKey,
        m.conversationId,
        m.messageId,
        m.kind,
        m.mimeType,
        m.file,
        m.contentHash,
        flag(m.viewOnce),
        m.sizeBytes,
        m.fetchStatus ?? "ok",
        now,
        m.senderId ?? null,
      ],
    );
  });
}

export async function getMediaFile(db: ProfileDb, key: string): Promise<MediaFile | null> {
  const rows = await db.select("SELECT * FROM media_files WHERE media_key = $1", [key]);
  return rows[0] ? toMediaFile(rows[0]) : null;
}

export async function mediaOfMessage(db: ProfileDb, messageId: string): Promise<MediaFile | null> {
  const rows = await db.select(
    "SELECT * FROM media_files WHERE message_id = $1 AND fetch_status = 'ok' ORDER BY fetched_at DESC LIMIT 1",
    [messageId],
  );
  return rows[0] ? toMediaFile(rows[0]) : null;
}

export async function mediaKeysWithPrefix(db: ProfileDb, prefix: string): Promise<{ mediaKey: string; kind: string }[]> {
  const rows = await db.select<{ media_key: string; kind: string }>(
    "SELECT media_key, kind FROM media_files WHERE substr(media_key, 1, length($1)) = $1",
    [prefix],
  );
  return rows.map((r) => ({ mediaKey: r.media_key, kind: r.kind }));
}

export function renameMediaFile(db: ProfileDb, from: string, to: string) {
  return db.write("rename-media-file", async (c) => {
    await c.execute("UPDATE media_files SET media_key = $2 WHERE media_key = $1", [from, to]);
  });
}

export async function deleteMediaFile(db: ProfileDb, key: string) {
  await db.write("delete-media-file", async (c) => {
    await c.execute("DELETE FROM media_files WHERE media_key = $1", [key]);
  });
  db.mediaRowsRemoved();
}

export function markMediaSentBy(db: ProfileDb, keys: readonly string[], senderId: number) {
  return db.write("mark-media-files-sent-by", async (c) => {
    for (const part of chunks(keys, 500))
      await c.execute(`UPDATE media_files SET sender_id = $1 WHERE media_key IN (${marks(part.length, 2)})`, [
        senderId,
        ...part,
      ]);
  });
}

export async function deleteStaleDrawerMedia(db: ProfileDb, keep: readonly string[]) {
  await db.write("delete-stale-drawer-media", async (c) => {
    await c.execute(
      keep.length === 0
        ? "DELETE FROM media_files WHERE media_key LIKE 'drawer:%'"
        : `DELETE FROM media_files WHERE media_key LIKE 'drawer:%' AND media_key NOT IN (${marks(keep.length)})`,
      [...keep],
    );
  });
  db.mediaRowsRemoved();
}

export interface GalleryItem extends MediaFile {
  senderId: number | null;
}

// Media that may be shown again later: view-once and expiring media never are.
export async function conversationGallery(db: ProfileDb, conversationId: string): Promise<GalleryItem[]> {
  const rows = await db.select(
    "SELECT mf.*, COALESCE(m.sender_id, mf.sender_id) AS resolved_sender_id FROM media_files mf " +
      "LEFT JOIN messages m ON m.message_id = mf.message_id " +
      "WHERE mf.conversation_id = $1 AND mf.fetch_status = 'ok' AND mf.kind IN ('image', 'video') " +
      "AND mf.view_once = 0 AND COALESCE(m.unsent, 0) = 0 " +
      "AND COALESCE(m.type, '') NOT IN ('ExpiringImage', 'PrivateVideo') " +
      "AND COALESCE(m.chat1_type, '') NOT IN ('expiring_image', 'expiring_video', 'private_video') " +
      "AND NOT (mf.kind = 'video' AND m.body_json IS NOT NULL AND json_valid(m.body_json) AND (" +
      "COALESCE(json_extract(m.body_json, '$.maxViews'), 999999) < 999999 OR " +
      "COALESCE(json_extract(m.body_json, '$.viewsRemaining'), 999999) < 999999)) " +
      "ORDER BY COALESCE(m.timestamp, mf.fetched_at) DESC",
    [conversationId],
  );
  return rows.map((r) => ({ ...toMediaFile(r), senderId: numOrNull(r.resolved_sender_id) }));
}

const FILE_COLUMNS = [
  ["media_files", "file"],
  ["avatars", "file"],
  ["albums", "preview_cover_file"],
  ["album_media", "thumb_file"],
  ["own_profile_photos", "file"],
  ["restored_profile_photos", "file"],
  ["own_album_media", "file"],
  ["restored_own_album_media", "file"],
] as const;

export async function filesInUse(db: ProfileDb): Promise<Set<string>> {
  const query = FILE_COLUMNS.map(([t, c]) => `SELECT ${c} AS file FROM ${t} WHERE ${c} IS NOT NULL`).join(" UNION ");
  const rows = await db.select<{ file: string }>(query);
  return new Set(rows.map((r) => r.file));
}

// Files the sweep found missing on disk: rows that only exist for them go, other rows
// keep their data and lose the file name.
export function forgetKeptFiles(db: ProfileDb, files: readonly string[]) {
  return db.write("forget-kept-files", async (c) => {
    for (const part of chunks(files, FORGET_PER_STATEMENT)) {
      const list = marks(part.length);
      for (const [table, column] of FILE_COLUMNS) {
        const q =
          table === "media_files" || table === "avatars"
            ? `DELETE FROM ${table} WHERE ${column} IN (${list})`
            : `UPDATE ${table} SET ${column} = NULL WHERE ${column} IN (${list})`;
        await c.execute(q, part);
      }
    }
  });
}

// --- albums seen in chats

export interface Album {
  albumId: string;
  ownerProfileId: string | null;
  albumName: string | null;
  conversationId: string | null;
  sharedViaMessageId: string | null;
  previewCoverFile: string | null;
  previewCoverMimeType: string | null;
  previewCoverSource: string | null;
  createdAt: number;
  updatedAt: number;
}

export interface AlbumItem {
  contentId: string;
  albumId: string;
  contentType: string | null;
  thumbFile: string | null;
  thumbMimeType: string | null;
  remainingViews: number | null;
  isViewable: boolean | null;
  fetchedAt: number | null;
  position: number | null;
}

const toAlbum = (r: Record<string, unknown>): Album => ({
  albumId: String(r.album_id),
  ownerProfileId: (r.owner_profile_id as string | null) ?? null,
  albumName: (r.album_name as string | null) ?? null,
  conversationId: (r.conversation_id as string | null) ?? null,
  sharedViaMessageId: (r.shared_via_message_id as string | null) ?? null,
  previewCoverFile: (r.preview_cover_file as string | null) ?? null,
  previewCoverMimeType: (r.preview_cover_mime_type as string | null) ?? null,
  previewCoverSource: (r.preview_cover_source as string | null) ?? null,
  createdAt: Number(r.created_at),
  updatedAt: Number(r.updated_at),
});

const toAlbumItem = (r: Record<string, unknown>): AlbumItem => ({
  contentId: String(r.content_id),
  albumId: String(r.album_id),
  contentType: (r.content_type as string | null) ?? null,
  thumbFile: (r.thumb_file as string | null) ?? null,
  thumbMimeType: (r.thumb_mime_type as string | null) ?? null,
  remainingViews: numOrNull(r.remaining_views),
  isViewable: r.is_viewable === null || r.is_viewable === undefined ? null : bool(r.is_viewable),
  fetchedAt: numOrNull(r.fetched_at),
  position: numOrNull(r.position),
});

export async function saveAlbumCover(db: ProfileDb, albumId: string, file: string, mimeType: string, source: string) {
  const now = db.now();
  await db.write("upsert-album-preview-cover", async (c) => {
    await c.execute(
      "INSERT INTO albums (album_id, created_at, updated_at, preview_cover_file, preview_cover_mime_type, preview_cover_source) " +
        "VALUES ($1, $2, $2, $3, $4, $5) ON CONFLICT(album_id) DO UPDATE SET preview_cover_file = excluded.preview_cover_file, " +
        "preview_cover_mime_type = excluded.preview_cover_mime_type, preview_cover_source = excluded.preview_cover_source, " +
        "updated_at = excluded.updated_at",
      [albumId, now, file, mimeType, source],
    );
  });
  db.mediaRowsRemoved();
}

// What an album message tells of its album: who keeps it, its name and the chat it came
// through. A field the message leaves out keeps what was known.
export function noteAlbumSeen(
  db: ProfileDb,
  seen: { albumId: string; ownerProfileId: string | null; albumName: string | null; conversationId: string | null; messageId: string | null },
) {
  const now = db.now();
  return db.write("note-album-seen", async (c) => {
    await c.execute(
      "INSERT INTO albums (album_id, owner_profile_id, album_name, conversation_id, shared_via_message_id, created_at, updated_at) " +
        "VALUES ($1, $2, $3, $4, $5, $6, $6) ON CONFLICT(album_id) DO UPDATE SET " +
        "owner_profile_id = COALESCE(excluded.owner_profile_id, albums.owner_profile_id), " +
        "album_name = COALESCE(excluded.album_name, albums.album_name), " +
        "conversation_id = COALESCE(excluded.conversation_id, albums.conversation_id), " +
        "shared_via_message_id = COALESCE(excluded.shared_via_message_id, albums.shared_via_message_id), updated_at = excluded.updated_at",
      [seen.albumId, seen.ownerProfileId, seen.albumName, seen.conversationId, seen.messageId, now],
    );
  });
}

export async function getAlbumItem(db: ProfileDb, contentId: string): Promise<AlbumItem | null> {
  const rows = await db.select("SELECT * FROM album_media WHERE content_id = $1", [contentId]);
  return rows[0] ? toAlbumItem(rows[0]) : null;
}

export async function getAlbum(db: ProfileDb, albumId: string): Promise<Album | null> {
  const rows = await db.select("SELECT * FROM albums WHERE album_id = $1", [albumId]);
  return rows[0] ? toAlbum(rows[0]) : null;
}

export async function conversationAlbums(db: ProfileDb, conversationId: string): Promise<Album[]> {
  const rows = await db.select("SELECT * FROM albums WHERE conversation_id = $1 ORDER BY updated_at DESC", [conversationId]);
  return rows.map(toAlbum);
}

export function saveAlbumItem(db: ProfileDb, item: Omit<AlbumItem, "fetchedAt">) {
  const now = db.now();
  return db.write("upsert-album-media", async (c) => {
    await c.execute(
      "INSERT INTO album_media (content_id, album_id, content_type, thumb_file, thumb_mime_type, remaining_views, " +
        "is_viewable, fetched_at, position) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) " +
        "ON CONFLICT(content_id) DO UPDATE SET album_id = excluded.album_id, content_type = excluded.content_type, " +
        "thumb_file = excluded.thumb_file, thumb_mime_type = excluded.thumb_mime_type, " +
        "remaining_views = excluded.remaining_views, is_viewable = excluded.is_viewable, fetched_at = excluded.fetched_at, " +
        "position = COALESCE(excluded.position, album_media.position)",
      [
        item.contentId,
        item.albumId,
        item.contentType,
        item.thumbFile,
        item.thumbMimeType,
        item.remainingViews,
        item.isViewable === null ? null : flag(item.isViewable),
        now,
        item.position,
      ],
    );
  });
}

export async function albumItems(db: ProfileDb, albumId: string): Promise<AlbumItem[]> {
  const rows = await db.select("SELECT * FROM album_media WHERE album_id = $1 ORDER BY position IS NULL, position ASC", [
    albumId,
  ]);
  return rows.map(toAlbumItem);
}

// Albums others shared with the user: the newest message decides each album's expiration type.
export async function sharedAlbumExpirations(db: ProfileDb, ownId: string): Promise<Record<string, string>> {
  const rows = await db.select<{ album_id: unknown; expiration: unknown }>(
    "SELECT json_extract(body_json, '$.albumId') AS album_id, json_extract(body_json, '$.expirationType') AS expiration " +
      "FROM messages WHERE type IN ('Album', 'ExpiringAlbum', 'ExpiringAlbumV2') AND sender_id != $1 AND unsent = 0 " +
      "AND json_valid(body_json) ORDER BY timestamp DESC",
    [/^\d+$/.test(ownId) ? ownId : 0],
  );
  const out: Record<string, string> = {};
  for (const r of rows) {
    if (r.album_id === null || r.expiration === null) continue;
    const key = String(r.album_id);
    if (!(key in out)) out[key] = String(r.expiration);
  }
  return out;
}

// Albums others shared with the user as the kept album messages tell them, newest first.
export async function sharedAlbumMessages(
  db: ProfileDb,
  ownId: string,
): Promise<{ albumId: string; albumName: string | null; ownerProfileId: string; conversationId: string }[]> {
  const rows = await db.select<{ album_id: unknown; album_name: unknown; owner: unknown; sender_id: unknown; conversation_id: unknown }>(
    "SELECT json_extract(body_json, '$.albumId') AS album_id, json_extract(body_json, '$.albumName') AS album_name, " +
      "json_extract(body_json, '$.ownerProfileId') AS owner, sender_id, conversation_id " +
      "FROM messages WHERE type IN ('Album', 'ExpiringAlbum', 'ExpiringAlbumV2') AND sender_id != $1 AND unsent = 0 " +
      "AND json_valid(body_json) ORDER BY timestamp DESC",
    [/^\d+$/.test(ownId) ? ownId : 0],
  );
  return rows
    .filter((r) => r.album_id !== null && r.album_id !== undefined)
    .map((r) => ({
      albumId: String(r.album_id),
      albumName: typeof r.album_name === "string" && r.album_name !== "" ? r.album_name : null,
      ownerProfileId: String(r.owner ?? r.sender_id),
      conversationId: String(r.conversation_id),
    }));
}

// --- avatars

export function saveAvatar(db: ProfileDb, hash: string, file: string, mimeType: string | null) {
  const now = db.now();
  return db.write("upsert-avatar", async (c) => {
    await c.execute(
      "INSERT INTO avatars (media_hash, file, mime_type, fetched_at) VALUES ($1, $2, $3, $4) " +
        "ON CONFLICT(media_hash) DO UPDATE SET file = excluded.file, mime_type = excluded.mime_type, fetched_at = excluded.fetched_at",
      [hash, file, mimeType, now],
    );
  });
}

export async function getAvatar(db: ProfileDb, hash: string): Promise<{ file: string; mimeType: string | null } | null> {
  const rows = await db.select<{ file: string; mime_type: string | null }>(
    "SELECT file, mime_type FROM avatars WHERE media_hash = $1",
    [hash],
  );
  return rows[0] ? { file: rows[0].file, mimeType: rows[0].mime_type ?? null } : null;
}
