import { describe, expect, it } from "vitest";
import { mapPixelRatio, metresPerPixel, RECLUSTER_MS, startView, throttled, WORLD_VIEW } from "./setup";
import { mapOffered, storedView } from "./viewMode";

const explore = { lat: 1, lon: 1 };
const own = { lat: 2, lon: 2 };
const browse = { lat: 3, lon: 3 };
const firstPost = { lat: 4, lon: 4 };
const firstCard = { lat: 5, lon: 5 };

describe("where the map opens", () => {
  it.each([
    ["the explore pin first", { explore, own, browse, firstPost, firstCard }, explore],
    ["then the own map position", { own, browse, firstPost, firstCard }, own],
    ["then the browse location", { explore: null, own: null, browse, firstCard }, browse],
    ["then the first Now post", { firstPost, firstCard }, firstPost],
    ["then the first card", { firstCard }, firstCard],
    ["skipping a position without numbers", { own: { lat: Number.NaN, lon: 2 }, firstCard }, firstCard],
  ])("%s, at zoom 13", (_, known, expected) => {
    expect(startView(known)).toEqual({ center: expected, zoom: 13 });
  });

  it("opens on Europe at zoom 3 without any known position", () => {
    expect(startView({})).toEqual(WORLD_VIEW);
    expect(WORLD_VIEW).toEqual({ center: { lat: 50, lon: 10 }, zoom: 3 });
  });
});

describe("map set-up", () => {
  it.each([
    [1, 1],
    [1.5, 1.5],
    [2, 2],
    [3, 2],
    [0, 1],
    [Number.NaN, 1],
  ])("a device pixel ratio of %s draws at %s", (device, drawn) => {
    expect(mapPixelRatio(device)).toBe(drawn);
  });

  it("covers about 19 m a pixel at zoom 12 on the equator and half that one zoom in", () => {
    expect(metresPerPixel(0, 12)).toBeCloseTo(19.11, 1);
    expect(metresPerPixel(0, 13)).toBeCloseTo(metresPerPixel(0, 12) / 2, 6);
    expect(metresPerPixel(60, 12)).toBeCloseTo(metresPerPixel(0, 12) / 2, 6);
  });
});

describe("reclustering while the map moves", () => {
  function fakeClock() {
    let now = 0;
    let timers: { at: number; fn: () => void }[] = [];
    return {
      now: () => now,
      later(fn: () => void, ms: number) {
        const timer = { at: now + ms, fn };
        timers.push(timer);
        return () => (timers = timers.filter((t) => t !== timer));
      },
      advance(ms: number) {
        now += ms;
        for (const t of timers.filter((x) => x.at <= now)) {
          timers = timers.filter((x) => x !== t);
          t.fn();
        }
      },
      pending: () => timers.length,
    };
  }

  it("runs at most once every 120 ms during a move, once more after the last call, and at once on stop", () => {
    const clock = fakeClock();
    let runs = 0;
    const t = throttled(() => runs++, RECLUSTER_MS, clock);
    t.call(); // the first move draws at once
    expect(runs).toBe(1);
    for (let i = 0; i < 10; i++) {
      clock.advance(10);
      t.call();
    }
    expect(runs).toBe(1);
    expect(clock.pending()).toBe(1);
    clock.advance(20); // 120 ms after the first run
    expect(runs).toBe(2);
    t.call();
    t.flush(); // the map stopped: draw now, and drop the waiting run
    expect(runs).toBe(3);
    expect(clock.pending()).toBe(0);
  });

  it("drops a waiting run when the map goes away", () => {
    const clock = fakeClock();
    let runs = 0;
    const t = throttled(() => runs++, RECLUSTER_MS, clock);
    t.call();
    t.call();
    t.stop();
    clock.advance(500);
    expect(runs).toBe(1);
  });
});

describe("grid or map", () => {
  it.each([
    ["map", "map"],
    ["list", "grid"],
    [null, "grid"],
    ["MAP", "grid"],
  ] as const)("a stored %s shows the %s", (stored, view) => {
    expect(storedView(stored)).toBe(view);
  });

  it.each([
    ["map", true],
    ["both", true],
    ["grid", false],
    [undefined, false],
  ])("the flag %s offers the map: %s", (flag, offered) => {
    expect(mapOffered(flag)).toBe(offered);
  });
});
