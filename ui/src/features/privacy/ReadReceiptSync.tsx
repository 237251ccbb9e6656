import { useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { insideShell } from "../../bridge/shell";
import { profileDb } from "../../db";
import { pageServiceDeps } from "../../net/domain";
import { useAuth } from "../../domain/auth/AuthProvider";
import { makeChatApi } from "../../domain/chat/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { settingsKeys, settingsQueries, makeSettingsApi } from "../../domain/settings/api";
import { adoptConversationList, adoptServiceValues, loadLocalPrivacy, syncReadReceipts, type SyncDeps } from "../../domain/privacy/localPrivacy";

// Once per signed-in profile: the device's privacy choices are loaded (marking a chat read
// needs them), compared with the service's, and whatever has not reached the service yet,
// the account values and each conversation's exception, is sent; the chats of the
// conversation list bring their own choices.
export function ReadReceiptSync() {
  const { userId, settingsReady } = useAuth();
  const api = useDomainApi(makeSettingsApi);
  const client = useQueryClient();
  useEffect(() => {
    if (!userId || !settingsReady || !insideShell()) return;
    const db = profileDb();
    const chat = makeChatApi(pageServiceDeps);
    let live = true;
    const deps: SyncDeps = {
      db,
      updateMySettings: async (patch) => {
        const answer = await api.updateMySettings(patch);
        client.setQueryData(settingsKeys.mine(), answer);
        return answer;
      },
      setConversationReadReceipts: (conversationId, hide) => chat.setConversationReadReceipts(conversationId, hide),
    };
    void (async () => {
      try {
        await db.switchTo(userId);
        if (!live) return;
        const local = await loadLocalPrivacy(db);
        if (!live) return;
        // A profile with changes on their way keeps its own values: no need to ask.
        if (local.sync !== "dirty") {
          const service = await client.fetchQuery(settingsQueries.mine(api));
          if (!live) return;
          await adoptServiceValues(deps, service);
        }
        if (live) await syncReadReceipts(deps);
      } catch (error) {
        console.warn("[privacy] read-receipt settings not compared at sign-in", error);
      }
      // Each chat's own choice may have been changed on another device meanwhile; read
      // after the sync, so the list already holds what this device just sent.
      try {
        const page = live ? await chat.listConversations() : null;
        if (page && live) await adoptConversationList(deps, page.items);
      } catch (error) {
        console.warn("[privacy] the chats' read-receipt choices not read at sign-in", error);
      }
    })();
    return () => {
      live = false;
    };
  }, [userId, settingsReady, api, client]);
  return null;
}
