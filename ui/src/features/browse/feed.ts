import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { queryOptions, useQueryClient, type QueryClient } from "@tanstack/react-query";
import {
  contactStatusDb,
  gridCacheKey as storedGridKey,
  prefetchProfileSnapshots,
  profileDb,
  profileFileName,
  readGridPage,
  readNewestGridPage,
  saveGridPage,
  GRID_MAX_CARDS,
  type GridPage,
} from "../../db";
import { isOffline } from "../../net/connectivity";
import { preloadProfileImages } from "../../media/preload";
import { loadLocationPreferences, userDatabase } from "../../domain/location/preferences";
import type { BrowsePage, BrowseRequest } from "../../domain/profiles/api";
import { keepUnchanged, readCard, sameCard, type Card } from "../../domain/browse/card";
import { selectionQuery } from "../../domain/browse/selection";
import { errorText } from "../../net/errors";

// The grid's list of cards: the first page from memory, then the offline copy, then the
// service; further pages by cursor; failures keep what is on screen.

export const MEMORY_TTL_MS = 5 * 60_000;
export const LOAD_TIMEOUT_MS = 15_000;
export const SLOW_NOTICE_MS = 18_000;
// The first cards of a fresh page whose details are kept on the device, so a profile opened
// later still shows when the service cannot answer.
export const SNAPSHOT_CARDS = 30;
// The first cards of a fresh page whose pictures are loaded ahead at the profile's size.
export const PRELOADED_PHOTOS = 20;

// What a page from the service leaves besides the list: the unread counts go to the chat
// index (a profile then tells it was chatted with), and the first pictures are loaded ahead.
export interface PageSinks {
  recordUnread(cards: readonly Card[]): Promise<void>;
  preloadPhotos(hashes: string[]): void;
}

export const gridPageSinks: PageSinks = {
  recordUnread: (cards) => contactStatusDb().recordGrid(cards.map((c) => ({ profileId: c.id, unreadCount: c.unreadCount }))),
  preloadPhotos: preloadProfileImages,
};

interface Remembered {
  cards: Card[];
  cursor: string | null;
  at: number;
}

// Cards of the keys seen in this run, for an instant grid on return.
export class GridMemory {
  private entries = new Map<string, Remembered>();
  constructor(private now: () => number = Date.now) {}
  get(key: string): Remembered | null {
    const e = this.entries.get(key);
    if (!e || this.now() - e.at > MEMORY_TTL_MS) return null;
    return e;
  }
  set(key: string, cards: Card[], cursor: string | null) {
    this.entries.set(key, { cards, cursor, at: this.now() });
  }
  // A blocked profile leaves every remembered list.
  dropProfile(profileId: string) {
    for (const [key, e] of this.entries) this.entries.set(key, { ...e, cards: e.cards.filter((c) => c.id !== profileId) });
  }
  clear() {
    this.entries.clear();
  }
}
export const gridMemory = new GridMemory();

export type FeedStatus = "no-location" | "loading" | "error" | "ready";

export interface FeedState {
  status: FeedStatus;
  cards: Card[];
  cursor: string | null;
  error: string | null;
  savedAt: number | null;
  pageLoading: boolean;
  slow: boolean;
  // The user's own card as the service last sent it.
  self: Card | null;
}

export interface FeedInput {
  key: string | null;
  locationLoading: boolean;
  request: Omit<BrowseRequest, "cursor">;
  fetchPage: (request: BrowseRequest) => Promise<BrowsePage>;
  // One profile's detail, read in the background to keep its copy on the device.
  fetchDetail?: (profileId: string) => Promise<unknown>;
  timeoutText: string;
  // Whose profile database holds the offline copy: nothing is read or written while the
  // page's database is another user's.
  userId: string | null;
  sinks?: PageSinks;
}

function databaseOf(userId: string | null) {
  const db = profileDb();
  return userId !== null && db.fileName === profileFileName(userId) ? db : null;
}

export interface LoadOptions {
  preferCache?: boolean;
  showLoading?: boolean;
  notify?: boolean;
}

function withTimeout<T>(promise: Promise<T>, ms: number, text: string): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(text)), ms);
    promise.then(
      (v) => (clearTimeout(timer), resolve(v)),
      (e) => (clearTimeout(timer), reject(e)),
    );
  });
}

