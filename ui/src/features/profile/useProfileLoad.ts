import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { getProfileSnapshot, profileDb } from "../../db";
import { isProblem } from "../../net/errors";
import { profileKeys, type ProfilesApi } from "../profiles/api";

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
  return state?.data && now - state.dataUpdatedAt < memoryMs ? state.data : null;
}

export interface LoadDeps {
  api: Pick<ProfilesApi, "getProfileDetail" | "recordProfileView">;
  snapshot?: (profileId: string) => Promise<Record_ | null>;
}

const pageSnapshot = (profileId: string) => getProfileSnapshot<Record_>(profileDb(), profileId).catch(() => null);

export function useProfileLoad(profileId: string, { api, snapshot = pageSnapshot }: LoadDeps, attempt: number): Loaded {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const [loaded, setLoaded] = useState<Loaded>(() => {
    const memory = fromMemory(queryClient, profileId);
    return memory ? { status: "ready", raw: memory, saved: false } : { status: "loading" };
  });

  useEffect(() => {
    let live = true;
    if (profileId.trim() === "") {
      setLoaded({ status: "failed", message: t("api.errors.invalid_profile_id") });
      return;
    }
    const memory = fromMemory(queryClient, profileId);
    let shown: "memory" | "snapshot" | null = memory ? "memory" : null;
    if (memory) setLoaded({ status: "ready", raw: memory, saved: false });
    else {
      setLoaded({ status: "loading" });
      void snapshot(profileId).then((saved) => {
        // Shown while the service is asked; the banner only comes if it cannot answer.
        if (live && saved && shown === null) {
          shown = "snapshot";
          setLoaded({ status: "ready", raw: saved, saved: false });
        }
      });
    }
    void api.recordProfileView(profileId);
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
        else setLoaded({ status: "failed", message: error instanceof Error && error.message ? error.message : t("browse_page.errors.load_profile_details") });
      });
    return () => {
      live = false;
    };
  }, [api, profileId, queryClient, snapshot, t, attempt]);

  return loaded;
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
