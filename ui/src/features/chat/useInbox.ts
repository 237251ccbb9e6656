import { useCallback, useEffect, useRef, useState } from "react";
import { isNetworkFailure } from "../../bridge/errors";
import {
  contactStatusDb,
  getSetting,
  listConversations as listStored,
  profileDb,
  saveConversation,
  setConversationArchived,
  setSetting,
  type StoredConversation,
} from "../../db";
import { errorText } from "../../net/errors";
import { useStore } from "../../lib/store";
import type { ChatApi, ServiceConversation } from "./api";
import { chatStatus } from "./chatSession";
import { currentChatSession } from "./ChatRealtime";
import { syncKeys } from "./inboxSync";
import { adoptAutoTranslate } from "../translation/autoTranslateSync";
import {
  applyLiveMessage,
  defaultFilters,
  filtersKey,
  mergeFirstPage,
  partnerOf,
  readFilters,
  serviceOnlyFilterActive,
  sortRows,
  type InboxFilters,
  type InboxRow,
} from "./inboxModel";

// The conversation list: the service's page 1 merged with what the profile database
// knows, kept current by live frames, and polled while the socket is down.

export const pollReconnectingMs = 12_000;
export const pollIdleMs = 20_000;
const localFallbackRows = 100;

function rowOf(c: ServiceConversation | StoredConversation["entry"], stored?: StoredConversation): InboxRow {
  return {
    id: c.id,
    name: c.name ?? "",
    participants: (c.participants ?? []) as InboxRow["participants"],
    lastActivityAt: c.lastActivityAt ?? 0,
    unreadCount: c.unreadCount ?? 0,
    lastMessage: (c.lastMessage ?? null) as InboxRow["lastMessage"],
    muted: c.muted,
    pinned: c.pinned,
    favorite: c.favorite,
    group: c.group ?? null,
    hidden: stored?.hidden ?? false,
    archivedReason: stored?.archived ? stored.archivedReason : null,
  };
}

// Rows remembered per profile, shown at once when the screen opens again.
const remembered = new Map<string, { rows: InboxRow[]; archived: InboxRow[] }>();

export interface Inbox {
  rows: InboxRow[];
  archived: InboxRow[];
  loading: boolean;
  error: string | null;
  filters: InboxFilters;
  setFilters(next: InboxFilters): void;
  reload(): Promise<void>;
  update(id: string, change: Partial<InboxRow>): void;
  remove(id: string): void;
}

