import type { ProfileDb } from "./profileDb";
import { marks, parseJson } from "./util";

// The signed-in user's own profile as last seen on the service, and the restored copy
// that a backup import left to be applied (the import writes restored_*; the UI empties
// them as it applies them).

type Obj = Record<string, unknown>;
const isRecord = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

async function details(db: ProfileDb, table: "own_profile_details" | "restored_profile_details"): Promise<Obj | null> {
  const rows = await db.select(`SELECT data_json FROM ${table} WHERE key = 'profile'`);
  const parsed = rows[0] ? parseJson(rows[0].data_json) : null;
  return isRecord(parsed) ? parsed : null;
}

export const ownProfileDetails = (db: ProfileDb) => details(db, "own_profile_details");
export const restoredProfileDetails = (db: ProfileDb) => details(db, "restored_profile_details");

export function setOwnProfileDetails(db: ProfileDb, data: Obj) {
  return db.write("set-own-profile-details", async (x) => {
    await x.execute(
      "INSERT INTO own_profile_details (key, data_json) VALUES ('profile', $1) ON CONFLICT(key) DO UPDATE SET data_json = excluded.data_json",
      [JSON.stringify(data)],
    );
  });
}

export function clearRestoredProfileDetails(db: ProfileDb) {
  return db.write("clear-restored-profile-details", async (x) => {
    await x.execute("DELETE FROM restored_profile_details");
  });
}

export async function replaceOwnProfilePhotos(db: ProfileDb, hashes: readonly string[]) {
  await db.write("replace-own-profile-photos", async (x) => {
    await x.execute(
      hashes.length === 0
        ? "DELETE FROM own_profile_photos"
        : `DELETE FROM own_profile_photos WHERE media_hash NOT IN (${marks(hashes.length)})`,
      [...hashes],
    );
    for (const [i, hash] of hashes.entries())
      await x.execute(
        "INSERT INTO own_profile_photos (media_hash, position) VALUES ($1, $2) ON CONFLICT(media_hash) DO UPDATE SET position = excluded.position",
        [hash, i],
      );
  });
  db.mediaRowsRemoved();
}

export async function ownPhotosWithoutFile(db: ProfileDb): Promise<string[]> {
  const rows = await db.select<{ media_hash: string }>(
    "SELECT media_hash FROM own_profile_photos WHERE file IS NULL ORDER BY position ASC",
  );
  return rows.map((r) => r.media_hash);
}

export function setOwnProfilePhotoFile(db: ProfileDb, hash: string, file: string, mimeType: string | null) {
  return db.write("set-own-profile-photo-data", async (x) => {
    await x.execute("UPDATE own_profile_photos SET file = $2, mime_type = $3 WHERE media_hash = $1", [hash, file, mimeType]);
  });
}

export interface RestoredPhoto {
  mediaHash: string;
  position: number;
  mimeType: string | null;
  file: string | null;
  uploadedHash: string | null;
}

export async function restoredPhotos(db: ProfileDb): Promise<RestoredPhoto[]> {
  const rows = await db.select("SELECT * FROM restored_profile_photos ORDER BY position ASC");
  return rows.map((r) => ({
    mediaHash: String(r.media_hash),
    position: Number(r.position),
    mimeType: (r.mime_type as string | null) ?? null,
    file: (r.file as string | null) ?? null,
    uploadedHash: (r.uploaded_hash as string | null) ?? null,
  }));
}

export function markRestoredPhotoUploaded(db: ProfileDb, hash: string, uploadedHash: string) {
  return db.write("mark-restored-profile-photo-uploaded", async (x) => {
    await x.execute("UPDATE restored_profile_photos SET uploaded_hash = $2 WHERE media_hash = $1", [hash, uploadedHash]);
  });
}

export async function clearRestoredPhotos(db: ProfileDb) {
  await db.write("clear-restored-profile-photos", async (x) => {
    await x.execute("DELETE FROM restored_profile_photos");
  });
  db.mediaRowsRemoved();
}

