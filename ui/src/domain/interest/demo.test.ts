import { describe, expect, it } from "vitest";
import { demoInterestLists, readDemoLevel } from "./demo";
import { interestTabs } from "./rules";

describe("the Interest screen's demo data", () => {
  it.each([
    [null, "0"],
    ["0", "0"],
    ["1", "1"],
    ["3", "3"],
    ["4", "0"],
    [" 2", "0"],
    ["", "0"],
    ["true", "0"],
  ])("reads the stored level %j as %j", (stored, level) => {
    expect(readDemoLevel(stored)).toBe(level);
  });

  it.each([
    ["1", 3],
    ["2", 30],
    ["3", 150],
  ] as const)("level %s gives %i entries per tab, newest first, each its own, none from the service", (level, count) => {
    const now = 1_800_000_000_000;
    const lists = demoInterestLists(level, now, (n) => `Demo ${n}`);
    for (const tab of interestTabs) {
      const items = lists[tab];
      expect(items).toHaveLength(count);
      expect(new Set(items.map((i) => i.profileId)).size).toBe(count);
      expect(items.every((i) => i.profileId.startsWith("demo-") && i.timestamp <= now)).toBe(true);
      expect(items.map((i) => i.timestamp)).toEqual([...items.map((i) => i.timestamp)].sort((a, b) => b - a));
    }
    expect(lists.views.every((i) => i.viewCount !== null && i.tapType === null)).toBe(true);
    expect(lists.taps.every((i) => i.tapType !== null && i.viewCount === null)).toBe(true);
    // The same level draws the same entries.
    expect(demoInterestLists(level, now, (n) => `Demo ${n}`)).toEqual(lists);
  });
});
