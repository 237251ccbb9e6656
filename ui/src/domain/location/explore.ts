import { createStore, useStore } from "../../lib/store";

// Browsing another place without moving there: kept per user for the browser session only.

export interface ExploreLocation {
  geohash: string;
  label: string | null;
}

const KEY = "grid_explore_location_v1";
export const exploreKey = (userId: string | null) => `${KEY}:${userId ?? "anonymous"}`;

const geohashPattern = /^[0-9b-hjkmnp-z]{1,12}$/;

export function readExplore(stored: string | null): ExploreLocation | null {
  if (!stored) return null;
  try {
    const v = JSON.parse(stored) as Record<string, unknown> | null;
    if (!v || typeof v.geohash !== "string" || !geohashPattern.test(v.geohash)) return null;
    return { geohash: v.geohash, label: typeof v.label === "string" ? v.label : null };
  } catch {
    return null;
  }
}

// The bare key is an older form that named no user: it is dropped, never read.
export function loadExplore(storage: Storage, userId: string | null): ExploreLocation | null {
  storage.removeItem(KEY);
  return readExplore(storage.getItem(exploreKey(userId)));
}

export function saveExplore(storage: Storage, userId: string | null, place: ExploreLocation | null) {
  if (place) storage.setItem(exploreKey(userId), JSON.stringify(place));
  else storage.removeItem(exploreKey(userId));
}

// Read once per user and run, then kept here, so every reader sees the same value.
const places = new Map<string | null, ExploreLocation | null>();
const version = createStore(0);

export function exploreLocation(userId: string | null): ExploreLocation | null {
  if (!places.has(userId)) {
    let place: ExploreLocation | null;
    try {
      place = loadExplore(sessionStorage, userId);
    } catch {
      place = null;
    }
    places.set(userId, place);
  }
  return places.get(userId) ?? null;
}

export function setExploreLocation(userId: string | null, place: ExploreLocation | null) {
  try {
    saveExplore(sessionStorage, userId, place);
  } catch (error) {
    console.warn("[explore] not kept", error);
  }
  places.set(userId, place);
  version.update((n) => n + 1);
}

export function useExploreLocation(userId: string | null): ExploreLocation | null {
  useStore(version);
  return exploreLocation(userId);
}
