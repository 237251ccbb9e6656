import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { profileDb } from "../../db";
import { showToast } from "../../kit";
import { groupSchema } from "./api";
import { removeGroup, storeGroup } from "./store";

// Live group changes keep the store current: an invitation or a change stores the group,
// a removal drops it (and says so when someone else removed me).
export function useGroupRealtime(): void {
  const { t } = useTranslation();
  useEffect(() => {
    const onFrame = (e: Event) => {
      const frame = (e as CustomEvent<{ type?: string; data?: Record<string, unknown> }>).detail;
      const data = frame?.data ?? {};
      if (frame?.type === "group.invited" || frame?.type === "group.updated") {
        const parsed = groupSchema.safeParse(data.group);
        if (!parsed.success) return;
        let db = null;
        try {
          db = profileDb();
        } catch {
          // No profile database on this page.
        }
        storeGroup({ ...parsed.data, conversationId: parsed.data.conversationId || `group:${parsed.data.id}` }, db);
      } else if (frame?.type === "group.removed") {
        if (data.groupId === undefined || data.groupId === null) return;
        removeGroup(String(data.groupId));
        if ((data.reason ?? "removed") === "removed") showToast(t("group_chat.you_were_removed_from_a_group"), "info");
      }
    };
    window.addEventListener("tz:chat-realtime-event", onFrame);
    return () => window.removeEventListener("tz:chat-realtime-event", onFrame);
  }, [t]);
}
