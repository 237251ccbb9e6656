import { describe, expect, it } from "vitest";
import { ageLabel, breakdown, percent } from "./insightsRules";

describe("insight figures", () => {
  it.each([
    [0.456, "46%"],
    [0, "0%"],
    [1, "100%"],
    [null, null],
    ["0.5", null],
  ])("rate %s reads %s", (rate, text) => {
    expect(percent(rate)).toBe(text);
  });

  it.each([
    ["age18To24", "18–24"],
    ["age45Plus", "45+"],
    ["age", null],
  ])("age key %s reads %s", (key, label) => {
    expect(ageLabel(key)).toBe(label);
  });
});

describe("breakdowns", () => {
  it("lists ages by their lower bound, whatever the counts", () => {
    expect(breakdown({ age45Plus: 1, age18To24: 2, age100Plus: 0 }, "age").map((r) => [r.key, r.width])).toEqual([
      ["age18To24", 100],
      ["age45Plus", 50],
    ]);
  });

  it("sorts positions by count, drops empty and unknown keys, and keeps a thin bar visible", () => {
    expect(breakdown({ top: 3, vers: 100, bottom: 0, nonsense: 7 }, "position").map((r) => [r.key, r.width])).toEqual([
      ["vers", 100],
      ["top", 6],
    ]);
  });

  it("reads a missing breakdown as empty", () => {
    expect(breakdown(undefined, "tribe")).toEqual([]);
  });
});
