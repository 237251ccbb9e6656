import { describe, expect, it } from "vitest";
import { encodeGeohash } from "../../../../domain/location/geohash";
import { mapsAddress, placeChoices, savedPlace } from "./place";

describe("the places a location message can share", () => {
  const berlin = encodeGeohash(52.52, 13.405);
  it.each([
    ["both", { lat: 48.1, lon: 11.6 }, { geohash: berlin, locationName: "Berlin" }, ["gps", "manual"]],
    ["the device only", { lat: 48.1, lon: 11.6 }, { geohash: null, locationName: null }, ["gps"]],
    ["the saved place only", null, { geohash: berlin, locationName: "Berlin" }, ["manual"]],
    ["nothing", null, { geohash: null, locationName: null }, []],
    ["no invalid reading", { lat: Number.NaN, lon: 11.6 }, { geohash: "not-a-hash!!", locationName: "x" }, []],
    ["no reading off the globe", { lat: 91, lon: 0 }, { geohash: null, locationName: null }, []],
  ])("offers %s", (_, gps, prefs, sources) => {
    expect(placeChoices(gps, savedPlace(prefs)).map((p) => p.source)).toEqual(sources);
  });

  it("shares the saved place at its cell's centre under its name", () => {
    const place = savedPlace({ geohash: berlin, locationName: "Berlin" });
    expect(place?.name).toBe("Berlin");
    expect(place?.lat).toBeCloseTo(52.52, 4);
    expect(place?.lon).toBeCloseTo(13.405, 4);
  });

  it("opens a web map only for a real position", () => {
    expect(mapsAddress(52.52, 13.405)).toBe("https://www.openstreetmap.org/?mlat=52.520000&mlon=13.405000#map=16/52.520000/13.405000");
    expect(mapsAddress(200, 0)).toBeNull();
  });
});
