import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo } from "react";
import { getSetting, profileDb, setSetting, snapshotsPresent } from "../../db";
import { pageServiceDeps } from "../../net/domain";
import { makeChatApi } from "../chat/api";
import { makeSafetyApi, safetyQueries } from "../safety/api";
import { advancedSeen, blockedShown, sentTapItems, tapItems, viewItems, type InterestItem, type InterestTab } from "./rules";

// The three interest lists, loaded together, and the seen-state record the profile
// database keeps for them.

export const interestKeys = {
  lists: (profileId: string) => ["interest", profileId] as const,
  seen: (profileId: string) => ["interest-seen", profileId] as const,
};

export interface SeenState {
  interestTaps?: number;
  interestViews?: number;
  interestSent?: number;
  interest?: number;
  rightNow?: number;
}

export const seenField: Record<InterestTab, keyof SeenState> = { taps: "interestTaps", views: "interestViews", sent: "interestSent" };
export const seenStateKey = "seen-state";

export type InterestLists = Record<InterestTab, InterestItem[]>;

export function useInterestLists(profileId: string, enabled = true) {
  const api = useMemo(() => makeChatApi(pageServiceDeps), []);
  const client = useQueryClient();
  const query = useQuery({
    queryKey: interestKeys.lists(profileId),
    enabled,
    staleTime: 5 * 60_000,
    refetchOnWindowFocus: true,
    queryFn: async (): Promise<InterestLists> => {
      const [taps, sent, views] = await Promise.all([api.getTaps(), api.getSentTaps().catch(() => []), api.getViews()]);
      const rawViews = Array.isArray((views as { items?: unknown }).items) ? ((views as { items: unknown[] }).items) : [];
      return { taps: tapItems(taps), sent: sentTapItems(sent), views: viewItems(rawViews) };
    },
  });
  useEffect(() => {
    const refresh = () => void client.invalidateQueries({ queryKey: interestKeys.lists(profileId) });
    window.addEventListener("tz:tap-received", refresh);
    window.addEventListener("tz:view-received", refresh);
    return () => {
      window.removeEventListener("tz:tap-received", refresh);
      window.removeEventListener("tz:view-received", refresh);
    };
  }, [client, profileId]);
  return query;
}

export function useSeenState(profileId: string) {
  const client = useQueryClient();
  const seen = useQuery({
    queryKey: interestKeys.seen(profileId),
    staleTime: Infinity,
    queryFn: async () => (await getSetting<SeenState>(profileDb(), seenStateKey)) ?? {},
  });
  // The tab's last-seen time moves to the later of now and its newest item, as does the
  // overall one, which the navigation's dot hears about.
  const markSeen = useCallback(
    async (tab: InterestTab, newest: number) => {
      const at = Math.max(Date.now(), newest);
      const current = client.getQueryData<SeenState>(interestKeys.seen(profileId)) ?? {};
      const next: SeenState = { ...current, [seenField[tab]]: Math.max(current[seenField[tab]] ?? 0, at), interest: Math.max(current.interest ?? 0, at) };
      client.setQueryData(interestKeys.seen(profileId), next);
      window.dispatchEvent(new CustomEvent("tz:interest-seen", { detail: next.interest }));
      await setSetting(profileDb(), seenStateKey, next);
    },
    [client, profileId],
  );
  return { seen, markSeen };
}

// Which rows read "Blocked": profiles blocked either way that the device has no snapshot of.
export function useBlockedCheck(profileId: string, lists: InterestLists | undefined) {
  const api = useMemo(() => makeSafetyApi(pageServiceDeps), []);
  const blocked = useQuery({ ...safetyQueries.blockedIds(api, profileId), enabled: lists !== undefined });
  const blockedBy = useQuery({
    queryKey: ["blocked-by-ids", profileId],
    queryFn: () => api.getBlockedByProfileIds(),
    staleTime: 5 * 60_000,
    enabled: lists !== undefined,
  });
  const ids = useMemo(() => new Set([...(blocked.data ?? []), ...(blockedBy.data ?? [])]), [blocked.data, blockedBy.data]);
  const snapshots = useQuery({
    queryKey: ["interest-snapshots", profileId, [...ids].sort().join(",")],
    queryFn: () => snapshotsPresent(profileDb(), [...ids]),
    // Read from this device's own database, and a Set: the offline copy, which keeps answers
    // as JSON, gave it back after a restart as an empty object the list then failed on.
    meta: { persist: false },
    enabled: ids.size > 0,
    staleTime: 60_000,
  });
  return useCallback(
    (item: InterestItem) => blockedShown(item, ids, snapshots.data ?? new Set()),
    [ids, snapshots.data],
  );
}

// The Now feed was looked at: its marker moves to the later of now and the newest post.
// The stored record is read first so the interest markers it also holds are kept even
// when the interest screen has not loaded them this session.
export function useMarkNowSeen(profileId: string) {
  const client = useQueryClient();
  return useCallback(
    async (newest: number) => {
      const db = profileDb();
      const stored = (await getSetting<SeenState>(db, seenStateKey)) ?? {};
      const cached = client.getQueryData<SeenState>(interestKeys.seen(profileId));
      const next = advancedSeen({ ...stored, ...cached }, "rightNow", Math.max(Date.now(), newest));
      if (cached) client.setQueryData(interestKeys.seen(profileId), next);
      await setSetting(db, seenStateKey, next);
      window.dispatchEvent(new CustomEvent("tz:rightnow-seen", { detail: next.rightNow }));
    },
    [client, profileId],
  );
}
