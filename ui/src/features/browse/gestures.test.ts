import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ClickGate, canTapFromGrid, gestureIntroDue, opensInPanel } from "../../domain/browse/gestures";

describe("the card's click gate", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function gate(doubleEnabled: boolean) {
    const events: string[] = [];
    const g = new ClickGate({ doubleEnabled: () => doubleEnabled, onSingle: (id) => events.push(`open ${id}`), onDouble: (id) => events.push(`double ${id}`) });
    return { g, events };
  }

  it("opens at once when no double tap is set up", () => {
    const { g, events } = gate(false);
    g.click("1");
    g.click("1");
    expect(events).toEqual(["open 1", "open 1"]);
  });

  it("waits 250 ms for a second click before opening", () => {
    const { g, events } = gate(true);
    g.click("1");
    vi.advanceTimersByTime(249);
    expect(events).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(events).toEqual(["open 1"]);
    // A click after the wait starts a new wait rather than making a double.
    g.click("1");
    vi.advanceTimersByTime(250);
    expect(events).toEqual(["open 1", "open 1"]);
  });

  it("makes two clicks within the wait a double click, and never also opens", () => {
    const { g, events } = gate(true);
    g.click("1");
    vi.advanceTimersByTime(200);
    g.click("1");
    vi.advanceTimersByTime(1000);
    expect(events).toEqual(["double 1"]);
  });

  it("settles a waiting click on another card as a single one", () => {
    const { g, events } = gate(true);
    g.click("1");
    g.click("2");
    expect(events).toEqual(["open 1"]);
    vi.advanceTimersByTime(250);
    expect(events).toEqual(["open 1", "open 2"]);
  });

  it("drops a waiting click when cancelled", () => {
    const { g, events } = gate(true);
    g.click("1");
    g.cancel();
    vi.advanceTimersByTime(500);
    expect(events).toEqual([]);
  });
});

describe("grid gesture rules", () => {
  it.each([
    [639, false],
    [640, true],
    [1280, true],
  ])("a window %i px wide opens the panel: %s", (width, panel) => {
    expect(opensInPanel(width)).toBe(panel);
  });

  it.each([
    [null, true, true, true],
    ["true", true, true, false],
    ["false", true, true, true],
    [null, false, true, false],
    [null, true, false, false],
  ])("intro with stored %s, cards %s, location %s: due %s", (stored, cards, location, due) => {
    expect(gestureIntroDue(stored, cards, location)).toBe(due);
  });

  it("refuses a tap while sending, when the profile shows one, or within a day of the last", () => {
    const now = 10 * 86_400_000;
    const base = { sending: false, detailTapSent: false, sentAt: null, now };
    expect(canTapFromGrid(base)).toBe(true);
    expect(canTapFromGrid({ ...base, sending: true })).toBe(false);
    expect(canTapFromGrid({ ...base, detailTapSent: true })).toBe(false);
    expect(canTapFromGrid({ ...base, sentAt: now - 86_400_000 + 1 })).toBe(false);
    expect(canTapFromGrid({ ...base, sentAt: now - 86_400_000 })).toBe(true);
  });
});
