import { createStore } from "../../lib/store";
import { ApiFunctionError } from "../../net/errors";
import type { ProfileDb } from "../../db/profileDb";
import { remapDrawerCollectionMediaIds } from "../../db/collections";
import { deleteMediaFile, getMediaFile, renameMediaFile } from "../../db/media";
import {
  clearRestoredPhotos,
  clearRestoredProfileDetails,
  deleteRestoredAlbum,
  deleteRestoredAlbumItem,
  deleteRestoredBlockedProfile,
  deleteRestoredFavorite,
  dropRestoredAlbums,
  dropRestoredDrawerMedia,
  markRestoredAlbumCreated,
  replaceOwnBlockedProfiles,
  restoredAlbumItems,
  restoredAlbums,
  restoredBlockedProfiles,
  restoredDrawerKeys,
  restoredDrawerPrefix,
  restoredFavorites,
  restoredWorkCount,
} from "../../db/own";
import type { BackupApi } from "./api";

// What an import left in the restored_* tables goes back to the service here, one item at
// a time with pauses in between, so a restored account does not ask the service for
// everything at once. Progress lives in memory; the rows themselves are the resumable
// state: an item's row is deleted only once the service took it, so a restart picks up
// what is left.

export const restoreTaskIds = [
  "profile_details",
  "profile_photos",
  "blocked_profiles",
  "favorites",
  "drawer_media",
  "own_albums",
] as const;
export type RestoreTaskId = (typeof restoreTaskIds)[number];
export type RestoreTaskState = "running" | "queued" | "waiting_decision" | "paused" | "failed" | "done";

export const taskLabelKeys: Record<RestoreTaskId, string> = {
  profile_details: "restore_status.profile_details",
  profile_photos: "restore_status.profile_photos",
  blocked_profiles: "restore_status.blocked_profiles",
  favorites: "restore_status.favorites",
  drawer_media: "restore_status.drawer_media",
  own_albums: "restore_status.my_albums",
};

export interface TaskEntry {
  state: RestoreTaskState;
  done: number;
  total: number;
  dbName: string;
}

export interface ShownTask {
  id: RestoreTaskId;
  state: RestoreTaskState;
  done: number;
  total: number;
}

// Pauses are base + random × spread, drawn before each step.
export const pacing = {
  blocks: { base: 3000, spread: 2000 },
  favorites: { base: 3000, spread: 2000 },
  drawer: { base: 8000, spread: 4000 },
  albums: { base: 8000, spread: 4000 },
} as const;
export const failuresBeforePause = 3;
// The largest photo the service takes into the drawer or an album.
export const restoredPhotoLimit = 120 * 1024 * 1024;

// What the drawer is told about each restored item: its new media, or null when the item
// was dropped without an upload.
export interface DrawerAnnouncement {
  mediaKey: string;
  uploaded: { mediaId: string; contentType: string } | null;
}

// The uploads and album calls the media tasks make, as the chat and album screens make them.
export interface RestoreMediaDeps {
  readFile: (file: string) => Promise<Uint8Array>;
  uploadDrawerItem: (file: File) => Promise<{ mediaId: string; contentType: string }>;
  addToDrawer: (mediaId: string) => Promise<void>;
  announceDrawer: (announcement: DrawerAnnouncement) => void;
  listOwnAlbums: () => Promise<string[]>;
  createAlbum: (name: string) => Promise<string>;
  uploadAlbumItem: (albumId: string, file: File) => Promise<void>;
}

export interface RestoreDeps {
  db: ProfileDb;
  api: Pick<BackupApi, "getFavorites" | "addFavorite" | "setFavoriteNote" | "getBlockedIds" | "blockProfile">;
  media: RestoreMediaDeps;
  // The signed-in profile now; a loop stops as soon as it is another one.
  userId: () => string | null;
  sleep: (ms: number) => Promise<void>;
  random: () => number;
  log: (message: string, detail?: unknown) => void;
}

// A profile that no longer exists: nothing to restore for it, and no failure either.
const isGone = (error: unknown) => error instanceof ApiFunctionError && [400, 404, 410].includes(error.status);

type Pending = Partial<Record<RestoreTaskId, number>>;

async function countRows(db: ProfileDb, query: string): Promise<number> {
  const rows = await db.select<{ n: number }>(query);
  return Number(rows[0]?.n ?? 0);
}

// Work left per task, counted from the database.
export async function pendingWork(db: ProfileDb): Promise<Pending> {
  return {
    profile_details: Math.min(await countRows(db, "SELECT COUNT(*) AS n FROM restored_profile_details"), 1),
    profile_photos: await countRows(db, "SELECT COUNT(*) AS n FROM restored_profile_photos"),
    blocked_profiles: await countRows(db, "SELECT COUNT(*) AS n FROM restored_blocked_profiles"),
    favorites: await countRows(db, "SELECT COUNT(*) AS n FROM restored_favorite_profiles"),
    drawer_media: (await restoredDrawerKeys(db)).length,
    own_albums: await restoredWorkCount(db),
  };
}

