import { createContext, useContext, useEffect, useRef, useState } from "react";
import { keys, readKey, writeKey } from "../storage/local";

// The navigation bar's badges. The chat and interest data layers hand in the sources
// through BadgeSources; until they do, the badges stay off.

export interface ConversationSummary {
  id: string;
  unreadCount: number;
  muted: boolean;
  lastActivityAt: number;
}

export interface BadgeSources {
  // Page 1 of the inbox, unfiltered.
  listConversations?: () => Promise<ConversationSummary[]>;
  // Pending group invitations; given only while group chats are enabled.
  listGroupInvites?: () => Promise<{ invitedAt: number }[]>;
  // Whether the device already holds a message (a live frame may repeat one).
  isKnownMessage?: (messageId: string) => boolean;
  // The newest tap or view, and when the interest screen was last seen.
  newestInterest?: () => Promise<number | null>;
  interestSeenAt?: () => Promise<number | null>;
}

export const BadgeSourcesContext = createContext<BadgeSources>({});

export interface InboxCount {
  unread: number;
  // The newest activity that asks for attention: an unread, unmuted conversation's
  // last activity or an invitation.
  newestActivity: number | null;
  muted: ReadonlySet<string>;
}

export function countInbox(conversations: readonly ConversationSummary[], invites: readonly { invitedAt: number }[] = []): InboxCount {
  let unread = 0;
  let newest: number | null = null;
  const muted = new Set<string>();
  const later = (t: number) => (newest = newest === null ? t : Math.max(newest, t));
  for (const c of conversations) {
    if (c.muted) {
      muted.add(c.id);
      continue;
    }
    unread += Math.max(0, c.unreadCount);
    if (c.unreadCount > 0) later(c.lastActivityAt);
  }
  for (const invite of invites) later(invite.invitedAt);
  return { unread, newestActivity: newest, muted };
}

export function isInboxPath(path: string): boolean {
  return path === "/chat" || path.startsWith("/chat/") || path === "/settings/shared-albums";
}

export interface LiveFrame {
  type?: unknown;
  data?: { id?: unknown; conversationId?: unknown; senderId?: unknown; type?: unknown; sentAt?: unknown } | null;
}

// What a live frame does to the inbox badge: a message from someone else, outside a
// muted conversation and new to the device, counts; an invitation only lights the dot.
export function liveEffect(
  frame: LiveFrame,
  me: string | null,
  muted: ReadonlySet<string>,
  known: (id: string) => boolean = () => false,
): { count: number; at: number } | null {
  if (frame.type === "group.invited") return { count: 0, at: Date.now() };
  const m = frame.data;
  if (frame.type !== "message" || !m) return null;
  const kind = typeof m.type === "string" ? m.type : "";
  if (/^(Group|System)/.test(kind)) return null;
  if (me !== null && String(m.senderId) === me) return null;
  if (muted.has(String(m.conversationId))) return null;
  if (typeof m.id === "string" && known(m.id)) return null;
  return { count: 1, at: typeof m.sentAt === "number" ? m.sentAt : Date.now() };
}

const refreshEvery = 60_000;
const afterUnreadChange = 1_000;

function storedSeen(): number | null {
  const text = readKey(keys.inboxLastSeen);
  const n = text === null ? NaN : Number(text);
  return Number.isFinite(n) ? n : null;
}

export interface InboxBadge {
  unread: number;
  dot: boolean;
}

