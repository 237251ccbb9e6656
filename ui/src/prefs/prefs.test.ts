// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { loadPreferences } from "./PreferencesProvider";
import { contrastRatio, parseColour, readableAccent } from "./theme";

const store = (record: unknown) => localStorage.setItem("app_preferences", JSON.stringify(record));

describe("loading the preferences", () => {
  it.each([
    [true, { revealEffectStrength: "pronounced", compactComposer: true, enterToSend: true }],
    [false, { revealEffectStrength: "subtle", compactComposer: false, enterToSend: false }],
  ])("a first start with a fine pointer (%s) takes the device's defaults", (fine, expected) => {
    const { prefs, applyTheme } = loadPreferences(fine);
    expect(prefs).toMatchObject({ ...expected, colorScheme: "dark", amoledMode: true, accentColor: "#7c3aed" });
    expect(applyTheme).toBe(true);
  });

  it("moves the old mobileEnterToSend into enterToSend and keeps stored fields", () => {
    store({ mobileEnterToSend: true, colorScheme: "light", compactComposer: false });
    const { prefs } = loadPreferences(false);
    expect(prefs.enterToSend).toBe(true);
    expect(prefs.colorScheme).toBe("light");
    expect(prefs.compactComposer).toBe(false);
    expect(prefs.revealEffectStrength).toBe("subtle");
    expect("mobileEnterToSend" in prefs).toBe(false);
  });

  it.each([
    ["gridQuickFilters", ["hot", "bogus"], ["hot"]],
    ["rightNowQuickFilters", ["hostingOnly", "hosting"], ["hosting"]],
    ["rightNowQuickFilters", ["favoritesOnly", "nope", "upcoming"], ["favorites", "upcoming"]],
    ["inboxQuickFilters", "not a list", ["unreadOnly", "favoritesOnly", "onlineNowOnly", "rightNowOnly"]],
    ["offlineProfilesHours", "99", "default"],
  ])("cleans %s %j to %j", (field, stored, expected) => {
    store({ [field]: stored });
    expect(loadPreferences(false).prefs[field as "gridQuickFilters"]).toEqual(expected);
  });

  it.each([
    ["a scheme outside the list", JSON.stringify({ colorScheme: "sepia" })],
    ["malformed JSON", "{"],
    ["a list", "[]"],
  ])("keeps the defaults and the page's look for %s", (_, text) => {
    localStorage.setItem("app_preferences", text);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { prefs, applyTheme } = loadPreferences(true);
    expect(prefs.colorScheme).toBe("dark");
    expect(prefs.enterToSend).toBe(true);
    expect(applyTheme).toBe(false);
    expect(warn.mock.calls[0][0]).toBe("Failed to load preferences:");
  });
});

describe("readable accent", () => {
  const light = ["#ffffff", "#ffffff", "#f3f3f6"];
  const dark = ["#000000", "#0e0e10", "#18181b"];

  it("keeps an accent that reads on every background", () => {
    expect(readableAccent("#ffcc01", dark, "#eeeef2")).toBe("#ffcc01");
    expect(readableAccent("#7c3aed", light, "#16161a")).toBe("#7c3aed");
  });

  it("darkens amber on a light theme to the first mix that reads on every surface", () => {
    // 55% towards the text colour; at 50% (#8b710e) the grey surface is still short of 4.5.
    expect(readableAccent("#ffcc01", light, "#16161a")).toBe("#7f680f");
    expect(contrastRatio(parseColour("#8b710e")!, parseColour("#f3f3f6")!)).toBeLessThan(4.5);
    expect(contrastRatio(parseColour("#8b710e")!, parseColour("#ffffff")!)).toBeGreaterThanOrEqual(4.5);
  });

  it.each([
    ["an unreadable accent", "amber", light, "#16161a", "amber"],
    ["an unreadable background", "#ffcc01", ["white"], "#16161a", "#ffcc01"],
    ["the 3-digit form", "#fc0", light, "#16161a", readableAccent("#ffcc00", light, "#16161a")],
    ["no mix passing", "#777777", ["#777777"], "#787878", "#787878"],
  ])("%s", (_, accent, backgrounds, text, expected) => {
    expect(readableAccent(accent, backgrounds, text)).toBe(expected);
  });
});
