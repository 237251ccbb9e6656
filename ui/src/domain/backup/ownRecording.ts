import type { ProfileDb } from "../../db/profileDb";
import {
  ownAlbumItemsWithoutFile,
  ownPhotosWithoutFile,
  replaceOwnAlbums,
  replaceOwnProfilePhotos,
  setOwnAlbumItemFile,
  setOwnProfileDetails,
  setOwnProfilePhotoFile,
} from "../../db/own";
import { snapshotPhotoHashes } from "./exportFlow";

// A backup can only carry what this device has: the own profile and the own albums live on
// the service, so they are copied into the own_* tables (with their pictures in the media
// folder) while the profile is signed in, and an export then finds them there.

type Obj = Record<string, unknown>;

export const ownAlbumsEveryMs = 6 * 60 * 60 * 1000;
export const albumCacheChangeDelayMs = 30_000;
export const albumDetailSpacingMs = 500;
export const lastCompleteSyncKey = (profileId: string) => `ownAlbums.lastCompleteSync.${profileId}`;

export interface RecordedAlbumItem {
  id: string;
  contentType: string | null;
  processing: boolean;
  url: string | null;
  blurredUrl?: string | null;
}

export interface RecordingDeps {
  db: ProfileDb;
  userId: () => string | null;
  getOwnProfile: () => Promise<Obj>;
  // The own albums and one album's details; answers the page already holds may be reused.
  listOwnAlbums: () => Promise<{ id: string; name: string }[]>;
  albumDetail: (albumId: string) => Promise<{ items: RecordedAlbumItem[] }>;
  // The 1024×1024 address of a profile photo.
  photoAddress: (hash: string) => string;
  // Downloads an address into the media folder and hands the new file to `record`; false
  // when nothing was kept.
  download: (url: string, record: (file: { file: string; mimeType: string }) => Promise<void>) => Promise<boolean>;
  storage: Pick<Storage, "getItem" | "setItem">;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
  log: (message: string, detail?: unknown) => void;
}

export async function recordOwnProfile(deps: RecordingDeps): Promise<void> {
  const owner = deps.userId();
  const dbName = deps.db.fileName;
  const same = () => deps.userId() === owner && deps.db.fileName === dbName;
  try {
    const profile = await deps.getOwnProfile();
    if (!same()) return;
    await setOwnProfileDetails(deps.db, profile);
    await replaceOwnProfilePhotos(deps.db, snapshotPhotoHashes(profile));
    for (const hash of await ownPhotosWithoutFile(deps.db)) {
      if (!same()) return;
      await deps.download(deps.photoAddress(hash), (f) => setOwnProfilePhotoFile(deps.db, hash, f.file, f.mimeType));
    }
  } catch (error) {
    deps.log("[ownProfilePhotos] recording own profile failed", error);
  }
}

// The address an item is kept from: none while the service still processes it.
const itemAddress = (item: RecordedAlbumItem) => (item.processing ? null : item.url || item.blurredUrl || null);

// One recording of the own albums; `force` skips the wait since the last complete run.
async function recordAlbumsOnce(deps: RecordingDeps, force: boolean): Promise<void> {
  const owner = deps.userId();
  if (owner === null) return;
  const dbName = deps.db.fileName;
  const same = () => deps.userId() === owner && deps.db.fileName === dbName;
  const key = lastCompleteSyncKey(owner);
  const last = Number(deps.storage.getItem(key) ?? 0);
  if (!force && Number.isFinite(last) && deps.now() - last < ownAlbumsEveryMs) return;
  try {
    const albums = await deps.listOwnAlbums();
    const recorded: { albumId: string; albumName: string | null; items: { contentId: string; contentType: string | null }[] }[] = [];
    const addresses = new Map<string, string>();
    for (const [i, album] of albums.entries()) {
      if (i > 0) await deps.sleep(albumDetailSpacingMs);
      if (!same()) return;
      const detail = await deps.albumDetail(album.id);
      recorded.push({ albumId: album.id, albumName: album.name || null, items: detail.items.map((x) => ({ contentId: x.id, contentType: x.contentType })) });
      for (const item of detail.items) {
        const address = itemAddress(item);
        if (address) addresses.set(item.id, address);
      }
    }
    if (!same()) return;
    await replaceOwnAlbums(deps.db, recorded);
    for (const item of await ownAlbumItemsWithoutFile(deps.db)) {
      if (!same()) return;
      const address = addresses.get(item.contentId);
      if (address) await deps.download(address, (f) => setOwnAlbumItemFile(deps.db, item.contentId, f.file, f.mimeType));
    }
    // Only a run that left every item with its file counts; the next one tries the rest.
    if (same() && (await ownAlbumItemsWithoutFile(deps.db)).length === 0) deps.storage.setItem(key, String(deps.now()));
  } catch (error) {
    deps.log("[ownAlbums] recording own albums failed", error);
  }
}

// Runs one at a time; a request while one runs makes one more run afterwards.
export class OwnAlbumsRecorder {
  private running: Promise<void> | null = null;
  private again: boolean | null = null;

  constructor(private readonly deps: RecordingDeps) {}

  request(force = false): Promise<void> {
    if (this.running) {
      this.again = (this.again ?? false) || force;
      return this.running;
    }
    this.running = (async () => {
      let next: boolean | null = force;
      while (next !== null) {
        this.again = null;
        await recordAlbumsOnce(this.deps, next);
        next = this.again;
      }
    })().finally(() => (this.running = null));
    return this.running;
  }
}
