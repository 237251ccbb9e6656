import { describe, expect, it } from "vitest";
import { firstVisible, visibleLength } from "./visibleLength";

describe("visible length", () => {
  it.each([
    ["", 0],
    ["Alex", 4],
    // A wave, a rainbow flag of four code points joined by a zero-width joiner, Arabic letters.
    ["River 🌊🏳️‍🌈 نهر", 12],
    ["👩🏽‍💻", 1],
    ["🇩🇪🇫🇷", 2],
    ["e\u0301", 1],
    ["\u{1F600}".repeat(15), 15],
  ])("%j counts %i", (text, count) => {
    expect(visibleLength(text)).toBe(count);
  });
});

describe("the first characters as seen", () => {
  it.each([
    ["abc", 2, "ab"],
    ["abc", 5, "abc"],
    ["🏳️‍🌈🏳️‍🌈🏳️‍🌈", 2, "🏳️‍🌈🏳️‍🌈"],
    ["e\u0301e\u0301", 1, "e\u0301"],
    ["x", 0, ""],
  ])("of %j, %i, are %j", (text, count, first) => {
    expect(firstVisible(text, count)).toBe(first);
  });
});
