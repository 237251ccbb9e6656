import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { getProfileSnapshot } from "../../db";
import { isProblem } from "../../net/errors";
import { userDatabase } from "../../domain/location/preferences";
import { profileKeys, type ProfilesApi } from "../../domain/profiles/api";
import { errorText } from "../../net/errors";

// A profile's record on its way to the page: what is in memory shows at once, else the
// copy saved on this device while the service is asked; a failed answer falls back to that
// copy with a banner saying so.

export type Loaded =
  | { status: "loading" }
  | { status: "ready"; raw: Record<string, unknown>; saved: boolean }
  | { status: "failed"; message: string };

const memoryMs = 5 * 60_000;

type Record_ = Record<string, unknown>;

export function fromMemory(queryClient: QueryClient, profileId: string, now = Date.now()): Record_ | null {
  const state = queryClient.getQueryState<Record_>(profileKeys.detail(profileId));
  // Answers put back from the offline cache at start-up come marked stale: they are the
  // device's copy, not this run's memory, and must not hide the saved-profile banner.
  return state?.data && !state.isInvalidated && now - state.dataUpdatedAt < memoryMs ? state.data : null;
}

export interface LoadDeps {
  api: Pick<ProfilesApi, "getProfileDetail" | "recordProfileView">;
  snapshot: (profileId: string) => Promise<Record_ | null>;
}

// The copy in the signed-in user's own database, once the page's database has switched
// to it (a page that starts on a profile asks before the switch).
export function userSnapshots(userId: string | null) {
  return (profileId: string): Promise<Record_ | null> =>
    userId === null ? Promise.resolve(null) : userDatabase(userId).then((db) => getProfileSnapshot<Record_>(db, profileId)).catch(() => null);
}

// Meant for a page that is drawn anew for each profile (keyed by its id): the first draw
// takes what memory holds, and only the answers that arrive later change what is shown.
export function useProfileLoad(profileId: string, { api, snapshot }: LoadDeps): { loaded: Loaded; retry: () => void; reload: () => void } {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const [attempt, setAttempt] = useState(0);
  const [loaded, setLoaded] = useState<Loaded>(() => {
    if (profileId.trim() === "") return { status: "failed", message: t("api.errors.invalid_profile_id") };
    const memory = fromMemory(queryClient, profileId);
    return memory ? { status: "ready", raw: memory, saved: false } : { status: "loading" };
  });
  const [shownAtStart] = useState<"memory" | null>(() => (loaded.status === "ready" ? "memory" : null));

  useEffect(() => {
    if (profileId.trim() === "") return;
    let live = true;
    let shown: "memory" | "snapshot" | null = attempt === 0 ? shownAtStart : null;
    if (shown === null)
      void snapshot(profileId).then((saved) => {
        // Shown while the service is asked; the banner only comes if it cannot answer.
        if (live && saved && shown === null) {
          shown = "snapshot";
          setLoaded({ status: "ready", raw: saved, saved: false });
        }
      });
    if (attempt === 0) void api.recordProfileView(profileId);
    api
      .getProfileDetail(profileId)
      .then((detail) => {
        if (!live) return;
        shown = "memory";
        queryClient.setQueryData(profileKeys.detail(profileId), detail);
        setLoaded({ status: "ready", raw: detail, saved: false });
      })
      .catch(async (error: unknown) => {
        if (!live) return;
        const gone = isProblem(error, "profile_blocked", "not_found");
        if (shown === "memory" && !gone) return;
        const saved = await snapshot(profileId);
        if (!live) return;
        if (saved) setLoaded({ status: "ready", raw: saved, saved: true });
        else setLoaded({ status: "failed", message: errorText(error, t("browse_page.errors.load_profile_details")) });
      });
    return () => {
      live = false;
    };
  }, [api, profileId, queryClient, snapshot, t, attempt, shownAtStart]);

  const retry = useCallback(() => {
    setLoaded({ status: "loading" });
    setAttempt((n) => n + 1);
  }, []);
  // Asks the service again while what is shown stays, as after the own profile was edited.
  const reload = useCallback(() => setAttempt((n) => n + 1), []);
  return { loaded, retry, reload };
}

// The previous and next profiles of the list the page was opened from go into memory, so
// moving between them shows their picture and name at once.
export function prefetchNeighbours(queryClient: QueryClient, api: Pick<ProfilesApi, "getProfileDetail">, ids: readonly string[], current: string) {
  const at = ids.indexOf(current);
  if (at < 0) return;
  for (const id of [ids[at - 1], ids[at + 1]])
    if (id && !fromMemory(queryClient, id))
      void queryClient.prefetchQuery({ queryKey: profileKeys.detail(id), queryFn: () => api.getProfileDetail(id), staleTime: memoryMs });
}
