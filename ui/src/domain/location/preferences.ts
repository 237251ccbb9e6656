import { useEffect } from "react";
import { getSetting, profileDb, profileFileName, setSetting } from "../../db";
import { createStore, useStore } from "../../lib/store";
import { oneReadPerUser } from "../../lib/userRead";

// The browse location, kept per profile in the profile database's settings under
// "locationPreferences": where the grid browses, its label, and whether the device sets it.

export const LOCATION_SETTING = "locationPreferences";

export interface LocationPreferences {
  geohash: string | null;
  locationName: string | null;
  useAutoLocation: boolean;
}

const geohashPattern = /^[0-9b-hjkmnp-z]{12}$/;

export function readLocationPreferences(stored: unknown): LocationPreferences {
  const s = (typeof stored === "object" && stored !== null ? stored : {}) as Record<string, unknown>;
  return {
    geohash: typeof s.geohash === "string" && geohashPattern.test(s.geohash) ? s.geohash : null,
    locationName: typeof s.locationName === "string" ? s.locationName : null,
    useAutoLocation: s.useAutoLocation === true,
  };
}

interface State extends LocationPreferences {
  userId: string | null;
  isLoading: boolean;
}

const empty: State = { userId: null, isLoading: true, geohash: null, locationName: null, useAutoLocation: false };
const state = createStore<State>(empty);

// The profile database follows the signed-in user from the app's own effect, which runs
// after the screens' effects of the same render: wait until it names the user's file.
export async function userDatabase(userId: string) {
  const db = profileDb();
  for (let i = 0; i < 50 && db.fileName !== profileFileName(userId); i++) await new Promise((r) => setTimeout(r, 20));
  return db;
}

// The screens and workers that mount together share one read.
export const loadLocationPreferences = oneReadPerUser(
  (userId) => readLocationSetting(userId),
  (userId) => state.get().userId === userId && !state.get().isLoading,
);

async function readLocationSetting(userId: string): Promise<void> {
  state.set({ ...empty, userId });
  let stored: unknown = null;
  try {
    stored = await getSetting(await userDatabase(userId), LOCATION_SETTING);
  } catch (error) {
    console.warn("Failed to load preferences:", error);
  }
  if (state.get().userId !== userId) return;
  state.set({ ...readLocationPreferences(stored), userId, isLoading: false });
}

export async function setLocationPreferences(change: Partial<LocationPreferences>): Promise<void> {
  const current = state.get();
  const next = readLocationPreferences({ ...current, ...change });
  if (change.geohash !== undefined && change.geohash !== null && next.geohash !== change.geohash) throw new Error("Invalid geohash");
  state.set({ ...current, ...next });
  if (current.userId) await setSetting(await userDatabase(current.userId), LOCATION_SETTING, next);
}

export const locationPreferences = state.get;
export const subscribeLocationPreferences = state.subscribe;

// Whether the browse location follows the device rather than a place set by hand.
export function useFollowsDevice(): boolean {
  return useStore(state, (s) => s.useAutoLocation);
}

export function useLocationPreferences(userId: string | null): State {
  useEffect(() => {
    if (userId) void loadLocationPreferences(userId);
  }, [userId]);
  const value = useStore(state);
  return value.userId === userId ? value : { ...empty, userId };
}

// Whether this run has read the device's position for the grid yet.
const autoRead = createStore(false);

export type AutoLocationOutcome = { kind: "updated"; geohash: string } | { kind: "too-rough"; km: number } | { kind: "kept" };

// With automatic location on, the device's position becomes the browse location, once a
// run (and again when `again` is set, for a refresh). A rough fix is not applied.
export async function applyAutomaticLocation(
  read: () => Promise<{ lat: number; lon: number; accuracyMeters: number }>,
  encode: (lat: number, lon: number) => string,
  // The label a place has until the geocoder names it.
  label: (lat: number, lon: number) => string,
  again = false,
): Promise<AutoLocationOutcome> {
  const prefs = state.get();
  if (prefs.isLoading || !prefs.useAutoLocation || (autoRead.get() && !again)) return { kind: "kept" };
  autoRead.set(true);
  const fix = await read();
  if (fix.accuracyMeters > 10_000) return { kind: "too-rough", km: Math.max(1, Math.round(fix.accuracyMeters / 1000)) };
  const geohash = encode(fix.lat, fix.lon);
  if (geohash !== prefs.geohash) await setLocationPreferences({ geohash, locationName: label(fix.lat, fix.lon) });
  return { kind: "updated", geohash };
}
