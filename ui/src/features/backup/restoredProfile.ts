import type { ProfileDb } from "../../db/profileDb";
import {
  clearRestoredPhotos,
  clearRestoredProfileDetails,
  markRestoredPhotoUploaded,
  restoredPhotos,
  restoredProfileDetails,
  type RestoredPhoto,
} from "../../db/own";
import type { RestoreTaskId, TaskEntry } from "../../domain/backup/restoreTasks";

// The own profile of a backup is never applied behind the user's back: a banned account's
// name and photos can get the new profile banned too. So it waits in the restored_*
// tables until the user answers the prompt, and only what differs from the profile as it
// is now is offered at all.

type Obj = Record<string, unknown>;
const isRecord = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

export const maxRestoredPhotos = 5;
export const maxSongs = 5;
export const photoPacing = { base: 6000, spread: 4000 };

// What a profile update carries; the rest of a stored profile describes the profile as
// seen (songs and trips go through calls of their own).
const textFields = ["displayName", "about"] as const;
const groupFields = ["attributes", "social", "visibility"] as const;

export interface RestoredProfileDeps {
  db: ProfileDb;
  api: {
    getOwnProfile: () => Promise<Obj>;
    patchOwnProfile: (change: Obj) => Promise<void>;
    setSongs: (songIds: readonly string[]) => Promise<void>;
    addTrip: (trip: Obj) => Promise<void>;
    setProfilePhotos: (hashes: readonly string[]) => Promise<void>;
  };
  // The bytes of a file of the profile's media folder.
  readFile: (file: string) => Promise<Uint8Array>;
  // Sanitises and uploads a profile photo with its centred square thumbnail; the new hash.
  uploadPhoto: (file: File) => Promise<string>;
  report: (id: RestoreTaskId, entry: Omit<TaskEntry, "dbName"> | null) => void;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
  random: () => number;
  log: (message: string, detail?: unknown) => void;
}

export interface RestoredProfileOffer {
  details: Obj | null;
  photos: RestoredPhoto[];
}

const same = (a: unknown, b: unknown) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

function songIds(profile: Obj): string[] {
  const ids = profile.songIds;
  return Array.isArray(ids) ? ids.filter((id): id is string => typeof id === "string").slice(0, maxSongs) : [];
}

const tripKey = (trip: Obj) => `${String(trip.geohash)}|${String(trip.startsAt)}|${String(trip.endsAt)}`;

function trips(profile: Obj): Obj[] {
  return Array.isArray(profile.travelPlans) ? profile.travelPlans.filter(isRecord) : [];
}

// The backup's trips still ahead that the profile does not have yet.
export function missingTrips(backup: Obj, current: Obj, now: number): Obj[] {
  const have = new Set(trips(current).map(tripKey));
  return trips(backup).filter((trip) => typeof trip.endsAt === "number" && trip.endsAt > now && !have.has(tripKey(trip)));
}

// The update form of a stored profile: its texts and the groups as the backup has them.
export function updateForm(details: Obj): Obj {
  const form: Obj = {};
  for (const field of textFields) if (details[field] !== undefined) form[field] = details[field];
  for (const group of groupFields) if (isRecord(details[group])) form[group] = details[group];
  return form;
}

// Whether applying the backup would change anything: a text, an attribute, social link or
// visibility flag the backup has, the songs, or a trip still ahead.
export function detailsDiffer(backup: Obj, current: Obj, now: number): boolean {
  if (textFields.some((f) => backup[f] !== undefined && !same(backup[f], current[f]))) return true;
  for (const group of groupFields) {
    const mine = backup[group];
    if (!isRecord(mine)) continue;
    const theirs = isRecord(current[group]) ? current[group] : {};
    if (Object.keys(mine).some((key) => !same(mine[key], theirs[key]))) return true;
  }
  if (Array.isArray(backup.songIds) && !same(songIds(backup), songIds(current))) return true;
  return missingTrips(backup, current, now).length > 0;
}

function currentPhotoHashes(profile: Obj): string[] {
  const media = Array.isArray(profile.media) ? profile.media.filter(isRecord) : [];
  const hashes = media.map((m) => m.hash).filter((h): h is string => typeof h === "string");
  if (hashes.length === 0 && typeof profile.primaryMediaHash === "string") hashes.push(profile.primaryMediaHash);
  return hashes;
}

