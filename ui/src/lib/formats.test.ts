import { describe, expect, it } from "vitest";
import { distanceText, formatList, formatNumber, type Units } from "./formats";

// Intl puts no-break spaces between number and unit; the tables write plain ones.
const plain = (text: string | null) => text?.replace(/[\u00a0\u202f]/g, " ") ?? null;

describe("distance text", () => {
  it.each<[number | null, boolean, Units, string, string | null]>([
    [null, false, "world", "en-US", null],
    [Number.NaN, false, "world", "de-DE", null],
    [250, false, "world", "en-US", "250 m"],
    [999.6, false, "world", "en-US", "1000 m"],
    [999.6, false, "world", "de-DE", "1000 m"],
    [4999, false, "world", "en-US", "5.0 km"],
    [6744, false, "world", "en-US", "6.7 km"],
    [6744, false, "world", "de-DE", "6,7 km"],
    [6744, false, "world", "fr-FR", "6,7 km"],
    [6744, false, "world", "nl-NL", "6,7 km"],
    [1_234_500, false, "world", "de-DE", "1.234,5 km"],
    [1200, true, "uk", "en-US", "~1.2 km"],
    [0, false, "american", "en-US", "0 mi"],
    [160, false, "american", "en-US", "<0.1 mi"],
    [160, false, "american", "de-DE", "<0,1 mi"],
    [161, false, "american", "en-US", "0.1 mi"],
    [16093.44 * 1.26, false, "american", "en-US", "13 mi"],
    [9.96 * 1609.344, false, "american", "en-US", "10.0 mi"],
    [2.5 * 1609.344, true, "american", "nl-NL", "~2,5 mi"],
  ])("%s m (approximate %s, %s, %s) reads %s", (m, approx, units, locale, expected) => {
    expect(plain(distanceText(m, approx, units, locale))).toBe(expected);
  });

  it("writes Arabic digits and the Arabic decimal sign in Arabic", () => {
    expect(distanceText(6744, false, "world", "ar-SA")).toMatch(/^[\u200f\u061c]?٦٫٧/);
  });
});

describe("numbers and lists", () => {
  it.each([
    ["en-US", "12,345.5", "Alex, Ben, and Cem"],
    ["de-DE", "12.345,5", "Alex, Ben und Cem"],
    ["fr-FR", "12 345,5", "Alex, Ben et Cem"],
    ["nl-NL", "12.345,5", "Alex, Ben en Cem"],
  ])("%s writes %s and %s", (locale, number, list) => {
    expect(plain(formatNumber(12345.5, locale))).toBe(number);
    expect(formatList(["Alex", "Ben", "Cem"], locale)).toBe(list);
  });
});
