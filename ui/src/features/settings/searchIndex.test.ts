import { describe, expect, it } from "vitest";
import { englishCatalogue } from "../../i18n/english";
import { offeredEntries, searchIndex, searchSettings, type IndexConditions } from "./searchIndex";

// The texts as the user reads them, straight from the English catalogue.
const text = (key: string): string => key.split(".").reduce<unknown>((node, k) => (node as Record<string, unknown>)[k], englishCatalogue) as string;
const section = (s: string) => text(`settings_search.sections.${s}`);

const everything: IndexConditions = { sexualHealthOn: true, wideLayout: false, finePointer: false, mapOffered: true };
const find = (query: string, entries = searchIndex) => searchSettings(query, entries, text, section).map((e) => e.id);

describe("the settings index", () => {
  it("has one entry per control, each with a readable label, and anchors only on controls", () => {
    expect(searchIndex).toHaveLength(86);
    expect(new Set(searchIndex.map((e) => e.id)).size).toBe(86);
    for (const e of searchIndex) {
      expect(typeof text(e.label), e.id).toBe("string");
      expect(e.anchor).toBe(e.id.startsWith("nav-") ? undefined : e.id);
      expect(e.route).toMatch(/^\/settings\/[a-z-]+$/);
    }
  });

  it.each<[string, Partial<IndexConditions>, string[]]>([
    ["sexual health off", { sexualHealthOn: false }, ["nav-sexual-health"]],
    ["the wide layout", { wideLayout: true }, ["cust-nav-floating", "cust-nav-show-labels", "behavior-swipe-to-reply-direction"]],
    ["a fine pointer", { finePointer: true }, ["cust-browse-grid", "cust-views-grid", "cust-haptics"]],
    ["no map", { mapOffered: false }, ["privacy-show-on-map"]],
  ])("leaves out what %s does not offer", (_name, change, gone) => {
    const ids = offeredEntries({ ...everything, ...change }).map((e) => e.id);
    expect(ids).toHaveLength(86 - gone.length);
    for (const id of gone) expect(ids).not.toContain(id);
  });
});

describe("searching", () => {
  it("matches labels case-insensitively after trimming", () => {
    expect(find("  AMOLED ")).toEqual(["cust-amoled"]);
    expect(find("enter to SEND")).toEqual(["behavior-enter-to-send"]);
  });

  it("lists every entry of a section named by the query", () => {
    const privacy = searchIndex.filter((e) => e.section === "privacy").map((e) => e.id);
    expect(privacy.length).toBeGreaterThan(5);
    expect(find("Privacy")).toEqual(expect.arrayContaining(privacy));
  });

  it("finds nothing for an empty query or one nothing holds", () => {
    expect(find("   ")).toEqual([]);
    expect(find("zzz-nothing")).toEqual([]);
  });
});
