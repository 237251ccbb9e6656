import { describe, expect, it } from "vitest";
import { contrastRatio, parseColour } from "../prefs/theme";
import { avatarTint, initialsOf, tintForHue } from "./Avatar";
import { badgeText } from "./feedback";
import { describedByIds } from "./Field";
import { gridColumns, shouldAskForMore } from "./virtual";

describe("initials", () => {
  it.each([
    ["", ""],
    ["   ", ""],
    ["madonna", "M"],
    ["Jean-Luc Picard", "JP"],
    ["ana maría de la o", "AO"],
    ["  Émile   Zola ", "ÉZ"],
    ["(Sam) Smith", "SS"],
    ["🌈 Alex", "🌈A"],
    ["👨‍👩‍👧 family", "👨‍👩‍👧F"],
    ["- -", ""],
    ["李 小龍", "李小"],
  ])("%j → %j", (name, initials) => {
    expect(initialsOf(name)).toBe(initials);
  });
});

describe("avatar tint", () => {
  it("reads under white initials at every hue", () => {
    const white = parseColour("#ffffff")!;
    const worst = Math.min(...Array.from({ length: 360 }, (_, h) => contrastRatio(parseColour(tintForHue(h))!, white)));
    expect(worst).toBeGreaterThanOrEqual(4.5);
  });

  it("is the same for the same name and varies between names", () => {
    expect(avatarTint("Alex")).toBe(avatarTint("Alex"));
    expect(new Set(["Alex", "Sam", "Kim", "Jo", "Lee"].map(avatarTint)).size).toBeGreaterThan(1);
  });
});

describe("badge text", () => {
  it.each([
    [0, undefined, ""],
    [-3, undefined, ""],
    [Number.NaN, undefined, ""],
    [1, undefined, "1"],
    [99, undefined, "99"],
    [100, undefined, "99+"],
    [10, 9, "9+"],
    [2.7, undefined, "2"],
  ])("%d (cap %s) → %j", (count, max, text) => {
    expect(badgeText(count, max, "en-US")).toBe(text);
  });

  it("writes the count in the language's digits", () => {
    expect(badgeText(12, undefined, "ar-EG")).toBe("١٢");
    expect(badgeText(120, undefined, "ar-EG")).toBe("٩٩+");
    expect(badgeText(12, undefined, "sr-Cyrl-RS")).toBe("12");
  });
});

describe("grid columns", () => {
  it.each([
    ["nothing measured yet", 0, 160, 8, undefined, 1],
    ["narrower than one tile", 100, 160, 8, undefined, 1],
    ["exactly two with the gap", 328, 160, 8, undefined, 2],
    ["a pixel short of two", 327, 160, 8, undefined, 1],
    ["wide, capped", 2000, 160, 8, 4, 4],
    ["exactly six", 1000, 160, 8, undefined, 6],
  ])("%s", (_, width, min, gap, max, columns) => {
    expect(gridColumns(width, min, gap, max)).toBe(columns);
  });
});

describe("field descriptions", () => {
  it.each([
    [false, false, undefined],
    [true, false, "x-hint"],
    [false, true, "x-error"],
    [true, true, "x-hint x-error"],
  ])("hint %s, error %s → %s", (hint, error, ids) => {
    expect(describedByIds("x", hint, error)).toBe(ids);
  });
});

describe("asking for the next page", () => {
  it.each([
    ["nothing drawn yet", undefined, 50, 5, -1, false],
    ["an empty list", 0, 0, 5, -1, false],
    ["far from the end", 10, 50, 5, -1, false],
    ["within the threshold", 44, 50, 5, -1, true],
    ["at the very end", 49, 50, 5, -1, true],
    ["already asked at this length", 49, 50, 5, 50, false],
    ["the list grew since", 69, 70, 5, 50, true],
    ["a short list drawn whole", 2, 3, 5, -1, true],
  ])("%s", (_, last, count, threshold, askedAt, ask) => {
    expect(shouldAskForMore(last, count, threshold, askedAt)).toBe(ask);
  });
});
