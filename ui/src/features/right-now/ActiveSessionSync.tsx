import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { showToast } from "../../kit";
import { useAuth } from "../../domain/auth/AuthProvider";
import { makeRightNowApi, rightNowKeys } from "../../domain/right-now/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { clearNowPreferences, setNowPreferences, useNowPreferences } from "./preferences";

const POLL_MS = 60_000;
const FRESH_MS = 30_000;
const LONGEST_TIMER_MS = 2 ** 31 - 1;

// The own running Now post, followed on every screen: the service's copy goes into the
// profile's Now status (which colours the page and starts the Now screen's countdown), and
// its end clears that status once, with a word to the user, wherever the user is.
export function ActiveSessionSync() {
  const { t } = useTranslation();
  const { userId, settingsReady } = useAuth();
  const me = userId ?? "";
  const api = useDomainApi(makeRightNowApi);
  const client = useQueryClient();
  // Read once the profile's database is open.
  const nowPrefs = useNowPreferences(settingsReady ? userId : null);
  const active = useQuery({
    queryKey: rightNowKeys.active(me),
    queryFn: () => api.getActiveRightNowPost(),
    enabled: userId !== null && settingsReady,
    staleTime: FRESH_MS,
    refetchInterval: POLL_MS,
    refetchOnWindowFocus: true,
    retry: 1,
  });

  const own = active.data ?? null;
  useEffect(() => {
    if (!own || nowPrefs.isLoading) return;
    const hidden = own.status === "HIDDEN";
    if (nowPrefs.activeRightNowId === own.id && nowPrefs.activeRightNowExpiresAt === own.expiresAt && nowPrefs.activeRightNowHidden === hidden) return;
    void setNowPreferences({ activeRightNowId: own.id, activeRightNowExpiresAt: own.expiresAt, activeRightNowHidden: hidden });
  }, [own, nowPrefs]);

  // Looked at again just after the stored end.
  const [tick, setTick] = useState(0);
  const end = nowPrefs.activeRightNowExpiresAt;
  useEffect(() => {
    if (end === null) return;
    const wait = end - Date.now();
    if (wait < 0) return;
    const timer = setTimeout(() => setTick((n) => n + 1), Math.min(wait + 50, LONGEST_TIMER_MS));
    return () => clearTimeout(timer);
  }, [end]);

  const told = useRef<number | null>(null);
  useEffect(() => {
    const id = nowPrefs.activeRightNowId;
    if (nowPrefs.isLoading || id === null || end === null || end > Date.now() || told.current === id) return;
    told.current = id;
    void clearNowPreferences();
    showToast(t("right_now.session_expired"), "info");
    void client.invalidateQueries({ queryKey: rightNowKeys.active(me) });
    void client.invalidateQueries({ queryKey: rightNowKeys.upcoming(me) });
    void client.invalidateQueries({ queryKey: ["right-now-feed", me] });
  }, [tick, end, nowPrefs, t, client, me]);

  return null;
}