const subtypeOf = (mime: string) => (mime.split("/")[1] ?? "").split(";")[0].replace(/[^a-z0-9.+-]/gi, "") || "bin";

// The file an item is uploaded as: its stored type, else the usual one of its kind.
function restoredFile(bytes: Uint8Array, mime: string | null, kind: string, name: string): File {
  const type = mime || (kind === "video" ? "video/mp4" : "image/jpeg");
  return new File([new Uint8Array(bytes)], `${name}.${subtypeOf(type)}`, { type });
}

const isVideo = (file: File) => file.type.startsWith("video/");

// What the status screens show: running entries as they are, pending work as queued or
// waiting for the user (or paused/failed as its entry says), finished entries as done.
export function shownTasks(entries: ReadonlyMap<RestoreTaskId, TaskEntry>, pending: Pending, dbName: string): ShownTask[] {
  const out: ShownTask[] = [];
  for (const id of restoreTaskIds) {
    const entry = entries.get(id);
    const own = entry && entry.dbName === dbName ? entry : undefined;
    const left = pending[id] ?? 0;
    if (own?.state === "running") out.push({ id, state: "running", done: own.done, total: own.total });
    else if (left > 0) {
      const decided = own && (own.state === "paused" || own.state === "failed") ? own.state : undefined;
      const waiting = id === "profile_details" || id === "profile_photos" ? "waiting_decision" : "queued";
      out.push({ id, state: decided ?? waiting, done: 0, total: left });
    } else if (own?.state === "done") out.push({ id, state: "done", done: own.total, total: own.total });
  }
  return out;
}

interface QueueItem {
  profileId: string;
  attempt: () => Promise<void>;
  forget: () => Promise<void>;
}

export class RestoreTasks {
  readonly entries = createStore<ReadonlyMap<RestoreTaskId, TaskEntry>>(new Map());
  private readonly stops = new Set<RestoreTaskId>();
  private readonly running = new Set<RestoreTaskId>();

  constructor(private readonly deps: RestoreDeps) {}

  private setEntry(id: RestoreTaskId, entry: Omit<TaskEntry, "dbName"> | null, dbName: string) {
    this.entries.update((current) => {
      const next = new Map(current);
      if (entry) next.set(id, { ...entry, dbName });
      else next.delete(id);
      return next;
    });
  }

  // Progress of a step run outside the paced chains (the profile the user takes over).
  report(id: RestoreTaskId, entry: Omit<TaskEntry, "dbName"> | null): void {
    this.setEntry(id, entry, this.deps.db.fileName);
  }

  async list(): Promise<ShownTask[]> {
    const dbName = this.deps.db.fileName;
    return shownTasks(this.entries.get(), await pendingWork(this.deps.db), dbName);
  }

  // The two chains of a profile start, side by side: drawer media then own albums; blocks,
  // the current block list, then favourites.
  async startChains(): Promise<void> {
    await Promise.all([
      (async () => {
        await this.run("drawer_media");
        await this.run("own_albums");
      })(),
      (async () => {
        await this.run("blocked_profiles");
        await this.recordBlockList();
        await this.run("favorites");
      })(),
    ]);
  }

  // One task at once; a second start while it runs is ignored.
  async run(id: RestoreTaskId): Promise<void> {
    if (id === "profile_details" || id === "profile_photos") return;
    if (this.running.has(id) || this.deps.userId() === null) return;
    this.running.add(id);
    this.stops.delete(id);
    try {
      if (id === "blocked_profiles") await this.paced(id, await this.blockQueue(), pacing.blocks, "[ownBlocklist]");
      else if (id === "favorites") await this.paced(id, await this.favoriteQueue(), pacing.favorites, "[restoredFavorites]");
      else if (id === "drawer_media") await this.drawerMedia();
      else await this.ownAlbums();
    } catch (error) {
      this.deps.log(id === "own_albums" ? "[ownAlbums] restoring own albums failed" : `[restore] ${id} failed`, error);
      this.setEntry(id, null, this.deps.db.fileName);
    } finally {
      this.running.delete(id);
    }
  }

  // Drops what is still pending; what was already restored stays on the service.
  async stop(id: RestoreTaskId): Promise<void> {
    this.stops.add(id);
    const db = this.deps.db;
    if (id === "favorites") await db.write("drop-restored-favorites", (x) => x.execute("DELETE FROM restored_favorite_profiles"));
    else if (id === "blocked_profiles")
      await db.write("drop-restored-blocked-profiles", (x) => x.execute("DELETE FROM restored_blocked_profiles"));
    else if (id === "profile_details") await clearRestoredProfileDetails(db);
    else if (id === "profile_photos") await clearRestoredPhotos(db);
    else if (id === "drawer_media")
      for (const mediaKey of await dropRestoredDrawerMedia(db)) this.deps.media.announceDrawer({ mediaKey, uploaded: null });
    else if (id === "own_albums") await dropRestoredAlbums(db);
    this.setEntry(id, null, db.fileName);
  }

