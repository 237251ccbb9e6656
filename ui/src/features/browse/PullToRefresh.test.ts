import { describe, expect, it } from "vitest";
import { PULL_REFRESH_PX, pullDistance } from "./PullToRefresh";

describe("pulling the grid down", () => {
  it.each([
    [0, 100, 40],
    [0, 160, 64],
    [0, 400, 140],
    [0, -50, 0],
    [30, 100, 40],
    [120, 100, null],
  ])("a drag of %i across and %i down pulls %s px", (dx, dy, pulled) => {
    expect(pullDistance(dx, dy)).toBe(pulled);
  });

  it("refreshes from 160 px of travel, not below", () => {
    expect(pullDistance(0, 160)! >= PULL_REFRESH_PX).toBe(true);
    expect(pullDistance(0, 159)! >= PULL_REFRESH_PX).toBe(false);
  });
});