const initial: FeedState = { status: "loading", cards: [], cursor: null, error: null, savedAt: null, pageLoading: false, slow: false, self: null };

async function saveOffline(userId: string | null, key: string, cards: Card[], cursor: string | null, self: Card | null) {
  const db = databaseOf(userId);
  if (!db) return;
  try {
    await saveGridPage(db, key, { cards: cards as unknown as Record<string, unknown>[], nextPage: cursor, self: self as unknown as Record<string, unknown> | null });
  } catch (error) {
    console.warn("[browse] offline copy not saved", error);
  }
}

function keepSnapshots(userId: string | null, cards: Card[], fetchDetail: FeedInput["fetchDetail"]) {
  const db = databaseOf(userId);
  if (!db || !fetchDetail || isOffline()) return;
  const ids = cards.slice(0, SNAPSHOT_CARDS).map((c) => c.id);
  prefetchProfileSnapshots(db, ids, fetchDetail).catch((error: unknown) => console.warn("[profile-snapshot] prefetch not run", error));
}

function recordUnread(sinks: PageSinks, cards: readonly Card[]) {
  sinks.recordUnread(cards).catch((error: unknown) => console.warn("[browse] unread counts not recorded", error));
}

interface OfflineCopy {
  cards: Card[];
  cursor: string | null;
  savedAt: number | null;
  self: Card | null;
}

function copyOf(page: (GridPage & { savedAt: number }) | null): OfflineCopy | null {
  if (!page || page.cards.length === 0) return null;
  return {
    cards: page.cards.map((c) => readCard(c)),
    cursor: typeof page.nextPage === "string" ? page.nextPage : null,
    savedAt: page.savedAt,
    self: page.self ? readCard(page.self) : null,
  };
}

async function readOffline(userId: string | null, key: string): Promise<OfflineCopy | null> {
  const db = databaseOf(userId);
  if (!db) return null;
  try {
    return copyOf(await readGridPage(db, key));
  } catch (error) {
    console.warn("[browse] offline copy not read", error);
    return null;
  }
}

type NewestCopy = (OfflineCopy & { cacheKey: string }) | null;

const newestCopyKey = (userId: string) => ["browse-newest-copy", userId] as const;

// The page saved last: most often the page the grid's key names, so it can be read before
// that key is known. It is read once, for the first list the grid shows in the run, and is
// let go by then; the profile database is its one stored copy.
function newestCopyQuery(userId: string) {
  return queryOptions({
    queryKey: newestCopyKey(userId),
    queryFn: (): Promise<NewestCopy> =>
      userDatabase(userId)
        .then(async (db) => {
          if (db.fileName !== profileFileName(userId)) return null;
          const page = await readNewestGridPage(db);
          const copy = copyOf(page);
          return copy && page && { ...copy, cacheKey: page.cacheKey };
        })
        .catch((error: unknown) => (console.warn("[browse] offline copy not read", error), null)),
    staleTime: Infinity,
    gcTime: 60_000,
    retry: false,
    meta: { persist: false },
  });
}

// What the grid's key is made of in the profile database: the stored selection and location.
// Settles once both reads have, either way.
export function readGridKey(client: QueryClient, userId: string): Promise<void> {
  return Promise.allSettled([client.prefetchQuery(selectionQuery(userId)), loadLocationPreferences(userId)]).then(() => {});
}

// Everything the grid's first list needs from the profile database, asked for as the app
// starts with the account it expects: the reads run while the rest of the app starts, and a
// grid that mounts after they are back draws the saved cards in its first render.
export function readGridStart(client: QueryClient, userId: string): Promise<void> {
  return Promise.allSettled([readGridKey(client, userId), client.prefetchQuery(newestCopyQuery(userId))]).then(() => {});
}

const startKey = (userId: string) => ["browse-start", userId] as const;

function startQuery(userId: string, reads: () => Promise<null>) {
  return queryOptions({ queryKey: startKey(userId), queryFn: reads, staleTime: Infinity, gcTime: 60_000, retry: false, meta: { persist: false } });
}

