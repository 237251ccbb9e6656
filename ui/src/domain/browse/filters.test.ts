import { describe, expect, it } from "vitest";
import { activeFilterCount, adRowsBefore, defaultSelection, enterExplore, gridCacheKey, nameFilter, readSelection, requestFilters, type BrowseSelection } from "./filters";

const selection = (change: Partial<BrowseSelection>): BrowseSelection => ({ ...defaultSelection(), ...change });
const on = (...keys: (keyof BrowseSelection["browseFilters"])[]) =>
  selection({ browseFilters: { ...defaultSelection().browseFilters, ...Object.fromEntries(keys.map((k) => [k, true])) } });

describe("the query a selection becomes", () => {
  it.each<[string, BrowseSelection, Record<string, unknown>]>([
    ["nothing chosen", defaultSelection(), {}],
    ["booleans under their query names", on("onlineOnly", "photoOnly", "hot", "hasNsfwPhotos", "isVisiting"), { online: true, hasPhoto: true, popular: true, hasExplicitPhotos: true, visiting: true }],
    ["an age range left at its ends", selection({ ageMin: "18", ageMax: "99" }), { ageMin: 18, ageMax: 99 }],
    ["an age under 18 is not sent", selection({ ageMin: "17", ageMax: " 30 " }), { ageMax: 30 }],
    ["heights and weights as they are", selection({ heightCmMin: "170", weightGramsMax: "80000" }), { heightCmMin: 170, weightGramsMax: 80000 }],
    ["no distance limit at 0", selection({ maxDistanceMeters: "0" }), {}],
    ["a distance limit", selection({ maxDistanceMeters: "5000" }), { maxDistanceMeters: 5000 }],
    ["lists de-duplicated and renamed", selection({ tribesImInto: [2, 2, 5], nsfwPics: [-1] }), { tribesInto: "2,5", acceptsNsfw: "-1" }],
    ["couples among the interests", selection({ interestedIn: [100000, 3] }), { interestedInGenders: "3", interestedInCouples: true }],
    ["tags trimmed, empty ones dropped", selection({ tags: [" bears ", "", "bears", "gym"] }), { tags: "bears,gym" }],
    ["authenticity 1 to 5", selection({ authenticityMin: 3 }), { authenticityMin: 3 }],
  ])("%s", (_, s, expected) => {
    expect(requestFilters(s)).toEqual(expected);
  });

  it("adds the name and how recently seen, and leaves out flags that are off", () => {
    const s = { ...on("verifiedOnly"), authenticityMin: 2 };
    expect(requestFilters(s, { name: "Noah", offlineProfilesHours: "24", reputation: false, verification: false })).toEqual({
      name: "Noah",
      seenWithinHours: "24",
    });
    expect(requestFilters(s, { offlineProfilesHours: "default" })).toEqual({ verified: true, authenticityMin: 2 });
  });

  it("counts filter groups, not keys", () => {
    const filters = requestFilters({ ...on("onlineOnly"), ageMin: "20", ageMax: "30", interestedIn: [100000, 3] }, { offlineProfilesHours: "2" });
    expect(activeFilterCount(filters)).toBe(3);
  });
});

describe("a stored selection", () => {
  it("keeps each field only when it has the right type", () => {
    const read = readSelection({
      version: 2,
      sortBy: "default",
      authenticityMin: 6,
      genders: [1, "2"],
      tribes: [4],
      tags: ["a", 1],
      ageMin: 25,
      ageMax: "40",
      browseFilters: { onlineOnly: true, faceOnly: "yes" },
    });
    expect(read.sortBy).toBe("distance");
    expect(read.authenticityMin).toBe(0);
    expect(read.genders).toEqual([]);
    expect(read.tribes).toEqual([4]);
    expect(read.tags).toEqual([]);
    expect([read.ageMin, read.ageMax]).toEqual(["", "40"]);
    expect(read.browseFilters.onlineOnly).toBe(true);
    expect(read.browseFilters.faceOnly).toBe(false);
    expect(readSelection("junk")).toEqual(defaultSelection());
  });
});

describe("the name field", () => {
  it.each([
    ["", { kind: "none" }],
    ["  12345 ", { kind: "profile", id: "12345" }],
    [" Noah ", { kind: "name", name: "Noah" }],
    ["x".repeat(60), { kind: "name", name: "x".repeat(50) }],
  ])("%j", (text, expected) => {
    expect(nameFilter(text)).toEqual(expected);
  });
});

describe("explore mode and keys", () => {
  it("turns home-only sorts and filters off", () => {
    const s = enterExplore({ ...on("favorites", "rightNow", "onlineOnly"), sortBy: "age-asc" });
    expect(s.sortBy).toBe("default");
    expect(s.browseFilters).toMatchObject({ favorites: false, rightNow: false, onlineOnly: true });
    expect(enterExplore(selection({ sortBy: "recent" })).sortBy).toBe("recent");
  });

  it("keys a list by place, mode, filters and sort", () => {
    expect(gridCacheKey("u33dc0cpke7v", null, { online: true }, "distance")).toBe('u33dc0cpke7v:set:{"online":true}:distance');
    expect(gridCacheKey("u33dc0cpke7v", "stq4s3x1qu0e", {}, "recent")).toBe("u33dc0cpke7v:explore:stq4s3x1qu0e:{}:recent");
  });

  it("puts ad rows before rows 3, 10, 17 …", () => {
    expect(adRowsBefore(14)).toEqual([3, 10]);
    expect(adRowsBefore(3)).toEqual([]);
    expect(adRowsBefore(18)).toEqual([3, 10, 17]);
  });
});
