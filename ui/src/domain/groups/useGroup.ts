import { useQuery } from "@tanstack/react-query";
import { useCallback, useMemo } from "react";
import { useTranslation } from "react-i18next";
import { profileDb, type ProfileDb } from "../../db";
import { errorText, isProblem } from "../../net/errors";
import { useStore } from "../../lib/store";
import type { Group, GroupsApi } from "./api";
import { groupStore, loadSnapshot, storeGroup } from "./store";

export const groupKeys = {
  one: (groupId: string) => ["groups", groupId] as const,
};

function pageDb(): ProfileDb | null {
  try {
    return profileDb();
  } catch {
    return null;
  }
}

// One group, loaded and stored; once the service says I am out of it (403 or 404), the
// snapshot saved while I was in it, read-only.
export function useGroup(api: GroupsApi, groupId: string | null, { enabled = true }: { enabled?: boolean } = {}) {
  const { t } = useTranslation();
  const db = useMemo(() => pageDb(), []);
  const stored = useStore(groupStore, (s) => (groupId ? s.groups[groupId] : undefined));
  const query = useQuery({
    queryKey: groupKeys.one(groupId ?? ""),
    enabled: enabled && groupId !== null,
    retry: false,
    queryFn: async (): Promise<{ group: Group; readOnly: boolean }> => {
      const id = groupId ?? "";
      try {
        const group = await api.getGroup(id);
        storeGroup(group, db);
        return { group, readOnly: false };
      } catch (e) {
        if (isProblem(e) && (e.status === 403 || e.status === 404)) {
          const saved = await loadSnapshot(db, id);
          if (saved) return { group: saved, readOnly: true };
        }
        throw e;
      }
    },
  });
  const refetch = query.refetch;
  const reload = useCallback(async () => {
    await refetch();
  }, [refetch]);
  const readOnly = query.data?.readOnly === true;
  return {
    group: readOnly ? (query.data?.group ?? null) : (stored ?? query.data?.group ?? null),
    readOnly,
    loading: query.isFetching,
    error: query.isError ? errorText(query.error, t("group_chat.errors.load_failed")) : null,
    reload,
  };
}
