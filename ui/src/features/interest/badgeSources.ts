import { useMemo } from "react";
import { getSetting, profileDb } from "../../db";
import { pageServiceDeps } from "../../net/domain";
import { makeChatApi } from "../../domain/chat/api";
import { tapItems, viewItems } from "../../domain/interest/rules";
import { seenStateKey, type SeenState } from "../../domain/interest/useInterest";

// What the navigation bar's interest dot compares: the newest received tap or view, and
// when the interest screen was last seen.
export function useInterestBadgeSources() {
  return useMemo(() => {
    const api = makeChatApi(pageServiceDeps);
    return {
      newestInterest: async () => {
        const [taps, views] = await Promise.all([api.getTaps(), api.getViews()]);
        const rawViews = Array.isArray((views as { items?: unknown }).items) ? (views as { items: unknown[] }).items : [];
        const newest = Math.max(0, ...tapItems(taps).map((i) => i.timestamp), ...viewItems(rawViews).map((i) => i.timestamp));
        return newest > 0 ? newest : null;
      },
      interestSeenAt: async () => (await getSetting<SeenState>(profileDb(), seenStateKey))?.interest ?? null,
    };
  }, []);
}
