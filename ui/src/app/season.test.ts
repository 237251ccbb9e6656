// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import type { Catalogue } from "../i18n/catalogue";
import { englishCatalogue } from "../i18n/english";
import { labelKey, navItems } from "./NavBar";
import { activeSeason, nextCheckIn, seasons, setSeasonMode, storedSeasonMode, type Season, type SeasonMode } from "../prefs/season";

const at = (iso: string) => Date.parse(iso);

describe("seasonal themes", () => {
  it.each([
    ["outside every window", "2026-06-01T00:00Z", {}, null],
    ["Halloween's window opens", "2026-10-31T12:00Z", {}, "halloween"],
    ["and closes", "2026-11-01T06:00Z", {}, null],
    ["Christmas inside its window", "2026-12-25T00:00Z", {}, "christmas"],
    ["switched off inside its window", "2026-12-25T00:00Z", { christmas: "off" }, null],
    ["forced on outside its window", "2026-06-01T00:00Z", { valentines: "on" }, "valentines"],
    ["forced on beats another's window", "2026-12-25T00:00Z", { valentines: "on" }, "valentines"],
    ["the first forced one wins", "2026-06-01T00:00Z", { valentines: "on", christmas: "on" }, "christmas"],
  ] as [string, string, Partial<Record<Season, SeasonMode>>, Season | null][])("%s", (_, when, modes, expected) => {
    expect(activeSeason(at(when), (s) => modes[s] ?? "auto")).toBe(expected);
  });

  it.each([
    ["2026-10-31T11:59:59Z", 1_050],
    ["2026-12-26T23:00:00Z", 3_600_050],
    ["2020-01-01T00:00:00Z", 2_147_483_647],
    ["2027-03-01T00:00:00Z", null],
  ])("from %s the next look is %j ms away", (when, wait) => {
    expect(nextCheckIn(at(when))).toBe(wait);
  });

  it("renames the first four tabs with texts the catalogue holds", () => {
    const text = (key: string) =>
      key.split(".").reduce<Catalogue | string | undefined>((node, k) => (typeof node === "object" ? node[k] : undefined), englishCatalogue);
    for (const { id } of seasons) {
      const keys = navItems(false).map((item) => labelKey(item, id));
      expect(keys.at(-1)).toBe("nav.settings");
      for (const key of keys) expect(typeof text(key), key).toBe("string");
    }
    expect(navItems(false).map((item) => labelKey(item, null))[0]).toBe("nav.right_now");
  });
});

describe("choosing a season's mode", () => {
  it("forces one season at a time and hands the others back to their windows", () => {
    localStorage.clear();
    let changes = 0;
    const count = () => changes++;
    window.addEventListener("tz-seasonal-overlay-changed", count);
    const july = at("2026-07-15T00:00Z");
    setSeasonMode("halloween", "on");
    expect(activeSeason(july)).toBe("halloween");
    setSeasonMode("valentines", "off");
    setSeasonMode("christmas", "on");
    expect(activeSeason(july)).toBe("christmas");
    expect(storedSeasonMode("halloween")).toBe("auto");
    expect(localStorage.getItem("tz-seasonal-overlay-halloween")).toBeNull();
    expect(storedSeasonMode("valentines")).toBe("off");
    setSeasonMode("christmas", "auto");
    expect(localStorage.getItem("tz-seasonal-overlay-christmas")).toBeNull();
    expect(activeSeason(july)).toBeNull();
    expect(changes).toBe(4);
    window.removeEventListener("tz-seasonal-overlay-changed", count);
  });
});
