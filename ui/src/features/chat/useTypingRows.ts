import { useEffect, useMemo, useState } from "react";
import { typingShownMs } from "./thread/useThread";

interface TypingDetail {
  conversationId?: unknown;
  profileId?: unknown;
  status?: unknown;
}

// Conversations someone else is typing in: each sign of typing holds for 8 s unless
// renewed, and "Cleared" ends it at once. Events about the own profile are ignored.
export function useTypingRows(me: string): ReadonlySet<string> {
  const [typing, setTyping] = useState<ReadonlyMap<string, ReadonlyMap<string, number>>>(new Map());
  useEffect(() => {
    const onTyping = (e: Event) => {
      const d = ((e as CustomEvent<TypingDetail>).detail ?? {}) as TypingDetail;
      const conversation = typeof d.conversationId === "string" ? d.conversationId : "";
      const profile = d.profileId === undefined || d.profileId === null ? "" : String(d.profileId);
      if (conversation === "" || profile === "" || profile === me) return;
      setTyping((all) => {
        const next = new Map(all);
        const people = new Map(next.get(conversation) ?? []);
        if (d.status === "Typing") people.set(profile, Date.now() + typingShownMs);
        else people.delete(profile);
        if (people.size === 0) next.delete(conversation);
        else next.set(conversation, people);
        return next;
      });
    };
    window.addEventListener("tz:typing-status", onTyping);
    return () => window.removeEventListener("tz:typing-status", onTyping);
  }, [me]);
  useEffect(() => {
    if (typing.size === 0) return;
    const soonest = Math.min(...[...typing.values()].flatMap((people) => [...people.values()]));
    const timer = setTimeout(
      () =>
        setTyping((all) => {
          const now = Date.now();
          const next = new Map<string, ReadonlyMap<string, number>>();
          for (const [id, people] of all) {
            const left = new Map([...people].filter(([, until]) => until > now));
            if (left.size > 0) next.set(id, left);
          }
          return next;
        }),
      Math.max(0, soonest - Date.now()) + 10,
    );
    return () => clearTimeout(timer);
  }, [typing]);
  return useMemo(() => new Set(typing.keys()), [typing]);
}
