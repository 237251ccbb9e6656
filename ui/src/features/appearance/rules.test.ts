import { describe, expect, it } from "vitest";
import { customAccent, navLabelsShown, navStyleOf, schemeTiles, tileChoice, tileSelected, type SchemeState } from "./rules";

describe("scheme tiles", () => {
  it.each<[SchemeState, string]>([
    [{ colorScheme: "dark", amoledMode: true }, "amoled"],
    [{ colorScheme: "dark", amoledMode: false }, "dark"],
    [{ colorScheme: "light", amoledMode: true }, "light"],
    [{ colorScheme: "system", amoledMode: false }, "system"],
  ])("%j selects exactly the %s tile", (state, tile) => {
    expect(schemeTiles.filter((t) => tileSelected(t, state))).toEqual([tile]);
  });

  it("writes the scheme and the AMOLED flag together, and selects what it wrote", () => {
    const from: SchemeState = { colorScheme: "light", amoledMode: false };
    expect(tileChoice("amoled", from)).toEqual({ colorScheme: "dark", amoledMode: true });
    expect(tileChoice("dark", { colorScheme: "dark", amoledMode: true })).toEqual({ colorScheme: "dark", amoledMode: false });
    for (const tile of schemeTiles) expect(tileSelected(tile, tileChoice(tile, from))).toBe(true);
  });
});

describe("custom accents", () => {
  it.each([
    ["#FFF", { color: "#ffffff", contrast: "#1a1a1a" }],
    ["#123", { color: "#112233", contrast: "#ffffff" }],
    [" #7C3AED ", { color: "#7c3aed", contrast: "#ffffff" }],
    ["#ffcc01", { color: "#ffcc01", contrast: "#1a1a1a" }],
    ["#12345", null],
    ["red", null],
    ["#ggg", null],
  ])("%j gives %j", (text, accent) => {
    expect(customAccent(text)).toEqual(accent);
  });
});

describe("the navigation bar without stored keys", () => {
  it("floats with labels under a mouse, and is solid without them on a touch screen", () => {
    expect([navStyleOf(null, true), navLabelsShown(null, true)]).toEqual(["floating", true]);
    expect([navStyleOf(null, false), navLabelsShown(null, false)]).toEqual(["solid", false]);
    expect(navStyleOf("fade", false)).toBe("fade");
    expect(navLabelsShown("false", true)).toBe(false);
  });
});
