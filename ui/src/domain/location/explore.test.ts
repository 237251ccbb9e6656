import { describe, expect, it } from "vitest";
import { exploreKey, loadExplore, saveExplore } from "./explore";
import { explorePlaceLabel, explorePlaceMark, explorePlacesAt, readExplorePlaces } from "./places";
import { savedAt, savedPlaceId } from "./savedPlaces";

function memoryStorage(): Storage {
  const m = new Map<string, string>();
  return {
    get length() {
      return m.size;
    },
    clear: () => m.clear(),
    getItem: (k) => m.get(k) ?? null,
    key: (i) => [...m.keys()][i] ?? null,
    removeItem: (k) => void m.delete(k),
    setItem: (k, v) => void m.set(k, String(v)),
  };
}

describe("the explore location", () => {
  it("is kept per user, drops the bare older key, and ignores what is not a place", () => {
    const s = memoryStorage();
    s.setItem("grid_explore_location_v1", JSON.stringify({ geohash: "u33dc0", label: "Old" }));
    expect(loadExplore(s, "7")).toBeNull();
    expect(s.getItem("grid_explore_location_v1")).toBeNull();
    saveExplore(s, "7", { geohash: "stq4s3x1qu0e", label: "Cairo" });
    expect(loadExplore(s, "7")).toEqual({ geohash: "stq4s3x1qu0e", label: "Cairo" });
    expect(loadExplore(s, "8")).toBeNull();
    expect(exploreKey(null)).toBe("grid_explore_location_v1:anonymous");
    for (const bad of ["{", JSON.stringify({ geohash: "ai" }), JSON.stringify({ label: "x" }), "null"]) {
      s.setItem(exploreKey("7"), bad);
      expect(loadExplore(s, "7")).toBeNull();
    }
    saveExplore(s, "7", null);
    expect(s.getItem(exploreKey("7"))).toBeNull();
  });
});

describe("explore places", () => {
  const places = readExplorePlaces([
    { id: "berlin", name: "Berlin", type: "city", parentId: null, lat: 52.52, lon: 13.405, decoration: "🐻" },
    { id: "schoeneberg", name: "Schöneberg", type: "neighbourhood", parentId: "berlin", lat: 52.486, lon: 13.353, decoration: null },
    { id: "cairo", name: "Cairo", type: "city", parentId: null, lat: 30.04, lon: 31.24, decoration: null },
    { id: "broken", name: "No position", type: "city" },
  ]);

  it("name a neighbourhood with its city and mark each kind", () => {
    expect(places.map((p) => [explorePlaceMark(p), explorePlaceLabel(p, places)])).toEqual([
      ["🐻", "Berlin"],
      ["🏳️‍🌈", "Schöneberg, Berlin"],
      ["📍", "Cairo"],
    ]);
  });

  it("show neighbourhoods from zoom 10 on, and a city with neighbourhoods only below it", () => {
    expect(explorePlacesAt(places, 9).map((p) => p.id)).toEqual(["berlin", "cairo"]);
    expect(explorePlacesAt(places, 10).map((p) => p.id)).toEqual(["schoeneberg", "cairo"]);
  });
});

describe("saved places", () => {
  it("take the creation time and random base-36 digits as id, and match a pin in the same small cell", () => {
    expect(savedPlaceId(1700000000000, () => 0.5)).toMatch(/^1700000000000-[0-9a-z]{6}$/);
    const list = [{ id: "1", name: "Gym", geohash: "u33dc0cpke7v", lat: 52.52, lon: 13.4, createdAt: 1 }];
    expect(savedAt(list, "u33dc0cpkzzz")?.name).toBe("Gym");
    expect(savedAt(list, "u33dc0cpm000")).toBeNull();
  });
});
