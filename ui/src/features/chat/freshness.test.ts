import { describe, expect, it } from "vitest";
import { Freshness, Refresher, fetchGapMs } from "./freshness";

const minute = 60_000;
const row = (id: string, lastActivityAt: number, extra: { pinned?: boolean; onlineUntil?: number } = {}) => ({
  id,
  pinned: extra.pinned ?? false,
  lastActivityAt,
  onlineUntil: extra.onlineUntil ?? null,
});

// Three pages of 10 rows: page 1 holds activity 1000..991, page 2 990..981, page 3 980..971.
function threePages(at: (page: number) => number) {
  const f = new Freshness();
  for (const page of [1, 2, 3]) {
    const top = 1000 - (page - 1) * 10;
    const rows = Array.from({ length: 10 }, (_, i) => row(`r${top - i}`, top - i));
    f.recordPage("k", page, rows, page < 3, at(page));
  }
  return f;
}

describe("the page that holds a row", () => {
  const f = threePages(() => 0);
  it.each([
    ["inside page 1's range", row("a", 995), 40, 1],
    ["inside page 2's range", row("a", 985), 0, 2],
    ["inside page 3's range", row("a", 971), 5, 3],
    ["pinned, whatever its time", row("a", 975, { pinned: true }), 25, 1],
    // Between pages 2 and 3 (a live message moved it): its place says page 3, its time walks it back.
    ["between ranges, guessed low", row("a", 980.5), 25, 2],
    ["newer than everything, placed far down", row("a", 5000), 29, 1],
    ["older than the last page", row("a", 1), 12, 3],
  ])("%s", (_, r, index, page) => {
    expect(f.pageOf("k", r, index)).toBe(page);
  });

  it("is page 1 for a filter key never fetched, and guesses 190 rows a page when no size is known", () => {
    expect(f.pageOf("other", row("a", 1), 500)).toBe(1);
    const g = new Freshness();
    g.recordPage("k", 1, [row("p", 5, { pinned: true })], false, 0);
    expect(g.pageSize("k")).toBe(190);
    expect(g.pageOf("k", row("a", 3), 400)).toBe(3);
  });
});

describe("the pages a pass fetches", () => {
  const now = 100 * minute;
  const visible = (rows: ReturnType<typeof row>[], from = 0) => rows.map((r, i) => ({ row: r, index: from + i }));

  it.each([
    ["all fresh", () => 0, [row("a", 995), row("b", 985)], [], now - minute],
    ["a stale page", () => 0, [row("a", 995), row("b", 985)], [1, 2], now - 3 * minute],
    ["a page fetched just now is fresh", (p: number) => (p === 2 ? now : now - 3 * minute), [row("a", 985), row("b", 995)], [1], null],
    ["three at most, none twice", () => 0, [row("a", 999), row("b", 998), row("c", 985), row("d", 975), row("e", 2000)], [1, 2, 3], now - 3 * minute],
  ])("%s", (_, fetched, rows, pages, at) => {
    const f = threePages((p) => (at === null ? fetched(p) : at));
    expect(f.stalePages("k", visible(rows), now)).toEqual(pages);
  });

  it("counts a live message as fresh for its row, for ten minutes", () => {
    const f = threePages(() => now - 30 * minute);
    f.markLive("a", now - minute);
    expect(f.stalePages("k", visible([row("a", 995)]), now)).toEqual([]);
    f.markLive("a", now - 11 * minute);
    expect(f.stalePages("k", visible([row("a", 995)]), now)).toEqual([1]);
  });

  it("takes 30 seconds instead of two minutes once a partner's online time has run out since", () => {
    const f = threePages(() => now - minute);
    expect(f.stalePages("k", visible([row("a", 995, { onlineUntil: now - 10_000 })]), now)).toEqual([1]);
    // Ran out before the page was fetched: nothing new to see.
    expect(f.stalePages("k", visible([row("a", 995, { onlineUntil: now - 2 * minute })]), now)).toEqual([]);
    // Still online.
    expect(f.stalePages("k", visible([row("a", 995, { onlineUntil: now + minute })]), now)).toEqual([]);
  });
});

describe("the refresher", () => {
  function harness(pagesOf: () => number[]) {
    let clock = 0;
    let hidden = false;
    const fetched: { page: number; at: number }[] = [];
    let release: (() => void) | null = null;
    let blockNext = false;
    const r = new Refresher({
      fetchPage: async (page) => {
        fetched.push({ page, at: clock });
        if (blockNext) {
          blockNext = false;
          await new Promise<void>((resolve) => (release = resolve));
        }
      },
      stalePages: pagesOf,
      hidden: () => hidden,
      now: () => clock,
      sleep: async (ms) => void (clock += ms),
    });
    return {
      r,
      fetched,
      setHidden: (h: boolean) => (hidden = h),
      block: () => (blockNext = true),
      release: () => release?.(),
      tick: (ms: number) => (clock += ms),
    };
  }

  it("spaces its fetches a second apart and fetches nothing while the window is hidden", async () => {
    const h = harness(() => [1, 2, 3]);
    await h.r.request();
    expect(h.fetched).toEqual([
      { page: 1, at: 0 },
      { page: 2, at: fetchGapMs },
      { page: 3, at: 2 * fetchGapMs },
    ]);
    h.setHidden(true);
    await h.r.request();
    expect(h.fetched).toHaveLength(3);
  });

  it("runs one pass at a time and keeps only the newest request made meanwhile", async () => {
    let asked = 0;
    const h = harness(() => (asked++ === 0 ? [1] : [2]));
    h.block();
    const first = h.r.request();
    await Promise.resolve();
    void h.r.request();
    void h.r.request();
    const last = h.r.request();
    expect(h.fetched.map((f) => f.page)).toEqual([1]);
    h.release();
    await Promise.all([first, last]);
    expect(h.fetched.map((f) => f.page)).toEqual([1, 2]);
    expect(asked).toBe(2);
  });

  it("goes on after a failed fetch", async () => {
    const failing = new Refresher({
      fetchPage: (page) => (page === 1 ? Promise.reject(new Error("offline")) : Promise.resolve()),
      stalePages: () => [1, 2],
      hidden: () => false,
      now: () => 0,
      sleep: async () => {},
      log: () => {},
    });
    await expect(failing.request()).resolves.toBeUndefined();
  });
});