export function useInbox(api: ChatApi, me: string, openId: string | null): Inbox {
  const seed = remembered.get(me);
  const [rows, setRows] = useState<InboxRow[]>(seed?.rows ?? []);
  const [archived, setArchived] = useState<InboxRow[]>(seed?.archived ?? []);
  const [loading, setLoading] = useState(!seed);
  const [error, setError] = useState<string | null>(null);
  const [filters, setFiltersState] = useState<InboxFilters>(defaultFilters);
  const [filtersReady, setFiltersReady] = useState(false);
  const status = useStore(chatStatus);
  const latest = useRef({ rows, openId, filters });
  useEffect(() => {
    latest.current = { rows, openId, filters };
    remembered.set(me, { rows, archived });
  });
  const inFlight = useRef<Map<string, Promise<void>>>(new Map());
  const loadedKey = useRef<string | null>(seed ? JSON.stringify(defaultFilters) : null);

  const readLocal = useCallback(async () => {
    const db = profileDb();
    const all = await listStored(db, { includeArchived: true });
    const byId = new Map(all.map((s) => [s.conversationId, s]));
    setArchived(sortRows(all.filter((s) => s.archived).map((s) => rowOf(s.entry, s))));
    return byId;
  }, []);

  const reload = useCallback(
    (): Promise<void> => {
      const f = latest.current.filters;
      const key = JSON.stringify(f);
      const running = inFlight.current.get(key);
      if (running) return running;
      const run = (async () => {
        const db = profileDb();
        try {
          const page = await api.listConversations({
            unread: f.unreadOnly,
            favorites: f.favoritesOnly,
            online: f.onlineNowOnly,
            rightNow: f.rightNowOnly,
            verified: f.verifiedOnly,
            couples: f.couplesOnly,
            needsReply: f.needsReplyOnly,
            maxDistanceMeters: f.distanceMeters,
            positions: f.positions,
            genders: f.genders,
            ageMin: f.ageMin,
            ageMax: f.ageMax,
            pinned: f.pinnedFilter === "all" ? undefined : f.pinnedFilter === "only",
          });
          void adoptAutoTranslate(db, page.items, (id, on) => api.setConversationAutoTranslate(id, on)).catch((e: unknown) =>
            console.warn("[inbox] auto-translate values not adopted", e),
          );
          const before = await readLocal().catch(() => new Map<string, StoredConversation>());
          const reappeared: string[] = [];
          try {
            for (const c of page.items) {
              await saveConversation(db, c, partnerOf(c, me));
              const stored = before.get(c.id);
              if (stored?.archived) reappeared.push(c.id);
            }
            await contactStatusDb().recordInbox(
              page.items.flatMap((c) => {
                const partner = partnerOf(c, me);
                return partner ? [{ profileId: partner, conversationId: c.id, lastMessageTimestamp: c.lastActivityAt, unreadCount: c.unreadCount }] : [];
              }),
            );
            // Archived conversations the service lists again come back; a block's archive
            // only when the block is gone.
            for (const id of reappeared) {
              const stored = before.get(id)!;
              if (stored.archivedReason === "ws_delete" && stored.blockState) await currentChatSession()?.fullBlockCheck();
              else {
                await setConversationArchived(db, id, false);
                window.dispatchEvent(new CustomEvent("tz:chat-archive-state", { detail: { conversationId: id, archived: false, reason: null } }));
              }
            }
          } catch (e) {
            console.warn("[inbox] could not store the page", e);
          }
          const local = await readLocal().catch(() => before);
          // An answer for filters the person has since changed would show the wrong list.
          if (JSON.stringify(latest.current.filters) !== key) return;
          const pageRows = page.items.map((c) => rowOf(c, local.get(c.id))).filter((r) => !local.get(r.id)?.archived);
          // Rows page 1 lacks stay only while the filters stay the same.
          const sameFilters = loadedKey.current === key;
          loadedKey.current = key;
          setRows((previous) => {
            const kept = sameFilters ? previous.filter((r) => !local.get(r.id)?.archived && local.has(r.id)) : [];
            return mergeFirstPage(kept, pageRows, latest.current.openId);
          });
          setError(null);
        } catch (e) {
          if (isNetworkFailure(e)) {
            const completed = (await getSetting<boolean>(db, syncKeys.completed).catch(() => null)) === true;
            if (completed && !serviceOnlyFilterActive(f) && latest.current.rows.length > 0) return;
            const local = await listStored(db, { includeArchived: true }).catch(() => []);
            setRows(sortRows(local.filter((s) => !s.archived).slice(0, localFallbackRows).map((s) => rowOf(s.entry, s))));
            await readLocal().catch(() => {});
            return;
          }
          setError(errorText(e));
        } finally {
          setLoading(false);
        }
      })().finally(() => inFlight.current.delete(key));
      inFlight.current.set(key, run);
      return run;
    },
    [api, me, readLocal],
  );

  // Filters come back from the profile database before the first load; a choice made
  // while they are on their way wins over the stored one.
  const chosen = useRef(false);
  useEffect(() => {
    let live = true;
    getSetting(profileDb(), filtersKey)
      .then((stored) => {
        if (!live || chosen.current) return;
        const read = readFilters(stored);
        latest.current.filters = read;
        setFiltersState(read);
      })
      .catch(() => {})
      .finally(() => live && setFiltersReady(true));
    return () => {
      live = false;
    };
  }, []);

  const setFilters = useCallback((next: InboxFilters) => {
    chosen.current = true;
    setFiltersState(next);
    latest.current.filters = next;
    void setSetting(profileDb(), filtersKey, next).catch((e: unknown) => console.warn("[inbox] filters not saved", e));
  }, []);

  useEffect(() => {
    // A change of filters loads page 1 again.
    if (filtersReady) void reload();
  }, [filtersReady, filters, reload]);

  // Live frames, archive and hide changes, resyncs.
  useEffect(() => {
    const onFrame = (e: Event) => {
      const frame = (e as CustomEvent<{ type?: string; data?: Record<string, unknown> }>).detail;
      if (frame?.type !== "message" || !frame.data) return;
      const d = frame.data;
      const m = {
        id: String(d.id),
        conversationId: String(d.conversationId),
        senderId: String(d.senderId),
        type: typeof d.type === "string" ? d.type : "Unknown",
        body: (d.body as Record<string, unknown> | null) ?? null,
        sentAt: typeof d.sentAt === "number" ? d.sentAt : Date.now(),
      };
      const next = applyLiveMessage(latest.current.rows, m, me, latest.current.openId);
      if (next) setRows(next);
      else void reload();
    };
    const onArchive = () => void reload();
    const onHide = (e: Event) => {
      const d = (e as CustomEvent<{ conversationId: string; hidden: boolean }>).detail;
      setRows((list) => list.map((r) => (r.id === d.conversationId ? { ...r, hidden: d.hidden } : r)));
    };
    const onResync = () => void reload();
    const onVisible = () => document.visibilityState === "visible" && void reload();
    window.addEventListener("tz:chat-realtime-event", onFrame);
    window.addEventListener("tz:chat-archive-state", onArchive);
    window.addEventListener("tz:chat-hide-state", onHide);
    window.addEventListener("tz:chat-realtime-resync", onResync);
    window.addEventListener("tz:network-reconnected", onResync);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      window.removeEventListener("tz:chat-realtime-event", onFrame);
      window.removeEventListener("tz:chat-archive-state", onArchive);
      window.removeEventListener("tz:chat-hide-state", onHide);
      window.removeEventListener("tz:chat-realtime-resync", onResync);
      window.removeEventListener("tz:network-reconnected", onResync);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, [me, reload]);

  // While the socket is not connected, page 1 is polled.
  useEffect(() => {
    if (status === "connected") return;
    const every = status === "reconnecting" || status === "error" ? pollReconnectingMs : pollIdleMs;
    const timer = setInterval(() => {
      if (document.visibilityState !== "hidden") void reload();
    }, every);
    return () => clearInterval(timer);
  }, [status, reload]);

  const update = useCallback((id: string, change: Partial<InboxRow>) => {
    setRows((list) => sortRows(list.map((r) => (r.id === id ? { ...r, ...change } : r))));
    setArchived((list) => list.map((r) => (r.id === id ? { ...r, ...change } : r)));
  }, []);
  const remove = useCallback((id: string) => {
    setRows((list) => list.filter((r) => r.id !== id));
    setArchived((list) => list.filter((r) => r.id !== id));
  }, []);

  return { rows, archived, loading, error, filters, setFilters, reload, update, remove };
}