  private pause(p: { base: number; spread: number }) {
    return this.deps.sleep(p.base + this.deps.random() * p.spread);
  }

  // Whether a loop of `owner`'s database may go on changing things on the service.
  private mayGoOn(id: RestoreTaskId, owner: string | null, dbName: string): boolean {
    return this.deps.userId() === owner && this.deps.db.fileName === dbName && !this.stops.has(id);
  }

  // Each restored drawer item is uploaded again like a chat upload and added to the drawer;
  // its row then carries the new id, and so do the drawer collections that held the old one.
  private async drawerMedia(): Promise<void> {
    const { db, media, log } = this.deps;
    const keys = await restoredDrawerKeys(db);
    if (keys.length === 0) return;
    const owner = this.deps.userId();
    const dbName = db.fileName;
    const total = keys.length;
    let handled = 0;
    let failures = 0;
    this.setEntry("drawer_media", { state: "running", done: 0, total }, dbName);
    for (const key of keys) {
      await this.pause(pacing.drawer);
      if (!this.mayGoOn("drawer_media", owner, dbName)) {
        this.setEntry("drawer_media", null, dbName);
        return;
      }
      const oldId = key.slice(restoredDrawerPrefix.length);
      try {
        const row = await getMediaFile(db, key);
        const bytes = row?.file ? await media.readFile(row.file).catch(() => null) : null;
        const file = row && bytes && bytes.length > 0 ? restoredFile(bytes, row.mimeType, row.kind, `drawer-${oldId}`) : null;
        if (!file || (!isVideo(file) && file.size > restoredPhotoLimit)) {
          await deleteMediaFile(db, key);
          media.announceDrawer({ mediaKey: key, uploaded: null });
        } else {
          const uploaded = await media.uploadDrawerItem(file);
          await media.addToDrawer(uploaded.mediaId);
          await renameMediaFile(db, key, `drawer:${uploaded.mediaId}`);
          if (/^\d+$/.test(oldId) && /^\d+$/.test(uploaded.mediaId))
            await remapDrawerCollectionMediaIds(db, { [Number(oldId)]: Number(uploaded.mediaId) });
          media.announceDrawer({ mediaKey: key, uploaded });
        }
        handled++;
        failures = 0;
      } catch (error) {
        log("[restoredDrawerMedia] upload failed", error);
        if (++failures >= failuresBeforePause) {
          log("[restoredDrawerMedia] stopping after repeated failures, resuming on next start");
          this.setEntry("drawer_media", { state: "paused", done: handled, total }, dbName);
          return;
        }
      }
      this.setEntry("drawer_media", { state: "running", done: handled, total }, dbName);
    }
    const left = (await restoredDrawerKeys(db)).length;
    this.setEntry("drawer_media", { state: left > 0 ? "paused" : "done", done: handled, total }, dbName);
  }

  // Restored albums are created anew and their items uploaded into them. An archive of this
  // very account names albums the service still has: those are dropped, never copied.
  private async ownAlbums(): Promise<void> {
    const { db, media, log } = this.deps;
    let albums = await restoredAlbums(db);
    if (albums.length === 0) return;
    const owner = this.deps.userId();
    const dbName = db.fileName;
    const current = new Set(await media.listOwnAlbums());
    for (const album of albums) {
      const stale = album.uploadedAlbumId === null ? current.has(album.albumId) : !current.has(album.uploadedAlbumId);
      if (stale) await deleteRestoredAlbum(db, album.albumId);
    }
    const total = await restoredWorkCount(db);
    if (total === 0) {
      await dropRestoredAlbums(db);
      return;
    }
    albums = await restoredAlbums(db);
    let handled = 0;
    let failures = 0;
    let steps = 0;
    const set = (state: RestoreTaskState) => this.setEntry("own_albums", { state, done: handled, total }, dbName);
    // A step: the pause (none before the first), the checks, then `act`. False ends the run.
    const step = async (act: () => Promise<void>): Promise<boolean | "failed"> => {
      if (steps++ > 0) await this.pause(pacing.albums);
      if (!this.mayGoOn("own_albums", owner, dbName)) {
        this.setEntry("own_albums", null, dbName);
        return false;
      }
      try {
        await act();
        handled++;
        failures = 0;
        set("running");
        return true;
      } catch (error) {
        log("[ownAlbums] restoring an album step failed", error);
        if (++failures >= failuresBeforePause) {
          set("paused");
          return false;
        }
        return "failed";
      }
    };
    set("running");
    for (const album of albums) {
      let target = album.uploadedAlbumId;
      if (target === null) {
        const made = await step(async () => {
          target = await media.createAlbum(album.albumName || "Album");
          await markRestoredAlbumCreated(db, album.albumId, target);
        });
        if (made === false) return;
        if (made === "failed" || target === null) continue;
      }
      const albumId: string = target;
      for (const item of await restoredAlbumItems(db, album.albumId)) {
        const done = await step(async () => {
          const bytes = item.file ? await media.readFile(item.file).catch(() => null) : null;
          const file = bytes && bytes.length > 0 ? restoredFile(bytes, item.contentType, "", `album-${item.contentId}`) : null;
          if (file && (isVideo(file) || file.size <= restoredPhotoLimit)) await media.uploadAlbumItem(albumId, file);
          await deleteRestoredAlbumItem(db, item.contentId);
        });
        if (done === false) return;
      }
      if ((await restoredAlbumItems(db, album.albumId)).length === 0) await deleteRestoredAlbum(db, album.albumId);
    }
    set((await restoredWorkCount(db)) > 0 ? "paused" : "done");
  }

