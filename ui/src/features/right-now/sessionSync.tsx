import { useEffect, useMemo, useState } from "react";
import { useAuth } from "../../domain/auth/AuthProvider";
import { makeRightNowApi, type NowPost } from "../../domain/right-now/api";
import { pageServiceDeps } from "../../net/domain";
import { clearNowPreferences, loadNowPreferences, nowPreferencesUser, setNowPreferences } from "./preferences";

// The own running Now post as the service knows it, written into the profile's Now status:
// a session started or ended on another device, or over while the app was closed, shows
// on every screen (the page's colour, the Now screen's countdown) without the Now screen
// having been opened. A failed look leaves the status as it was; it is only logged, since
// nothing the user asked for failed.
// `current` says whether the answer still concerns the signed-in profile: after a switch of
// accounts it belongs to nobody on screen.
export async function syncOwnSession(userId: string, ownPost: () => Promise<NowPost | null>, current: () => boolean): Promise<void> {
  let own: NowPost | null;
  try {
    own = await ownPost();
  } catch (error) {
    console.warn("[right-now] own session not synchronised", error);
    return;
  }
  if (!current()) return;
  // Written over the stored record only once it was read, and only for the profile asked about.
  await loadNowPreferences(userId);
  if (!current() || nowPreferencesUser() !== userId) return;
  if (own) await setNowPreferences({ activeRightNowId: own.id, activeRightNowExpiresAt: own.expiresAt, activeRightNowHidden: own.status === "HIDDEN" });
  else await clearNowPreferences();
}

// Once the signed-in profile's settings are ready, and again each time the connection is back.
export function ActiveSessionSync() {
  const { userId, settingsReady } = useAuth();
  // Made once: a language change is no reason to ask again (a failure is only logged).
  const api = useMemo(() => makeRightNowApi(pageServiceDeps), []);
  const [round, setRound] = useState(0);
  useEffect(() => {
    const again = () => setRound((n) => n + 1);
    window.addEventListener("tz:network-reconnected", again);
    return () => window.removeEventListener("tz:network-reconnected", again);
  }, []);
  useEffect(() => {
    if (!userId || !settingsReady) return;
    let live = true;
    void syncOwnSession(userId, () => api.getActiveRightNowPost(), () => live);
    return () => {
      live = false;
    };
  }, [userId, settingsReady, round, api]);
  return null;
}
