import { archivedFavorites, type ServiceFavorite } from "./model";
import type { BackupNative } from "./native";

// What an export sends beside the local database: the favourites that live only on the
// service, and the own profile from its last snapshot when the local copy is missing.

export interface RemoteEntriesDeps {
  native: Pick<BackupNative, "fallbackSource">;
  getFavorites: () => Promise<ServiceFavorite[]>;
  log: (message: string, detail?: unknown) => void;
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
  if (wantsDetails) {
    try {
      const source = await deps.native.fallbackSource(run.dbFileName, run.ownerUserId);
      const snapshot = source.snapshot;
      if (source.needsDetails && typeof snapshot === "object" && snapshot !== null && !Array.isArray(snapshot)) {
        entries.ownProfileFallback = { details: snapshotToUpdateForm(snapshot as Record<string, unknown>) };
        deps.log("[backupRestore] own profile from its last snapshot", { details: true, photos: 0 });
      }
    } catch (error) {
      deps.log("[backupRestore] own profile fallback failed", error);
    }
  }
  return entries;
}
