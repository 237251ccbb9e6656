import { useEffect, useState } from "react";

// The navigation bar's dots. The chat and interest data layers supply the numbers;
// until they register, the dots stay off.

type UnreadCounter = () => Promise<number>;
type NewestInterest = () => Promise<number | null>;

let unreadCounter: UnreadCounter | null = null;
let newestInterest: NewestInterest | null = null;

export function registerUnreadCounter(counter: UnreadCounter | null): void {
  unreadCounter = counter;
}

export function registerNewestInterest(newest: NewestInterest | null): void {
  newestInterest = newest;
}

const inboxRefresh = 60_000;

function onInboxPath(path: string): boolean {
  return path === "/chat" || path.startsWith("/chat/");
}

// Unread messages: counted at start, every minute and when the page shows again,
// never while it is hidden; cleared on the inbox and when the inbox says it was seen.
export function useInboxBadge(path: string): number {
  const [count, setCount] = useState(0);
  useEffect(() => {
    let live = true;
    const refresh = () => {
      if (!unreadCounter || document.visibilityState === "hidden") return;
      unreadCounter().then(
        (n) => live && setCount(n),
        () => {},
      );
    };
    refresh();
    const timer = setInterval(refresh, inboxRefresh);
    const onVisible = () => document.visibilityState === "visible" && refresh();
    const seen = () => setCount(0);
    document.addEventListener("visibilitychange", onVisible);
    window.addEventListener("tz:inbox-seen", seen);
    return () => {
      live = false;
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisible);
      window.removeEventListener("tz:inbox-seen", seen);
    };
  }, []);
  return onInboxPath(path) ? 0 : count;
}

export function useInterestDot(path: string): boolean {
  const [newest, setNewest] = useState<number | null>(null);
  const [seenAt, setSeenAt] = useState(0);
  useEffect(() => {
    let live = true;
    newestInterest?.().then(
      (t) => live && setNewest(t),
      () => {},
    );
    const seen = (e: Event) => setSeenAt(Number((e as CustomEvent<number>).detail) || Date.now());
    window.addEventListener("tz:interest-seen", seen);
    return () => {
      live = false;
      window.removeEventListener("tz:interest-seen", seen);
    };
  }, []);
  return path !== "/interest" && newest !== null && newest > seenAt;
}