// The start's reads as one entry of the cache, from the opening of the user's file on, so a
// grid that mounts before they are back can wait for them instead of reading all again.
export function readGridAtStart(client: QueryClient, userId: string, opened: Promise<boolean>): void {
  const reads = () => opened.then((open) => (open ? readGridStart(client, userId) : undefined)).then(() => null, () => null);
  void client.prefetchQuery(startQuery(userId, reads));
}

// Whether the start's reads for this user are still out as the grid mounts. The grid drawn
// meanwhile would only show its loading state and then read the same rows again, and its
// first list waits for these reads either way: holding it back until they are in loses no
// time, and it then draws the saved cards at once. False for good once they are back, were
// never asked for, or the cache let go of them (an account change).
export function useGridStartPending(userId: string | null): boolean {
  const client = useQueryClient();
  const [pending, setPending] = useState(() => userId !== null && client.getQueryState(startKey(userId))?.fetchStatus === "fetching");
  useEffect(() => {
    if (!pending || userId === null) return;
    let live = true;
    const done = () => {
      if (live) setPending(false);
    };
    // Joins the read under way; with none there, it settles at once.
    client.fetchQuery(startQuery(userId, () => Promise.resolve(null))).then(done, done);
    return () => {
      live = false;
    };
  }, [client, pending, userId]);
  return pending;
}

interface Taken {
  userId: string;
  copy: Promise<NewestCopy>;
}

// The newest copy for the screen that mounts now: let go from the cache once it is here, so
// a later mount reads again what may have been saved since. A read the cache let go of first
// (an account change clears it) gives no copy.
function takeNewest(client: QueryClient, userId: string): Taken {
  const copy = client
    .fetchQuery(newestCopyQuery(userId))
    .catch(() => null)
    .finally(() => client.removeQueries({ queryKey: newestCopyKey(userId), exact: true }));
  return { userId, copy };
}

// The newest copy when it is the key's page, else the key's own read.
async function offlineFor(userId: string | null, key: string, taken: Taken | null): Promise<OfflineCopy | null> {
  const newest = taken && taken.userId === userId ? await taken.copy : null;
  return newest && newest.cacheKey === storedGridKey(key) ? newest : readOffline(userId, key);
}

// What a grid draws in its first render: the remembered list of its key, else the newest
// copy when it is already here and is the key's page. Without a remembered list the newest
// copy is taken, for this render or the first load that wants it.
function atMount(client: QueryClient, input: FeedInput): { state: FeedState; taken: Taken | null } {
  const { key, locationLoading, userId } = input;
  const known = key !== null && !locationLoading ? key : null;
  const remembered = known ? gridMemory.get(`${userId}|${known}`) : null;
  if (remembered) return { state: { ...initial, status: "ready", cards: remembered.cards, cursor: remembered.cursor }, taken: null };
  if (userId === null) return { state: initial, taken: null };
  const newest = known ? client.getQueryData<NewestCopy>(newestCopyKey(userId)) : null;
  const taken = takeNewest(client, userId);
  if (!known || !newest || newest.cacheKey !== storedGridKey(known)) return { state: initial, taken };
  return { state: { ...initial, status: "ready", cards: newest.cards, cursor: newest.cursor, savedAt: newest.savedAt, self: newest.self }, taken };
}

