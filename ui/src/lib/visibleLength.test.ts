import { describe, expect, it } from "vitest";
import { visibleLength } from "./visibleLength";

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
