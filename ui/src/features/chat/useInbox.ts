import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { isNetworkFailure } from "../../bridge/errors";
import {
  contactStatusDb,
  flaggedConversations,
  getSetting,
  listConversations as listStored,
  messagePage,
  profileDb,
  saveConversations,
  setConversationArchived,
  setSetting,
  type StoredConversation,
} from "../../db";
import { errorText } from "../../net/errors";
import { useStore } from "../../lib/store";
import type { ChatApi, ConversationQuery, ServiceConversation } from "../../domain/chat/api";
import { Freshness, Refresher, type FreshRow } from "./freshness";
import { PreviewRebuilder, needsRebuild } from "./previews";
import { chatStatus } from "./chatSession";
import { currentChatSession } from "./ChatRealtime";
import { syncKeys } from "./inboxSync";
import { adoptAutoTranslate } from "../../domain/translation/autoTranslateSync";
import {
  applyLiveMessage,
  defaultFilters,
  LocalHidden,
  filtersKey,
  mergeFirstPage,
  mergeLocalRows,
  mergePage,
  partnerOf,
  readFilters,
  serviceOnlyFilterActive,
  sortRows,
  type InboxFilters,
  type InboxRow,
} from "../../domain/chat/inboxModel";

// The conversation list: the service's page 1 merged with what the profile database
// knows, kept current by live frames, and polled while the socket is down.

export const pollReconnectingMs = 12_000;
export const pollIdleMs = 20_000;
const localFallbackRows = 100;

