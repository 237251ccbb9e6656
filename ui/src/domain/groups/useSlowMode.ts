import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useStore } from "../../lib/store";
import type { GroupsApi } from "./api";
import { isSlowModeRefusal, slowModeHolds, waitText } from "./model";
import { groupStore, noteRefused, noteSent, slowModeUntil } from "./store";
import { useGroup } from "./useGroup";

export interface SlowModeGuard {
  // Milliseconds left before I may write again; 0 when free.
  waitMs: number;
  // The composer's placeholder while waiting.
  placeholder: string | null;
  sent(): void;
  // The text to show for a slow-mode refusal (and the wait it starts), else null.
  refused(error: unknown): string | null;
}

// Slow mode in one group's composer, counting down once a second. Outside groups, or for the
// owner and admins, it never holds.
export function useSlowMode(api: GroupsApi, groupId: string | null): SlowModeGuard {
  const { t } = useTranslation();
  const { group, reload } = useGroup(api, groupId, { enabled: groupId !== null });
  const until = useStore(groupStore, (s) => slowModeUntil(s, group));
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    const update = () => setNow(Date.now());
    const first = setTimeout(update, 0);
    const tick = setInterval(() => {
      update();
      if (Date.now() >= until) clearInterval(tick);
    }, 1000);
    return () => {
      clearTimeout(first);
      clearInterval(tick);
    };
  }, [until]);

  const waitMs = Math.max(0, until - now);
  // A send before the group arrived: the service's answer then names my next time.
  const sent = useCallback(() => {
    if (group) noteSent(group);
    else if (groupId !== null) void reload();
  }, [group, groupId, reload]);
  const refused = useCallback(
    (error: unknown) => {
      if (!groupId || !isSlowModeRefusal(error)) return null;
      const next = noteRefused(groupId, error.problem.retryAfterSeconds);
      return t("group_chat.slow_mode_is_on_you_can", { time: waitText(next - Date.now()) });
    },
    [groupId, t],
  );
  return {
    waitMs: slowModeHolds(group) ? waitMs : 0,
    placeholder: slowModeHolds(group) && waitMs > 0 ? t("group_chat.slow_mode_wait_time", { time: waitText(waitMs) }) : null,
    sent,
    refused,
  };
}
