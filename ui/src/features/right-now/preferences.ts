import { useEffect, useState } from "react";
import { getSetting, setSetting } from "../../db";
import { createStore, useStore } from "../../lib/store";
import { oneReadPerUser } from "../../lib/userRead";
import { keys, readKey, writeKey } from "../../storage/local";
import { userDatabase } from "../../domain/location/preferences";

// The own running Now post, kept per profile in the profile database's settings under
// "rightNowPreferences". Older versions kept its id and end in the device-wide
// preferences; the first read for a profile without its own record moves them over.

export const NOW_SETTING = "rightNowPreferences";

export interface NowPreferences {
  activeRightNowId: number | null;
  activeRightNowExpiresAt: number | null;
  activeRightNowHidden: boolean;
}

const none: NowPreferences = { activeRightNowId: null, activeRightNowExpiresAt: null, activeRightNowHidden: false };

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

export function readNowPreferences(stored: unknown): NowPreferences {
  const s = (typeof stored === "object" && stored !== null ? stored : {}) as Record<string, unknown>;
  return {
    activeRightNowId: num(s.activeRightNowId),
    activeRightNowExpiresAt: num(s.activeRightNowExpiresAt),
    activeRightNowHidden: s.activeRightNowHidden === true,
  };
}

// The two fields of the device-wide record, which is rewritten without them.
export function takeFromAppPreferences(): Partial<NowPreferences> | null {
  const text = readKey(keys.preferences);
  if (text === null) return null;
  let stored: Record<string, unknown>;
  try {
    stored = JSON.parse(text) as Record<string, unknown>;
  } catch {
    return null;
  }
  if (!("activeRightNowId" in stored) && !("activeRightNowExpiresAt" in stored)) return null;
  const { activeRightNowId, activeRightNowExpiresAt, ...rest } = stored;
  writeKey(keys.preferences, JSON.stringify(rest));
  return { activeRightNowId: num(activeRightNowId), activeRightNowExpiresAt: num(activeRightNowExpiresAt) };
}

interface State extends NowPreferences {
  userId: string | null;
  isLoading: boolean;
}

const empty: State = { ...none, userId: null, isLoading: true };
const state = createStore<State>(empty);

// The page's colour, the session synchroniser and the Now screen ask for it at about the
// same moment: they share one read.
export const loadNowPreferences = oneReadPerUser(
  (userId) => readNowSetting(userId),
  (userId) => state.get().userId === userId && !state.get().isLoading,
);

async function readNowSetting(userId: string): Promise<void> {
  // Another user's status never shows while the new one's is read.
  state.set({ ...empty, userId });
  let stored: unknown = null;
  try {
    const db = await userDatabase(userId);
    stored = await getSetting(db, NOW_SETTING);
    if (stored === null) {
      const moved = takeFromAppPreferences();
      if (moved) {
        stored = readNowPreferences(moved);
        await setSetting(db, NOW_SETTING, stored);
      }
    }
  } catch (error) {
    console.warn("Failed to load preferences:", error);
  }
  if (state.get().userId !== userId) return;
  state.set({ ...readNowPreferences(stored), userId, isLoading: false });
}

// A status that could not be stored is only logged: the screen keeps it for this run.
export async function setNowPreferences(change: Partial<NowPreferences>): Promise<void> {
  const current = state.get();
  const next = readNowPreferences({ ...current, ...change });
  state.set({ ...current, ...next });
  if (!current.userId) return;
  try {
    await setSetting(await userDatabase(current.userId), NOW_SETTING, next);
  } catch (error) {
    console.warn("[right-now] session status not stored", error);
  }
}

export const clearNowPreferences = () => setNowPreferences(none);

// The profile whose status is held (or being read), null before any.
export const nowPreferencesUser = () => state.get().userId;

export function useNowPreferences(userId: string | null): State {
  useEffect(() => {
    if (userId) void loadNowPreferences(userId);
  }, [userId]);
  const value = useStore(state);
  return value.userId === userId ? value : { ...empty, userId };
}

// A session counts as running while it has an id, has not ended and is not hidden.
export function sessionRunning(prefs: NowPreferences, now: number): boolean {
  return prefs.activeRightNowId !== null && prefs.activeRightNowExpiresAt !== null && prefs.activeRightNowExpiresAt > now && !prefs.activeRightNowHidden;
}

// Whether the profile's own session runs, looked at again just after its end.
export function useOwnSessionRunning(userId: string | null): boolean {
  const prefs = useNowPreferences(userId);
  const [now, setNow] = useState(() => Date.now());
  const end = prefs.activeRightNowExpiresAt;
  useEffect(() => {
    if (end === null) return;
    const timer = setTimeout(() => setNow(Date.now()), Math.max(0, Math.min(end - Date.now() + 50, 2 ** 31 - 1)));
    return () => clearTimeout(timer);
  }, [end]);
  return sessionRunning(prefs, now);
}
