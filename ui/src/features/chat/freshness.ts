// Which pages of the conversation list to fetch again so the rows in view are not stale:
// the list is paged by the service, so a row is refreshed by fetching the page that
// holds it. Every fetched page leaves a record (when, its activity range, its size) and
// every live message a live-at time for its row; a row is as fresh as the later of the
// two.

export const staleAfterMs = 2 * 60_000;
// A partner whose online time ran out since the row was fetched: their row changes soon.
export const staleAfterOfflineMs = 30_000;
export const liveForMs = 10 * 60_000;
export const defaultPageSize = 190;
export const maxSteps = 50;
export const fetchesPerPass = 3;
export const fetchGapMs = 1_000;

export interface PageRecord {
  page: number;
  fetchedAt: number;
  // Newest and oldest activity among the page's unpinned rows; null when it had none.
  newest: number | null;
  oldest: number | null;
  count: number;
  hasNext: boolean;
}

export interface FreshRow {
  id: string;
  pinned: boolean;
  lastActivityAt: number;
  // The latest online-until time among the row's partners, when known.
  onlineUntil?: number | null;
}

// The records of one profile, per filter key.
export class Freshness {
  private readonly pages = new Map<string, Map<number, PageRecord>>();
  private readonly live = new Map<string, number>();

  recordPage(
    key: string,
    page: number,
    rows: readonly Pick<FreshRow, "pinned" | "lastActivityAt">[],
    hasNext: boolean,
    at: number,
  ): void {
    const times = rows.filter((r) => !r.pinned).map((r) => r.lastActivityAt || 0);
    const record: PageRecord = {
      page,
      fetchedAt: at,
      newest: times.length ? Math.max(...times) : null,
      oldest: times.length ? Math.min(...times) : null,
      count: rows.length,
      hasNext,
    };
    let byPage = this.pages.get(key);
    if (!byPage) this.pages.set(key, (byPage = new Map()));
    byPage.set(page, record);
  }

  markLive(id: string, at: number): void {
    this.live.set(id, at);
  }

  liveAt(id: string, now: number): number | null {
    const at = this.live.get(id);
    if (at === undefined) return null;
    if (now - at > liveForMs) {
      this.live.delete(id);
      return null;
    }
    return at;
  }

  record(key: string, page: number): PageRecord | undefined {
    return this.pages.get(key)?.get(page);
  }

  // The page size seen so far: the largest page that had a next one.
  pageSize(key: string): number {
    let size = 0;
    for (const r of this.pages.get(key)?.values() ?? []) if (r.hasNext && r.count > size) size = r.count;
    return size || defaultPageSize;
  }

  // The page that holds `row`, shown at `index` of the list.
  pageOf(key: string, row: FreshRow, index: number): number {
    const byPage = this.pages.get(key);
    if (!byPage || byPage.size === 0) return 1;
    if (row.pinned) return 1;
    const at = row.lastActivityAt || 0;
    for (const r of [...byPage.values()].sort((a, b) => a.page - b.page))
      if (r.newest !== null && r.oldest !== null && at <= r.newest && at >= r.oldest) return r.page;
    // Outside every range: a guess from its place, walked one way along the ranges known
    // until it meets one at or past its time.
    let page = Math.floor(index / this.pageSize(key)) + 1;
    const start = byPage.get(page);
    if (!start || start.newest === null || start.oldest === null) return page;
    const dir = at > start.newest ? -1 : at < start.oldest && start.hasNext ? 1 : 0;
    for (let step = 0; dir !== 0 && step < maxSteps; step++) {
      const next = byPage.get(page + dir);
      if (!next || next.newest === null || next.oldest === null) break;
      page += dir;
      if (dir < 0 ? at <= next.newest : at >= next.oldest || !next.hasNext) break;
    }
    return page;
  }

  // When the row was last known to be right.
  freshAt(key: string, row: FreshRow, index: number, now: number): number {
    const fetched = this.record(key, this.pageOf(key, row, index))?.fetchedAt ?? 0;
    return Math.max(fetched, this.liveAt(row.id, now) ?? 0);
  }

  // The pages to fetch for the rows in view (in list order): each stale row's page, the
  // first stale row first, at most `fetchesPerPass`, none twice.
  stalePages(key: string, visible: readonly { row: FreshRow; index: number }[], now: number): number[] {
    const out: number[] = [];
    for (const { row, index } of visible) {
      if (out.length >= fetchesPerPass) break;
      const fresh = this.freshAt(key, row, index, now);
      const until = row.onlineUntil ?? null;
      const wentOffline = until !== null && until <= now && until > fresh;
      if (now - fresh <= (wentOffline ? staleAfterOfflineMs : staleAfterMs)) continue;
      const page = this.pageOf(key, row, index);
      if (!out.includes(page)) out.push(page);
    }
    return out;
  }
}

export interface RefresherDeps {
  fetchPage(page: number): Promise<unknown>;
  stalePages(): number[];
  hidden(): boolean;
  now(): number;
  sleep(ms: number): Promise<void>;
  log?(message: string, error: unknown): void;
}

// Runs one pass at a time; requests made while one runs are kept as one, run after it
// on the rows in view then. Fetches stay at least a second apart, none while hidden.
export class Refresher {
  private running = false;
  private pending = false;
  private lastFetch = Number.NEGATIVE_INFINITY;
  private idle: Promise<void> = Promise.resolve();

  constructor(private readonly deps: RefresherDeps) {}

  request(): Promise<void> {
    this.pending = true;
    if (!this.running) this.idle = this.loop();
    return this.idle;
  }

  private async loop(): Promise<void> {
    this.running = true;
    try {
      while (this.pending) {
        this.pending = false;
        await this.pass();
      }
    } finally {
      this.running = false;
    }
  }

  private async pass(): Promise<void> {
    if (this.deps.hidden()) return;
    const pages = this.deps.stalePages();
    for (const page of pages) {
      const wait = this.lastFetch + fetchGapMs - this.deps.now();
      if (wait > 0) await this.deps.sleep(wait);
      if (this.deps.hidden()) return;
      this.lastFetch = this.deps.now();
      try {
        await this.deps.fetchPage(page);
      } catch (error) {
        this.deps.log?.("[inbox] refresh of a page failed", error);
      }
    }
  }
}