// Counted at start, every minute and when the page shows again, never while hidden,
// and a second after the last change of unread state; live messages count at once.
export function useInboxBadge(path: string, me: string | null): InboxBadge {
  const sources = useContext(BadgeSourcesContext);
  const [count, setCount] = useState<InboxCount>({ unread: 0, newestActivity: null, muted: new Set() });
  const [seenAt, setSeenAt] = useState<number | null>(storedSeen);
  const [live, setLive] = useState({ count: 0, at: null as number | null });
  const latest = useRef({ count, me, sources });
  useEffect(() => {
    latest.current = { count, me, sources };
  });

  useEffect(() => {
    const { listConversations, listGroupInvites } = sources;
    if (!listConversations) return;
    let live = true;
    const refresh = () => {
      if (document.visibilityState === "hidden") return;
      Promise.all([listConversations(), listGroupInvites ? listGroupInvites() : Promise.resolve([])]).then(
        ([conversations, invites]) => {
          if (!live) return;
          const next = countInbox(conversations, invites);
          setCount(next);
          setLive({ count: 0, at: null });
          // A first count sets the mark: what was there before is not news.
          if (storedSeen() === null && next.newestActivity !== null) {
            writeKey(keys.inboxLastSeen, String(next.newestActivity));
            setSeenAt(next.newestActivity);
          }
        },
        (error: unknown) => console.warn("[nav] inbox count failed", error),
      );
    };
    refresh();
    const timer = setInterval(refresh, refreshEvery);
    let settle: ReturnType<typeof setTimeout> | undefined;
    const onUnreadChanged = () => {
      clearTimeout(settle);
      settle = setTimeout(refresh, afterUnreadChange);
    };
    const onVisible = () => document.visibilityState === "visible" && refresh();
    document.addEventListener("visibilitychange", onVisible);
    window.addEventListener("qarvo:unread-changed", onUnreadChanged);
    return () => {
      live = false;
      clearInterval(timer);
      clearTimeout(settle);
      document.removeEventListener("visibilitychange", onVisible);
      window.removeEventListener("qarvo:unread-changed", onUnreadChanged);
    };
  }, [sources]);

  useEffect(() => {
    const onFrame = (e: Event) => {
      const { count, me, sources } = latest.current;
      const effect = liveEffect((e as CustomEvent<LiveFrame>).detail ?? {}, me, count.muted, sources.isKnownMessage);
      if (effect) setLive((l) => ({ count: l.count + effect.count, at: Math.max(l.at ?? effect.at, effect.at) }));
    };
    const onSeen = (e: Event) => {
      const at = Number((e as CustomEvent<unknown>).detail) || Date.now();
      writeKey(keys.inboxLastSeen, String(at));
      setSeenAt(at);
    };
    window.addEventListener("tz:chat-realtime-event", onFrame);
    window.addEventListener("tz:inbox-seen", onSeen);
    return () => {
      window.removeEventListener("tz:chat-realtime-event", onFrame);
      window.removeEventListener("tz:inbox-seen", onSeen);
    };
  }, []);

  const onInbox = isInboxPath(path);
  const newest = Math.max(count.newestActivity ?? -Infinity, live.at ?? -Infinity);
  // Looking at the inbox advances the mark to the newest activity.
  useEffect(() => {
    if (onInbox && Number.isFinite(newest) && (seenAt === null || newest > seenAt))
      window.dispatchEvent(new CustomEvent("tz:inbox-seen", { detail: newest }));
  }, [onInbox, newest, seenAt]);

  const dot = !onInbox && Number.isFinite(newest) && seenAt !== null && newest > seenAt;
  return { unread: count.unread + live.count, dot };
}

// On when the newest tap or view is later than the interest screen was last seen.
export function useInterestDot(path: string): boolean {
  const sources = useContext(BadgeSourcesContext);
  const [newest, setNewest] = useState<number | null>(null);
  const [seenAt, setSeenAt] = useState(0);
  useEffect(() => {
    let live = true;
    sources.newestInterest?.().then(
      (t) => live && setNewest(t),
      () => {},
    );
    sources.interestSeenAt?.().then(
      (t) => live && t !== null && setSeenAt((s) => Math.max(s, t)),
      () => {},
    );
    const arrived = (e: Event) => {
      const d = (e as CustomEvent<{ at?: unknown; mostRecent?: { viewedAt?: unknown } } | null>).detail;
      const at = Number(d?.at ?? d?.mostRecent?.viewedAt) || Date.now();
      setNewest((n) => Math.max(n ?? at, at));
    };
    const seen = (e: Event) => setSeenAt(Number((e as CustomEvent<unknown>).detail) || Date.now());
    window.addEventListener("tz:tap-received", arrived);
    window.addEventListener("tz:view-received", arrived);
    window.addEventListener("tz:interest-seen", seen);
    return () => {
      live = false;
      window.removeEventListener("tz:tap-received", arrived);
      window.removeEventListener("tz:view-received", arrived);
      window.removeEventListener("tz:interest-seen", seen);
    };
  }, [sources]);
  return path !== "/interest" && newest !== null && newest > seenAt;
}