export function rowOf(c: ServiceConversation | StoredConversation["entry"], stored?: StoredConversation): InboxRow {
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

// Rows remembered per profile, shown at once when the screen opens again; the page
// records of the visible-row refresh live as long.
const remembered = new Map<string, { rows: InboxRow[]; archived: InboxRow[] }>();
const freshnessOf = new Map<string, Freshness>();
// Rows the local database shows first; the rest follow in slices once they are on screen.
const firstLocalRows = 60;
const localSlice = 500;
const refreshTickMs = 15_000;

export interface Inbox {
  rows: InboxRow[];
  archived: InboxRow[];
  loading: boolean;
  error: string | null;
  filters: InboxFilters;
  setFilters(next: InboxFilters): void;
  reload(): Promise<void>;
  loadMore(): Promise<void>;
  // The rows now in view, in list order with their places: stale ones have their page fetched again.
  showing(visible: readonly { row: InboxRow; index: number }[]): void;
  update(id: string, change: Partial<InboxRow>): void;
  remove(id: string): void;
}

function serviceQuery(f: InboxFilters, cursor: string | null): ConversationQuery {
  return {
    cursor,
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
  };
}

// The latest online-until among a row's partners.
function freshRow(r: InboxRow, me: string): FreshRow {
  let until: number | null = null;
  for (const p of r.participants)
    if (String(p.profileId) !== me && typeof p.onlineUntil === "number") until = Math.max(until ?? 0, p.onlineUntil);
  return { id: r.id, pinned: r.pinned, lastActivityAt: r.lastActivityAt, onlineUntil: until };
}

// A page's load in flight, by the filters' key and the page's number.
const flightKeyOf = (filtersKey: string, page: number) => `${filtersKey}#${page}`;

export function useInbox(api: ChatApi, me: string, openId: string | null): Inbox {
  const seed = remembered.get(me);
  const [seeded] = useState(() => seed !== undefined);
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
  // Archived and hidden conversations of the profile database, by id.
  const flags = useRef<Map<string, StoredConversation>>(new Map());
  // Hides and unhides since those flags were read: later pages must not undo them.
  const localHidden = useRef(new LocalHidden());
  // Per filter key: the cursor of each page, from the page before; and the last page loaded.
  const cursors = useRef<Map<string, Map<number, string | null>>>(new Map());
  const lastPage = useRef<Map<string, number>>(new Map());
  const visible = useRef<readonly { row: InboxRow; index: number }[]>([]);
  if (!freshnessOf.has(me)) freshnessOf.set(me, new Freshness());
  const freshness = freshnessOf.get(me)!;

  const previews = useMemo(
    () =>
      new PreviewRebuilder({
        newestStored: async (id) => (await messagePage(profileDb(), id, { limit: 1 }))[0] ?? null,
        firstPage: async (id) => (await api.listMessages(id, {})).items,
        log: (m, e) => console.warn(m, e),
      }),
    [api],
  );
  const rebuildPreviews = useCallback(
    async (list: readonly InboxRow[]) => {
      const wanted = list.filter(needsRebuild);
      if (wanted.length === 0) return;
      const built = await previews.rebuild(wanted);
      if (built.size === 0) return;
      setRows((current) => current.map((r) => (built.has(r.id) && needsRebuild(r) ? { ...r, lastMessage: built.get(r.id)! } : r)));
    },
    [previews],
  );

  const readFlags = useCallback(async () => {
    const mark = localHidden.current.readStarts();
    const flagged = await flaggedConversations(profileDb());
    flags.current = new Map(flagged.map((s) => [s.conversationId, s]));
    localHidden.current.readDone(mark);
    setArchived(sortRows(flagged.filter((s) => s.archived).map((s) => rowOf(s.entry, s))));
    return flags.current;
  }, []);

  // Writes a page into the profile database: the rows are already on screen.
  const persist = useCallback(
    async (items: readonly ServiceConversation[], before: Map<string, StoredConversation>) => {
      const db = profileDb();
      try {
        await saveConversations(db, items.map((c) => ({ ...c, peerId: partnerOf(c, me) })));
        await contactStatusDb().recordInbox(
          items.flatMap((c) => {
            const partner = partnerOf(c, me);
            return partner ? [{ profileId: partner, conversationId: c.id, lastMessageTimestamp: c.lastActivityAt, unreadCount: c.unreadCount }] : [];
          }),
        );
        // The page is on screen before it is stored; a profile already open reads its chat history again.
        window.dispatchEvent(new CustomEvent("tz:contacts-recorded"));
        // Archived conversations the service lists again come back; a block's archive
        // only when the block is gone.
        for (const c of items) {
          const stored = before.get(c.id);
          if (!stored?.archived) continue;
          if (stored.archivedReason === "ws_delete" && stored.blockState) await currentChatSession()?.fullBlockCheck();
          else {
            await setConversationArchived(db, c.id, false);
            window.dispatchEvent(new CustomEvent("tz:chat-archive-state", { detail: { conversationId: c.id, archived: false, reason: null } }));
          }
        }
      } catch (e) {
        console.warn("[inbox] could not store the page", e);
      }
    },
    [me],
  );

  // Page 1 replaces the list (keeping what it lacks while the filters stay), later pages
  // merge in; a revalidating load is the same, shown only by its result.
  const loadPage = useCallback(
    (pageNumber: number): Promise<void> => {
      const f = latest.current.filters;
      const key = JSON.stringify(f);
      const known = cursors.current.get(key);
      const cursor = pageNumber === 1 ? null : (known?.get(pageNumber) ?? null);
      if (pageNumber > 1 && cursor === null) return Promise.resolve();
      const flightKey = flightKeyOf(key, pageNumber);
      const running = inFlight.current.get(flightKey);
      if (running) return running;
      const run = (async () => {
        const db = profileDb();
        try {
          const fetchedAt = Date.now();
          const [page, before] = await Promise.all([
            api.listConversations(serviceQuery(f, cursor)),
            pageNumber === 1 ? readFlags().catch(() => flags.current) : Promise.resolve(flags.current),
          ]);
          void adoptAutoTranslate(db, page.items, (id, on) => api.setConversationAutoTranslate(id, on)).catch((e: unknown) =>
            console.warn("[inbox] auto-translate values not adopted", e),
          );
          if (!cursors.current.has(key)) cursors.current.set(key, new Map());
          cursors.current.get(key)!.set(pageNumber + 1, page.nextCursor);
          lastPage.current.set(key, Math.max(lastPage.current.get(key) ?? 0, pageNumber));
          // An answer for filters the person has since changed would show the wrong list.
          if (JSON.stringify(latest.current.filters) !== key) return;
          // Rows that come back from an archive at once leave the archived list now.
          const back = new Set(
            page.items
              .filter((c) => {
                const s = before.get(c.id);
                return s?.archived && !(s.archivedReason === "ws_delete" && s.blockState);
              })
              .map((c) => c.id),
          );
          if (back.size > 0) setArchived((list) => list.filter((r) => !back.has(r.id)));
          const pageRows = page.items
            .filter((c) => !before.get(c.id)?.archived || back.has(c.id))
            .map((c) => {
              const s = before.get(c.id);
              return localHidden.current.apply(rowOf(c, s ? { ...s, archived: false } : undefined));
            });
          freshness.recordPage(key, pageNumber, pageRows, page.nextCursor !== null, fetchedAt);
          for (const r of pageRows) freshness.markLive(r.id, fetchedAt);
          if (pageNumber === 1) {
            const sameFilters = loadedKey.current === key;
            loadedKey.current = key;
            setRows((previous) => {
              const kept = sameFilters ? previous.filter((r) => !before.get(r.id)?.archived || back.has(r.id)) : [];
              return mergeFirstPage(kept, pageRows, latest.current.openId);
            });
          } else {
            setRows((previous) => mergePage(previous, pageRows, latest.current.openId));
          }
          setError(null);
          setLoading(false);
          await persist(page.items, before);
          void rebuildPreviews(pageRows);
        } catch (e) {
          if (pageNumber > 1) {
            console.warn("[inbox] a later page failed", e);
            return;
          }
          if (isNetworkFailure(e)) {
            const completed = (await getSetting<boolean>(db, syncKeys.completed).catch(() => null)) === true;
            if (completed && !serviceOnlyFilterActive(f) && latest.current.rows.length > 0) return;
            const local = await listStored(db, { includeArchived: true, limit: localFallbackRows }).catch(() => []);
            const list = sortRows(local.filter((s) => !s.archived).map((s) => rowOf(s.entry, s)));
            setRows(list);
            await readFlags().catch(() => {});
            void rebuildPreviews(list);
            return;
          }
          setError(errorText(e));
        } finally {
          setLoading(false);
        }
      })().finally(() => inFlight.current.delete(flightKey));
      inFlight.current.set(flightKey, run);
      return run;
    },
    [api, freshness, persist, readFlags, rebuildPreviews],
  );

  // Every reload follows something that happened (a press on Refresh, news, the window
  // shown again): a first page already on its way may have been asked before it, so one
  // more is asked once that answers. Presses meanwhile share that one.
  const queued = useRef<Map<string, Promise<void>>>(new Map());
  const reload = useCallback((): Promise<void> => {
    const flightKey = flightKeyOf(JSON.stringify(latest.current.filters), 1);
    const running = inFlight.current.get(flightKey);
    if (!running) return loadPage(1);
    let next = queued.current.get(flightKey);
    if (!next) {
      const again = () => {
        queued.current.delete(flightKey);
        return loadPage(1);
      };
      next = running.then(again, again);
      queued.current.set(flightKey, next);
    }
    return next;
  }, [loadPage]);
  const loadMore = useCallback(() => {
    const key = JSON.stringify(latest.current.filters);
    return loadPage((lastPage.current.get(key) ?? 1) + 1);
  }, [loadPage]);

  const refresher = useRef<Refresher | null>(null);
  useEffect(() => {
    const r = new Refresher({
      fetchPage: (page) => loadPage(page),
      stalePages: () =>
        freshness.stalePages(
          JSON.stringify(latest.current.filters),
          visible.current.map(({ row, index }) => ({ row: freshRow(row, me), index })),
          Date.now(),
        ),
      hidden: () => document.visibilityState === "hidden",
      now: () => Date.now(),
      sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
      log: (m, e) => console.warn(m, e),
    });
    refresher.current = r;
    // Rows that stay in view age too.
    const timer = setInterval(() => visible.current.length > 0 && void r.request(), refreshTickMs);
    return () => {
      clearInterval(timer);
      if (refresher.current === r) refresher.current = null;
    };
  }, [freshness, loadPage, me]);
  const showing = useCallback((list: readonly { row: InboxRow; index: number }[]) => {
    visible.current = list;
    if (list.length > 0) void refresher.current?.request();
  }, []);

  // After a full sync the profile database knows the list: its first rows show before
  // the service answers, the rest follow in slices.
  useEffect(() => {
    if (seeded) return;
    let live = true;
    void (async () => {
      const db = profileDb();
      const completed = (await getSetting<boolean>(db, syncKeys.completed).catch(() => null)) === true;
      const stored = await getSetting(db, filtersKey).catch(() => null);
      if (!live || !completed || serviceOnlyFilterActive(readFilters(stored))) return;
      for (let offset = 0; live; ) {
        const limit = offset === 0 ? firstLocalRows : localSlice;
        const slice = await listStored(db, { limit, offset }).catch(() => []);
        if (!live || slice.length === 0) return;
        const list = slice.map((s) => rowOf(s.entry, s));
        setRows((current) => mergeLocalRows(current, list, latest.current.openId));
        if (offset === 0) setLoading(false);
        void rebuildPreviews(list);
        if (slice.length < limit) return;
        offset += limit;
        // The next slice waits for the screen to paint this one.
        await new Promise((r) => setTimeout(r, 50));
      }
    })();
    return () => {
      live = false;
    };
  }, [seeded, rebuildPreviews]);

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
      freshness.markLive(m.conversationId, Date.now());
      if (next) {
        // Seen by the next frame before React renders this one.
        latest.current.rows = next;
        // Drawn now rather than when the scheduler next gets round to it: a message
        // arriving is what the person is waiting to see.
        flushSync(() => setRows(next));
      } else void reload();
    };
    const onArchive = () => void reload();
    const onHide = (e: Event) => {
      const d = (e as CustomEvent<{ conversationId: string; hidden: boolean }>).detail;
      localHidden.current.record(d.conversationId, d.hidden);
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
  }, [freshness, me, reload]);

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

  return { rows, archived, loading, error, filters, setFilters, reload, loadMore, showing, update, remove };
}
