import { useMemo } from "react";
import { pageServiceDeps } from "../../net/domain";
import { makeChatApi } from "../../domain/chat/api";

// What the navigation bar's inbox badge counts: page 1 of the inbox, unfiltered.
export function useChatBadgeSources() {
  return useMemo(() => {
    const api = makeChatApi(pageServiceDeps);
    return {
      listConversations: async () =>
        (await api.listConversations()).items.map((c) => ({
          id: c.id,
          unreadCount: c.unreadCount,
          muted: c.muted,
          lastActivityAt: c.lastActivityAt,
        })),
    };
  }, []);
}
