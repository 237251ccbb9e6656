import { describe, expect, it } from "vitest";
import { consentGiven, versionText } from "./rules";

describe("document versions", () => {
  it.each([
    ["20240115", "Jan 15, 2024"],
    ["20240230", "20240230"],
    ["2024011", "2024011"],
    ["v20240115", "v20240115"],
    [3, "3"],
  ])("shows version %j as %j", (version, text) => {
    expect(versionText(version, "en-US")).toBe(text);
  });
});

describe("consents", () => {
  it("reads ads from the settings' switch and the rest from the accepted record", () => {
    expect(consentGiven("PERSONALIZED_ADS", ["PERSONALIZED_ADS"], false)).toBe(false);
    expect(consentGiven("PERSONALIZED_ADS", [], true)).toBe(true);
    expect(consentGiven("MAP_VISIBILITY", ["MAP_VISIBILITY"], null)).toBe(true);
    expect(consentGiven("HEALTH_TRACKING", ["MAP_VISIBILITY"], true)).toBe(false);
  });
});
