// @vitest-environment jsdom
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, useEffect } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { saveGridPage } from "../../db";
import { profileHarness } from "../../db/testing/harness";
import type { FeedState } from "./feed";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const h = await profileHarness();
vi.mock("../../db", async (actual) => ({ ...(await actual<typeof import("../../db")>()), profileDb: () => h.db }));
const { readGridAtStart, readGridStart, useBrowseFeed, useGridStartPending } = await import("./feed");

// Two keys of one place: the second with a filter on, saved before the first.
const plain = "u33dc0cppjs7:set:{}:distance";
const filtered = 'u33dc0cppjs7:set:{"ageMin":30}:distance';
const card = (id: string) => ({ id, displayName: `P${id}`, media: [] });
// The own card comes with the page, as the service sent it.
const page = (...ids: string[]) => ({ cards: ids.map(card), nextPage: null, self: card("1") });

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

// Mounts a grid's list for `key` and gives back every state it drew, the first one first.
// The service never answers: what shows is what the device had. With `gatedFor`, the list
// mounts once the start's reads for that user are no longer pending, as the route does.
async function mount(client: QueryClient, key: string, afterFirstRender = () => {}, gatedFor?: string | null): Promise<FeedState[]> {
  const seen: FeedState[] = [];
  function Gate() {
    return useGridStartPending(gatedFor ?? null) ? null : <Probe />;
  }
  function Probe() {
    const { state, load } = useBrowseFeed(
      { key, locationLoading: false, request: { filters: {}, sort: "distance", geohash: "u33dc0cppjs7" } as never, fetchPage: () => new Promise(() => {}), timeoutText: "late", userId: "1" },
      () => {},
    );
    useEffect(() => void load({ preferCache: true, showLoading: true }), [load]);
    seen.push(state);
    return null;
  }
  root?.unmount();
  root = createRoot(document.createElement("div"));
  await act(async () => root!.render(<QueryClientProvider client={client}>
    {gatedFor === undefined ? <Probe /> : <Gate />}
  </QueryClientProvider>));
  afterFirstRender();
  for (let waited = 0; waited < 5_000 && seen.at(-1)?.status !== "ready"; waited += 10) await act(async () => new Promise((r) => setTimeout(r, 10)));
  return seen;
}

const ids = (s: FeedState | undefined) => s?.cards.map((c) => c.id) ?? [];
const startRead = async (client: QueryClient) => {
  readGridStart(client, "1");
  await vi.waitFor(() => expect(client.getQueryCache().find({ queryKey: ["browse-newest-copy", "1"] })?.state.status).toBe("success"));
};

describe("the grid's first list after a start", () => {
  it("draws the saved page of its key in its first render once the start's reads are back, and only then", async () => {
    await h.db.switchTo("1");
    await saveGridPage(h.db, filtered, page("f1"));
    h.clock.now += 1000;
    await saveGridPage(h.db, plain, page("p1", "p2"));

    const client = new QueryClient();
    await startRead(client);
    const first = await mount(client, plain);
    expect(first[0]).toMatchObject({ status: "ready", savedAt: h.clock.now, self: { id: "1", displayName: "P1" } });
    expect(ids(first[0])).toEqual(["p1", "p2"]);

    // The newest page is another key's: the key's own page follows the first render.
    const other = new QueryClient();
    await startRead(other);
    const seen = await mount(other, filtered);
    expect(seen[0]?.status).toBe("loading");
    expect(ids(seen.at(-1))).toEqual(["f1"]);
  });

  it("lets the start's copy go once a grid has it, so a later grid reads what was saved since", async () => {
    await h.db.switchTo("1");
    await saveGridPage(h.db, plain, page("old"));
    const client = new QueryClient();
    await startRead(client);
    expect(ids((await mount(client, plain))[0])).toEqual(["old"]);

    h.clock.now += 1000;
    await saveGridPage(h.db, plain, page("new"));
    const again = await mount(client, plain);
    expect(again[0]?.status).toBe("loading");
    expect(ids(again.at(-1))).toEqual(["new"]);
  });

  it("falls back to the key's own page when the cache lets go of the read under way", async () => {
    await h.db.switchTo("1");
    await saveGridPage(h.db, plain, page("kept"));
    // The newest page's read is held until the cache has let go of it.
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    const select = h.db.select.bind(h.db);
    const spy = vi.spyOn(h.db, "select").mockImplementation(async (query, values) => {
      if (query.includes("ORDER BY updated_at DESC")) await held;
      return select(query, values);
    });
    const client = new QueryClient();
    readGridStart(client, "1");
    // An account change clears the cache while the read the grid waits for is still out.
    const seen = await mount(client, plain, () => {
      client.clear();
      release();
    });
    spy.mockRestore();
    expect(ids(seen.at(-1))).toEqual(["kept"]);
  });
});

describe("a grid that mounts while the start is still reading", () => {
  const held = () => {
    let open: (ok: boolean) => void = () => {};
    const opened = new Promise<boolean>((r) => (open = r));
    return { opened, open };
  };

  it("waits for the start's reads and then draws the saved page in its first render", async () => {
    await h.db.switchTo("1");
    await saveGridPage(h.db, plain, page("p1", "p2"));
    const client = new QueryClient();
    // The file is still opening as the grid's route mounts.
    const start = held();
    readGridAtStart(client, "1", start.opened);
    const seen = await mount(client, plain, () => start.open(true), "1");
    expect(seen[0]?.status).toBe("ready");
    expect(ids(seen[0])).toEqual(["p1", "p2"]);
  });

  it.each([
    ["the early open found another user's file", "1", (_client: QueryClient, open: (ok: boolean) => void) => open(false)],
    ["an account change let go of the reads", "1", (client: QueryClient) => client.clear()],
    ["the start is reading for another user", "2", () => {}],
  ])("draws its own way, without waiting on, when %s", async (_, startUser, then) => {
    await h.db.switchTo("1");
    await saveGridPage(h.db, plain, page("own"));
    const client = new QueryClient();
    const start = held();
    readGridAtStart(client, startUser, start.opened);
    const seen = await mount(client, plain, () => then(client, start.open), "1");
    expect(ids(seen.at(-1))).toEqual(["own"]);
  });
});
