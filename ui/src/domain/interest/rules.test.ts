import { describe, expect, it } from "vitest";
import { advancedSeen, blockedShown, chosenTab, nextLimit, pageSize, restoredScroll, sentTapItems, shownCount, tapItems, unseenCount, viewItems } from "./rules";

const profile = (id: number, extra: Record<string, unknown> = {}) => ({ id, displayName: `P${id}`, primaryMediaHash: `h${id}`, ...extra });

describe("views", () => {
  it("gives a locked view and one without profile a preview id and no way to open them", () => {
    const items = viewItems([
      { profile: profile(5), primaryMediaHash: "h5", viewedAt: 300, viewCount: 2, locked: false },
      { profile: null, primaryMediaHash: "abc", viewedAt: 200, viewCount: 1, locked: true },
      { profile: profile(6), primaryMediaHash: "h6", viewedAt: 100, viewCount: 1, locked: true },
      { viewedAt: 50 },
    ]);
    expect(items.map((i) => [i.profileId, i.canOpenProfile])).toEqual([
      ["5", true],
      ["preview:abc:200", false],
      ["preview:h6:100", false],
      ["preview:3:50", false],
    ]);
    expect(items[0].viewCount).toBe(2);
  });

  it("sorts newest first", () => {
    expect(viewItems([{ profile: profile(1), viewedAt: 1 }, { profile: profile(2), viewedAt: 9 }]).map((i) => i.profileId)).toEqual(["2", "1"]);
  });
});

describe("taps", () => {
  it("reads type, mutual mark and the profile's hosting state", () => {
    const [item] = tapItems([{ profile: profile(7, { rightNow: "hosting", onlineUntil: 99 }), at: 10, type: 2, mutual: true }]);
    expect(item).toMatchObject({ profileId: "7", tapType: 2, isMutual: true, rightNow: "HOSTING", onlineUntil: 99, canOpenProfile: true });
  });

  it("knows a sent tap was seen only when the service says so", () => {
    const items = sentTapItems([
      { profile: profile(1), at: 40, type: 0, seen: true },
      { profile: profile(2), at: 30, type: 0, seenAt: 35 },
      { profile: profile(3), at: 20, type: 0, seen: false },
      { profile: profile(4), at: 10, type: 0 },
    ]);
    expect(items.map((i) => i.seenByRecipient)).toEqual([true, true, false, null]);
  });

  it("keeps the latest sent tap per profile", () => {
    const items = sentTapItems([
      { profile: profile(1), at: 10, type: 0 },
      { profile: profile(1), at: 30, type: 2 },
      { profile: profile(2), at: 20, type: 1 },
    ]);
    expect(items.map((i) => [i.profileId, i.tapType])).toEqual([
      ["1", 2],
      ["2", 1],
    ]);
  });
});

describe("unseen counts", () => {
  const items = tapItems([1, 2, 3].map((n) => ({ profile: profile(n), at: n * 100, type: 0 })));
  it.each([
    [null, false, 3],
    [150, false, 2],
    [300, false, 0],
    [null, true, 0],
  ])("last seen %s, opened %s: %i", (lastSeen, opened, count) => {
    expect(unseenCount(items, lastSeen, opened)).toBe(count);
  });
});

describe("paging", () => {
  it("shows 30 of 45 taps, then all 45 when the end comes into view", () => {
    let limit = pageSize;
    expect(shownCount(45, limit)).toBe(30);
    limit = nextLimit(limit, 45);
    expect(shownCount(45, limit)).toBe(45);
    expect(nextLimit(limit, 45)).toBe(limit);
  });
});

describe("scroll memory", () => {
  const now = 1_000_000;
  it.each([
    ["fresh", { top: 400, limit: 60, timestamp: now - 60_000 }, false, { top: 400, limit: 60, timestamp: now - 60_000 }],
    ["five minutes old", { top: 400, limit: 60, timestamp: now - 300_000 }, false, null],
    ["newer items arrived", { top: 400, limit: 60, timestamp: now - 1000 }, true, null],
    ["malformed", { top: "x" }, false, null],
  ])("%s", (_, stored, newer, expected) => {
    expect(restoredScroll(stored, now, newer)).toEqual(expected);
  });
});

describe("the chosen tab", () => {
  it.each([
    ["views", "sent", "taps", "views"],
    [null, "sent", "views", "sent"],
    ["bogus", null, "views", "views"],
    [null, null, null, "taps"],
  ])("query %s, last %s, default %s: %s", (query, last, preferred, tab) => {
    expect(chosenTab(query, last, preferred)).toBe(tab);
  });
});

describe("blocked profiles", () => {
  const [other, open] = tapItems([1, 2].map((n) => ({ profile: profile(n), at: n, type: 0 })));
  const [locked] = viewItems([{ profile: null, primaryMediaHash: "x", viewedAt: 1, locked: true }]);
  it.each([
    ["blocked without snapshot", open, true],
    ["blocked with a snapshot", other, false],
    ["a locked view keeps its own mark", locked, false],
  ])("%s", (_, item, shown) => {
    expect(blockedShown(item, new Set(["1", "2", locked.profileId]), new Set(["2"]))).toBe(shown);
  });
});

describe("a seen marker", () => {
  it.each<[string, { rightNow?: number; interest?: number }, number, object]>([
    ["moves on to a later time", { rightNow: 100, interest: 7 }, 200, { rightNow: 200, interest: 7 }],
    ["never moves back", { rightNow: 300, interest: 7 }, 200, { rightNow: 300, interest: 7 }],
    ["starts when there was none", { interest: 7 }, 50, { interest: 7, rightNow: 50 }],
  ])("%s", (_, current, at, expected) => {
    expect(advancedSeen(current, "rightNow", at)).toEqual(expected);
  });
});