export async function replaceOwnAlbums(
  db: ProfileDb,
  albums: readonly { albumId: string; albumName: string | null; items: readonly { contentId: string; contentType: string | null }[] }[],
) {
  await db.write("replace-own-albums", async (x) => {
    const ids = albums.map((a) => a.albumId);
    const items = albums.flatMap((a) => a.items.map((i) => i.contentId));
    await x.execute(
      ids.length === 0 ? "DELETE FROM own_albums" : `DELETE FROM own_albums WHERE album_id NOT IN (${marks(ids.length)})`,
      ids,
    );
    await x.execute(
      items.length === 0
        ? "DELETE FROM own_album_media"
        : `DELETE FROM own_album_media WHERE content_id NOT IN (${marks(items.length)})`,
      items,
    );
    for (const [p, a] of albums.entries()) {
      await x.execute(
        "INSERT INTO own_albums (album_id, position, album_name) VALUES ($1, $2, $3) " +
          "ON CONFLICT(album_id) DO UPDATE SET position = excluded.position, album_name = excluded.album_name",
        [a.albumId, p, a.albumName],
      );
      for (const [q, item] of a.items.entries())
        await x.execute(
          "INSERT INTO own_album_media (content_id, album_id, position, content_type) VALUES ($1, $2, $3, $4) " +
            "ON CONFLICT(content_id) DO UPDATE SET album_id = excluded.album_id, position = excluded.position, " +
            "content_type = COALESCE(excluded.content_type, own_album_media.content_type)",
          [item.contentId, a.albumId, q, item.contentType],
        );
    }
  });
  db.mediaRowsRemoved();
}

export async function ownAlbumItemsWithoutFile(db: ProfileDb) {
  const rows = await db.select<{ content_id: string; album_id: string; content_type: string | null }>(
    "SELECT m.content_id, m.album_id, m.content_type FROM own_album_media m JOIN own_albums a ON a.album_id = m.album_id " +
      "WHERE m.file IS NULL ORDER BY a.position ASC, m.position ASC",
  );
  return rows.map((r) => ({ contentId: r.content_id, albumId: r.album_id, contentType: r.content_type ?? null }));
}

export function setOwnAlbumItemFile(db: ProfileDb, contentId: string, file: string, contentType: string | null) {
  return db.write("set-own-album-media-data", async (x) => {
    await x.execute(
      "UPDATE own_album_media SET file = $2, content_type = COALESCE(content_type, $3) WHERE content_id = $1",
      [contentId, file, contentType],
    );
  });
}

export function replaceOwnBlockedProfiles(db: ProfileDb, profileIds: readonly string[]) {
  return db.write("replace-own-blocked-profiles", async (x) => {
    await x.execute("DELETE FROM own_blocked_profiles");
    for (const id of profileIds) await x.execute("INSERT OR IGNORE INTO own_blocked_profiles (profile_id) VALUES ($1)", [id]);
  });
}

// Restored albums not yet created on the service plus restored items whose album is still there.
export async function restoredWorkCount(db: ProfileDb): Promise<number> {
  const rows = await db.select<{ n: number }>(
    "SELECT (SELECT COUNT(*) FROM restored_own_albums WHERE uploaded_album_id IS NULL) + " +
      "(SELECT COUNT(*) FROM restored_own_album_media m WHERE EXISTS (SELECT 1 FROM restored_own_albums a WHERE a.album_id = m.album_id)) AS n",
  );
  return Number(rows[0]?.n ?? 0);
}

export function markRestoredAlbumCreated(db: ProfileDb, albumId: string, uploadedAlbumId: string) {
  return db.write("mark-restored-album-created", async (x) => {
    await x.execute("UPDATE restored_own_albums SET uploaded_album_id = $2 WHERE album_id = $1", [albumId, uploadedAlbumId]);
  });
}

export async function deleteRestoredAlbum(db: ProfileDb, albumId: string) {
  await db.write("delete-restored-album", async (x) => {
    await x.execute("DELETE FROM restored_own_album_media WHERE album_id = $1", [albumId]);
    await x.execute("DELETE FROM restored_own_albums WHERE album_id = $1", [albumId]);
  });
  db.mediaRowsRemoved();
}

