import { useCallback, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { profileDb, type ProfileDb } from "../../db";
import { errorText, isProblem } from "../../net/errors";
import { useStore } from "../../lib/store";
import type { Group, GroupsApi } from "./api";
import { groupStore, loadSnapshot, storeGroup } from "./store";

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
  const db = useMemo(pageDb, []);
  const stored = useStore(groupStore, (s) => (groupId ? s.groups[groupId] : undefined));
  const [snapshot, setSnapshot] = useState<Group | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const reload = useCallback(async () => {
    if (!groupId) return;
    setLoading(true);
    setError(null);
    try {
      const group = await api.getGroup(groupId);
      setSnapshot(null);
      storeGroup(group, db);
    } catch (e) {
      if (isProblem(e) && (e.status === 403 || e.status === 404)) {
        const saved = await loadSnapshot(db, groupId);
        if (saved) setSnapshot(saved);
        else setError(errorText(e, t("group_chat.couldnt_load_the_group")));
      } else setError(errorText(e, t("group_chat.couldnt_load_the_group")));
    } finally {
      setLoading(false);
    }
  }, [api, groupId, db, t]);

  useEffect(() => {
    if (enabled) void reload();
  }, [enabled, reload]);

  return { group: snapshot ?? stored ?? null, readOnly: snapshot !== null, loading, error, reload };
}
