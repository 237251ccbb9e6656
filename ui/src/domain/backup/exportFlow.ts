import { archivedFavorites, type ServiceFavorite } from "./model";
import type { BackupNative } from "./native";

// What an export sends beside the local database: the favourites that live only on the
// service, and the own profile from its last snapshot when the local copy is missing.

export interface RemoteEntriesDeps {
  native: Pick<BackupNative, "fallbackSource">;
  getFavorites: () => Promise<ServiceFavorite[]>;
  // A picture from the media service as {status, body}.
  fetchImage: (url: string) => Promise<{ status: number; body: Uint8Array }>;
  imageUrl: (hash: string) => string;
  log: (message: string, detail?: unknown) => void;
}

// The fetch answers no headers, so the type is told by the picture's first bytes.
const signatures: [string, number[]][] = [
  ["image/jpeg", [0xff, 0xd8, 0xff]],
  ["image/png", [0x89, 0x50, 0x4e, 0x47]],
  ["image/gif", [0x47, 0x49, 0x46, 0x38]],
];
function imageType(bytes: Uint8Array): string | null {
  for (const [type, magic] of signatures) if (magic.every((b, i) => bytes[i] === b)) return type;
  const riff = String.fromCharCode(...bytes.subarray(0, 4)) === "RIFF";
  return riff && String.fromCharCode(...bytes.subarray(8, 12)) === "WEBP" ? "image/webp" : null;
}

function base64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

const hashForm = /^[A-Za-z0-9_-]{1,128}$/;

// The snapshot's distinct picture hashes, the primary one first.
export function snapshotPhotoHashes(snapshot: Record<string, unknown>): string[] {
  const found: unknown[] = [snapshot.primaryMediaHash];
  if (Array.isArray(snapshot.mediaHashes)) found.push(...(snapshot.mediaHashes as unknown[]));
  for (const list of [snapshot.media, snapshot.photos])
    if (Array.isArray(list))
      for (const m of list as unknown[]) found.push(typeof m === "object" && m !== null ? (m as { hash?: unknown }).hash : m);
  return [...new Set(found.filter((h): h is string => typeof h === "string" && hashForm.test(h)))];
}

async function snapshotPhotos(deps: RemoteEntriesDeps, snapshot: Record<string, unknown>) {
  const photos: { mediaHash: string; mimeType: string | null; dataBase64: string }[] = [];
  for (const hash of snapshotPhotoHashes(snapshot)) {
    const url = deps.imageUrl(hash);
    try {
      const { status, body } = await deps.fetchImage(url);
      if (status < 200 || status > 299 || body.length === 0) throw new Error(`status ${status}`);
      photos.push({ mediaHash: hash, mimeType: imageType(body), dataBase64: base64(body) });
    } catch (error) {
      // A missing picture leaves the others in the archive.
      deps.log(`[media-store] failed to fetch/encode ${url}`, error);
    }
  }
  return photos;
}

// Fields of a profile record that describe where and when it was seen, not the profile:
// an update form never carries them.
const notEditable = new Set([
  "profileId",
  "id",
  "distance",
  "distanceMeters",
  "onlineUntil",
  "lastOnline",
  "isOnline",
  "primaryMediaHash",
  "mediaHashes",
  "media",
  "photos",
  "createdAt",
  "updatedAt",
]);

export function snapshotToUpdateForm(snapshot: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(snapshot).filter(([k, v]) => !notEditable.has(k) && v !== undefined));
}

export async function gatherRemoteEntries(
  deps: RemoteEntriesDeps,
  run: { categories: readonly string[]; offline: boolean; dbFileName: string; ownerUserId: number },
): Promise<Record<string, unknown>> {
  const entries: Record<string, unknown> = {};
  // A failed favourites read fails the export: an archive silently without them would
  // look complete.
  if (!run.offline && run.categories.includes("favorites")) entries.favorites = archivedFavorites(await deps.getFavorites());
  const wantsDetails = run.categories.includes("profile_details");
  const wantsPhotos = run.categories.includes("profile_photos");
  if (wantsDetails || wantsPhotos) {
    try {
      const source = await deps.native.fallbackSource(run.dbFileName, run.ownerUserId);
      const snapshot = source.snapshot;
      if (typeof snapshot === "object" && snapshot !== null && !Array.isArray(snapshot)) {
        const record = snapshot as Record<string, unknown>;
        const fallback: Record<string, unknown> = {};
        if (wantsDetails && source.needsDetails) fallback.details = snapshotToUpdateForm(record);
        if (wantsPhotos && source.needsPhotos) fallback.photos = await snapshotPhotos(deps, record);
        if (Object.keys(fallback).length > 0) {
          entries.ownProfileFallback = fallback;
          deps.log("[backupRestore] own profile from its last snapshot", {
            details: "details" in fallback,
            photos: Array.isArray(fallback.photos) ? fallback.photos.length : 0,
          });
        }
      }
    } catch (error) {
      deps.log("[backupRestore] own profile fallback failed", error);
    }
  }
  return entries;
}