// What the prompt should offer; null when there is nothing to decide. A restored copy
// that equals the profile as it is now is dropped on the way.
export async function restoredProfileOffer(deps: RestoredProfileDeps): Promise<RestoredProfileOffer | null> {
  let details = await restoredProfileDetails(deps.db);
  let photos = (await restoredPhotos(deps.db)).slice(0, maxRestoredPhotos);
  if (!details && photos.length === 0) return null;
  let current: Obj;
  try {
    current = await deps.api.getOwnProfile();
  } catch (error) {
    deps.log("[RestoredProfilePrompt] loading current profile failed", error);
    return null;
  }
  if (details && !detailsDiffer(details, current, deps.now())) {
    await clearRestoredProfileDetails(deps.db);
    details = null;
  }
  if (photos.length > 0 && same(photos.map((p) => p.uploadedHash ?? p.mediaHash), currentPhotoHashes(current))) {
    await clearRestoredPhotos(deps.db);
    photos = [];
  }
  return details || photos.length > 0 ? { details, photos } : null;
}

export async function applyRestoredDetails(deps: RestoredProfileDeps, details: Obj): Promise<void> {
  deps.report("profile_details", { state: "running", done: 0, total: 1 });
  try {
    await deps.api.patchOwnProfile(updateForm(details));
    if (Array.isArray(details.songIds)) await deps.api.setSongs(songIds(details));
    const current = await deps.api.getOwnProfile().catch(() => ({}));
    for (const trip of missingTrips(details, current, deps.now())) {
      const { geohash, startsAt, endsAt, showOnProfile, notes } = trip;
      await deps.api
        .addTrip({ geohash, startsAt, endsAt, showOnProfile, notes })
        .catch((error: unknown) => deps.log("[ownProfileDetails] restoring a trip failed", error));
    }
    await clearRestoredProfileDetails(deps.db);
    deps.report("profile_details", { state: "done", done: 1, total: 1 });
  } catch (error) {
    deps.report("profile_details", { state: "failed", done: 0, total: 1 });
    throw error;
  }
}

const extensionOf = (mime: string | null) => (mime?.split("/")[1] ?? "jpeg").replace(/[^a-z0-9]/gi, "") || "jpeg";

// Each photo is uploaded again (one already uploaded by an earlier, interrupted run keeps
// its hash), then the profile's order is set to the backup's.
export async function applyRestoredPhotos(deps: RestoredProfileDeps, photos: readonly RestoredPhoto[]): Promise<void> {
  const chosen = photos.slice(0, maxRestoredPhotos);
  const total = chosen.length + 1;
  deps.report("profile_photos", { state: "running", done: 0, total });
  try {
    const have = new Set(currentPhotoHashes(await deps.api.getOwnProfile().catch(() => ({}))));
    const hashes: string[] = [];
    for (const [i, photo] of chosen.entries()) {
      if (photo.uploadedHash) hashes.push(photo.uploadedHash);
      else if (have.has(photo.mediaHash)) hashes.push(photo.mediaHash);
      else {
        const bytes = photo.file ? await deps.readFile(photo.file).catch(() => null) : null;
        if (!bytes || bytes.length === 0) deps.log("[ownProfilePhotos] restored photo has no data, skipping", photo.mediaHash);
        else {
          if (hashes.length > 0) await deps.sleep(photoPacing.base + deps.random() * photoPacing.spread);
          const type = photo.mimeType ?? "image/jpeg";
          const uploaded = await deps.uploadPhoto(new File([new Uint8Array(bytes)], `profile-${i}.${extensionOf(type)}`, { type }));
          await markRestoredPhotoUploaded(deps.db, photo.mediaHash, uploaded);
          hashes.push(uploaded);
        }
      }
      deps.report("profile_photos", { state: "running", done: i + 1, total });
    }
    await deps.api.setProfilePhotos(hashes);
    await clearRestoredPhotos(deps.db);
    deps.report("profile_photos", { state: "done", done: total, total });
  } catch (error) {
    deps.report("profile_photos", { state: "failed", done: 0, total });
    throw error;
  }
}

// Drops what the user chose not to take over.
export async function discardRestored(deps: Pick<RestoredProfileDeps, "db" | "report">, which: { details: boolean; photos: boolean }) {
  if (which.details) {
    await clearRestoredProfileDetails(deps.db);
    deps.report("profile_details", null);
  }
  if (which.photos) {
    await clearRestoredPhotos(deps.db);
    deps.report("profile_photos", null);
  }
}
