import { describe, expect, it } from "vitest";
import { rovingStep } from "./roving";

describe("rovingStep", () => {
  // A grid of 10 items in rows of 4 (the last row holds two), from item 5 (second row, second column).
  it.each([
    ["ArrowRight", false, false, 6],
    ["ArrowLeft", false, false, 4],
    ["ArrowRight", false, true, 4],
    ["ArrowDown", false, false, 9],
    ["ArrowUp", false, false, 1],
    ["Home", false, false, 4],
    ["End", false, false, 7],
    ["Home", true, false, 0],
    ["End", true, false, 9],
  ])("in a grid, %s (ctrl %s, rtl %s) goes to %i", (key, ctrl, rtl, to) => {
    expect(rovingStep(key, ctrl, rtl, 4, 10, 5, 0, 1)?.index).toBe(to);
  });

  it("keeps a column the last row does not reach, and stops at the ends", () => {
    expect(rovingStep("ArrowDown", false, false, 4, 10, 6, 0, 1)?.index).toBe(6);
    expect(rovingStep("ArrowRight", false, false, 4, 10, 9, 0, 1)?.index).toBe(9);
    expect(rovingStep("ArrowLeft", false, false, 4, 10, 0, 0, 1)?.index).toBe(0);
    expect(rovingStep("Enter", false, false, 4, 10, 5, 0, 1)).toBeNull();
  });

  it("in a list, moves between items with Up and Down and between an item's parts with Left and Right", () => {
    expect(rovingStep("ArrowDown", false, false, 1, 3, 2, 0, 2)).toEqual({ index: 2, part: 0 });
    expect(rovingStep("ArrowUp", false, false, 1, 3, 2, 1, 2)).toEqual({ index: 1, part: 0 });
    expect(rovingStep("ArrowRight", false, false, 1, 3, 1, 0, 2)).toEqual({ index: 1, part: 1 });
    expect(rovingStep("ArrowRight", false, false, 1, 3, 1, 1, 2)).toEqual({ index: 1, part: 1 });
    expect(rovingStep("ArrowRight", false, true, 1, 3, 1, 1, 2)).toEqual({ index: 1, part: 0 });
    expect(rovingStep("End", false, false, 1, 3, 0, 0, 2)).toEqual({ index: 2, part: 0 });
  });
});
