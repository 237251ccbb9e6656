import { describe, expect, it } from "vitest";
import { keyStep, stepTo, swipeStep } from "./viewerSteps";

describe("photo viewer steps", () => {
  it.each([
    [0, -1, 3, 0],
    [0, 1, 3, 1],
    [2, 1, 3, 2],
    [1, -1, 3, 0],
    [0, 1, 1, 0],
    [0, 1, 0, 0],
  ])("from %i by %i among %i lands on %i", (index, delta, count, expected) => {
    expect(stepTo(index, delta, count)).toBe(expected);
  });

  it("reads arrow keys in the reading direction and ignores the others", () => {
    expect([keyStep("ArrowRight", "ltr"), keyStep("ArrowLeft", "ltr"), keyStep("ArrowUp", "ltr")]).toEqual([1, -1, 0]);
    expect([keyStep("ArrowRight", "rtl"), keyStep("ArrowLeft", "rtl")]).toEqual([-1, 1]);
  });

  it.each([
    [-120, 5, "ltr", 1],
    [120, 5, "ltr", -1],
    [-120, 5, "rtl", -1],
    [-30, 0, "ltr", 0],
    [-80, 100, "ltr", 0],
  ] as const)("a swipe of %i across and %i down (%s) steps %i", (dx, dy, dir, expected) => {
    expect(swipeStep(dx, dy, dir)).toBe(expected);
  });
});