  private async recordBlockList(): Promise<void> {
    try {
      await replaceOwnBlockedProfiles(this.deps.db, await this.deps.api.getBlockedIds());
    } catch (error) {
      this.deps.log("[ownBlocklist] recording the block list failed", error);
    }
  }

  private async blockQueue(): Promise<QueueItem[] | null> {
    const { db, api } = this.deps;
    const owner = this.deps.userId();
    const restored = await restoredBlockedProfiles(db);
    // Nothing restored asks the service nothing and leaves no entry behind.
    if (restored.length === 0) return null;
    const blocked = new Set(await api.getBlockedIds());
    const queue: QueueItem[] = [];
    for (const profileId of restored) {
      const forget = () => deleteRestoredBlockedProfile(db, profileId);
      if (profileId === owner || blocked.has(profileId)) await forget();
      else queue.push({ profileId, attempt: () => api.blockProfile(profileId), forget });
    }
    return queue;
  }

  private async favoriteQueue(): Promise<QueueItem[] | null> {
    const { db, api } = this.deps;
    const owner = this.deps.userId();
    const restored = await restoredFavorites(db);
    if (restored.length === 0) return null;
    let current: Map<string, { note?: string | null; phoneNumber?: string | null }> | null = null;
    try {
      current = new Map((await api.getFavorites()).map((f) => [f.profileId, f]));
    } catch (error) {
      // Without the current list every restored favourite is added; adding one twice is harmless.
      this.deps.log("[restoredFavorites] loading current favorites failed", error);
    }
    const queue: QueueItem[] = [];
    for (const f of restored) {
      const forget = () => deleteRestoredFavorite(db, f.profileId);
      const extra = Boolean(f.notes || f.phoneNumber);
      const now = current?.get(f.profileId);
      if (f.profileId === owner || (now && (now.note || now.phoneNumber || !extra))) {
        await forget();
        continue;
      }
      const attempt = async () => {
        if (!now) await api.addFavorite(f.profileId);
        if (extra) await api.setFavoriteNote(f.profileId, f.notes || null, f.phoneNumber || null);
      };
      queue.push({ profileId: f.profileId, attempt, forget });
    }
    return queue;
  }

  private async paced(
    id: RestoreTaskId,
    queue: QueueItem[] | null,
    pause: { base: number; spread: number },
    tag: string,
  ): Promise<void> {
    if (!queue) return;
    const { deps } = this;
    const owner = deps.userId();
    const dbName = deps.db.fileName;
    const total = queue.length;
    let handled = 0;
    let failures = 0;
    this.setEntry(id, { state: total === 0 ? "done" : "running", done: 0, total }, dbName);
    while (queue.length > 0) {
      await deps.sleep(pause.base + deps.random() * pause.spread);
      if (deps.userId() !== owner || deps.db.fileName !== dbName || this.stops.has(id)) {
        this.setEntry(id, null, dbName);
        return;
      }
      const item = queue.shift()!;
      try {
        await item.attempt();
        await item.forget();
        handled++;
        failures = 0;
      } catch (error) {
        if (isGone(error)) {
          deps.log(`${tag} profile gone, skipping`, item.profileId);
          await item.forget();
          handled++;
        } else {
          deps.log(`${tag} restoring failed`, error);
          queue.push(item);
          if (++failures >= failuresBeforePause) {
            deps.log(`${tag} stopping after repeated failures, resuming on next start`);
            this.setEntry(id, { state: "paused", done: handled, total }, dbName);
            return;
          }
        }
      }
      this.setEntry(id, { state: "running", done: handled, total }, dbName);
    }
    this.setEntry(id, { state: "done", done: total, total }, dbName);
  }
}