export async function deleteRestoredAlbumItem(db: ProfileDb, contentId: string) {
  await db.write("delete-restored-album-media", async (x) => {
    await x.execute("DELETE FROM restored_own_album_media WHERE content_id = $1", [contentId]);
  });
  db.mediaRowsRemoved();
}

export async function restoredBlockedProfiles(db: ProfileDb): Promise<string[]> {
  return (await db.select<{ profile_id: string }>("SELECT profile_id FROM restored_blocked_profiles")).map((r) => r.profile_id);
}

export function deleteRestoredBlockedProfile(db: ProfileDb, profileId: string) {
  return db.write("delete-restored-blocked-profile", async (x) => {
    await x.execute("DELETE FROM restored_blocked_profiles WHERE profile_id = $1", [profileId]);
  });
}

export async function restoredFavorites(db: ProfileDb) {
  const rows = await db.select<{ profile_id: string; notes: string | null; phone_number: string | null }>(
    "SELECT profile_id, notes, phone_number FROM restored_favorite_profiles",
  );
  return rows.map((r) => ({ profileId: r.profile_id, notes: r.notes ?? null, phoneNumber: r.phone_number ?? null }));
}

export function deleteRestoredFavorite(db: ProfileDb, profileId: string) {
  return db.write("delete-restored-favorite", async (x) => {
    await x.execute("DELETE FROM restored_favorite_profiles WHERE profile_id = $1", [profileId]);
  });
}

// Drawer media an import brought along wait under "restored-drawer:" + the old media id
// until they are uploaded again; the oldest (lowest id) go first.
export const restoredDrawerPrefix = "restored-drawer:";

export async function restoredDrawerKeys(db: ProfileDb): Promise<string[]> {
  const rows = await db.select<{ media_key: string }>(
    "SELECT media_key FROM media_files WHERE substr(media_key, 1, length($1)) = $1",
    [restoredDrawerPrefix],
  );
  const oldId = (key: string) => Number(key.slice(restoredDrawerPrefix.length));
  return rows.map((r) => r.media_key).sort((a, b) => oldId(a) - oldId(b) || a.localeCompare(b));
}

export async function dropRestoredDrawerMedia(db: ProfileDb): Promise<string[]> {
  const keys = await restoredDrawerKeys(db);
  await db.write("drop-restored-drawer-media", async (x) => {
    await x.execute("DELETE FROM media_files WHERE substr(media_key, 1, length($1)) = $1", [restoredDrawerPrefix]);
  });
  db.mediaRowsRemoved();
  return keys;
}

export interface RestoredAlbum {
  albumId: string;
  albumName: string | null;
  uploadedAlbumId: string | null;
}

export interface RestoredAlbumItem {
  contentId: string;
  albumId: string;
  contentType: string | null;
  file: string | null;
}

export async function restoredAlbums(db: ProfileDb): Promise<RestoredAlbum[]> {
  const rows = await db.select<{ album_id: string; album_name: string | null; uploaded_album_id: string | null }>(
    "SELECT album_id, album_name, uploaded_album_id FROM restored_own_albums ORDER BY position ASC, album_id ASC",
  );
  return rows.map((r) => ({ albumId: String(r.album_id), albumName: r.album_name ?? null, uploadedAlbumId: r.uploaded_album_id ?? null }));
}

export async function restoredAlbumItems(db: ProfileDb, albumId: string): Promise<RestoredAlbumItem[]> {
  const rows = await db.select<{ content_id: string; album_id: string; content_type: string | null; file: string | null }>(
    "SELECT content_id, album_id, content_type, file FROM restored_own_album_media WHERE album_id = $1 ORDER BY position ASC, content_id ASC",
    [albumId],
  );
  return rows.map((r) => ({ contentId: String(r.content_id), albumId: String(r.album_id), contentType: r.content_type ?? null, file: r.file ?? null }));
}

export async function dropRestoredAlbums(db: ProfileDb) {
  await db.write("drop-restored-albums", async (x) => {
    await x.execute("DELETE FROM restored_own_album_media");
    await x.execute("DELETE FROM restored_own_albums");
  });
  db.mediaRowsRemoved();
}