export function useBrowseFeed(input: FeedInput, onFailureNotice: (message: string) => void) {
  const client = useQueryClient();
  const [mounted] = useState(() => atMount(client, input));
  const [state, setState] = useState<FeedState>(mounted.state);
  const earlyCopy = useRef(mounted.taken);
  const current = useRef(state);
  const shownKey = useRef<string | null>(state.status === "ready" ? input.key : null);
  const latest = useRef(input);
  // The loaders read the newest values; layout effects run before the effects that load.
  useLayoutEffect(() => {
    current.current = state;
    latest.current = input;
  });
  const generation = useRef(0);
  const pageAskedAt = useRef(-1);

  const update = useCallback((change: Partial<FeedState>) => {
    setState((s) => ({ ...s, ...change }));
  }, []);

  const load = useCallback(
    async ({ preferCache = true, showLoading = true, notify = false }: LoadOptions = {}) => {
      const { key, locationLoading, request, fetchPage, timeoutText } = latest.current;
      if (locationLoading) return;
      const run = ++generation.current;
      pageAskedAt.current = -1;
      if (!key) {
        shownKey.current = null;
        update({ status: "no-location", cards: [], cursor: null, error: null, savedAt: null, slow: false });
        return;
      }
      const remembered = preferCache ? gridMemory.get(`${latest.current.userId}|${key}`) : null;
      if (remembered) {
        shownKey.current = key;
        update({ status: "ready", cards: remembered.cards, cursor: remembered.cursor, error: null, savedAt: null, slow: false });
        return;
      }
      let onScreen = shownKey.current === key && current.current.cards.length > 0;
      if (!onScreen) {
        const early = earlyCopy.current;
        earlyCopy.current = null;
        const offline = await offlineFor(latest.current.userId, key, early);
        if (run !== generation.current) return;
        if (offline) {
          shownKey.current = key;
          onScreen = true;
          update({ status: "ready", cards: offline.cards, cursor: offline.cursor, error: null, savedAt: offline.savedAt, self: current.current.self ?? offline.self });
        }
      }
      if (showLoading && !onScreen) update({ status: "loading", cards: [], error: null, slow: false });
      try {
        const page = await withTimeout(fetchPage({ ...request }), LOAD_TIMEOUT_MS, timeoutText);
        if (run !== generation.current) return;
        const held = current.current;
        const cards = keepUnchanged(held.cards, page.items.map((c) => readCard(c)));
        const sent = page.self ? readCard(page.self) : null;
        const self = held.self && sent && sameCard(held.self, sent) ? held.self : sent;
        shownKey.current = key;
        gridMemory.set(`${latest.current.userId}|${key}`, cards, page.nextCursor);
        update({ status: "ready", cards, cursor: page.nextCursor, error: null, savedAt: null, slow: false, self });
        void saveOffline(latest.current.userId, key, cards, page.nextCursor, self);
        const sinks = latest.current.sinks ?? gridPageSinks;
        recordUnread(sinks, cards);
        keepSnapshots(latest.current.userId, cards, latest.current.fetchDetail);
        if (!isOffline()) sinks.preloadPhotos(cards.slice(0, PRELOADED_PHOTOS).flatMap((c) => (c.primaryMediaHash ? [c.primaryMediaHash] : [])));
      } catch (error) {
        if (run !== generation.current) return;
        const message = errorText(error, String(error));
        if (onScreen || (shownKey.current === key && current.current.cards.length > 0)) {
          update({ status: "ready", slow: false });
          if (notify) onFailureNotice(isOffline() ? "offline" : message);
          return;
        }
        update({ status: "error", cards: [], cursor: null, error: message, slow: false });
      }
    },
    [update, onFailureNotice],
  );

  const loadMore = useCallback(async () => {
    const { key, request, fetchPage } = latest.current;
    const s = current.current;
    if (!key || !s.cursor || s.pageLoading || pageAskedAt.current === s.cards.length) return;
    pageAskedAt.current = s.cards.length;
    const run = generation.current;
    update({ pageLoading: true });
    try {
      const page = await fetchPage({ ...request, cursor: s.cursor });
      if (run !== generation.current) return;
      const held = current.current.cards;
      const seen = new Set(held.map((c) => c.id));
      const fresh = page.items.map((c) => readCard(c));
      recordUnread(latest.current.sinks ?? gridPageSinks, fresh);
      const cards = [...held, ...fresh.filter((c) => !seen.has(c.id))];
      gridMemory.set(`${latest.current.userId}|${key}`, cards, page.nextCursor);
      update({ cards, cursor: page.nextCursor, pageLoading: false });
      // Past the copy's limit the saved page (its first cards, no cursor) stays as it is.
      if (held.length <= GRID_MAX_CARDS) void saveOffline(latest.current.userId, key, cards.slice(0, GRID_MAX_CARDS + 1), page.nextCursor, current.current.self);
    } catch {
      // A next page that failed is asked again once the list changes.
      if (run === generation.current) update({ pageLoading: false });
    }
  }, [update]);

  // The loading state gives way to a notice once it outlasts the time-out.
  useEffect(() => {
    if (state.status !== "loading") return;
    const timer = setTimeout(() => update({ slow: true }), SLOW_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [state.status, update]);

  return { state, load, loadMore };
}
