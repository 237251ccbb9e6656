import { beforeAll, describe, expect, it } from "vitest";
import { encodeGeohash } from "../location/geohash";
import { acknowledgedRecently, getLgbtqRiskCountryForGeohash, loadRiskOutlines, prepare, readAcknowledgements, regionAt } from "./lookup";

// A square 1° on a side east of the prime meridian, and one just north of it.
const square = (lon: number, lat: number, size = 1) => [lon, lat, lon + size, lat, lon + size, lat + size, lon, lat + size, lon, lat];
const fixture = prepare({ AA: [square(0, 0)], BB: [square(0, 1.0)], CC: [square(10, 70)] });
const kmLat = 1 / 110.57;

describe("the lookup", () => {
  it("returns the region that contains the point even when an earlier one is near", () => {
    // 1 km inside BB and 1 km from AA, which comes first.
    expect(regionAt(fixture, 1 + kmLat, 0.5, 3)).toBe("BB");
  });

  it("finds a region within the margin, and not beyond it", () => {
    expect(regionAt(fixture, -2.9 * kmLat, 0.5, 3)).toBe("AA");
    expect(regionAt(fixture, -3.1 * kmLat, 0.5, 3)).toBeNull();
  });

  it("keeps the box slack fixed in degrees, so far north a near point east of an outline is missed", () => {
    // At 70.5° N, 0.07° of longitude is about 2.6 km: within 3 km but outside the 0.06° box.
    expect(regionAt(fixture, 70.5, 11.07, 3)).toBeNull();
    expect(regionAt(fixture, 70.5, 11.05, 3)).toBe("CC");
  });

  it("gives null for a point that is not a number", () => {
    expect(regionAt(fixture, Number.NaN, 0.5, 3)).toBeNull();
  });
});

describe("the built-in outlines", () => {
  // Building the outlines module is the slow step; done once here, with room for a busy machine.
  beforeAll(() => loadRiskOutlines().then(() => undefined), 120_000);

  it.each([
    ["Cairo", 30.044, 31.236, "EG"],
    ["Malé, an island of the Maldives", 4.175, 73.509, "MV"],
    ["Moscow", 55.756, 37.617, "RU"],
    ["Berlin", 52.52, 13.405, null],
  ])("%s", async (_, lat, lon, expected) => {
    await expect(getLgbtqRiskCountryForGeohash(encodeGeohash(lat, lon))).resolves.toBe(expected);
  });

  it("gives null for an empty or undecodable geohash", async () => {
    await expect(getLgbtqRiskCountryForGeohash("")).resolves.toBeNull();
    await expect(getLgbtqRiskCountryForGeohash("stq4a")).resolves.toBeNull();
  });

  it("holds the 56 regions, every ring closed", async () => {
    const prepared = await loadRiskOutlines();
    expect(prepared.regions).toHaveLength(56);
    for (const [, rings] of prepared.regions)
      for (const { ring } of rings) expect([ring[0], ring[1]]).toEqual([ring.at(-2), ring.at(-1)]);
  });
});

describe("acknowledgements", () => {
  const day = 24 * 3600_000;
  const now = 100 * day;
  it("suppress the warning for 30 days", () => {
    expect(acknowledgedRecently({ EG: now - 29 * day }, "EG", now)).toBe(true);
    expect(acknowledgedRecently({ EG: now - 31 * day }, "EG", now)).toBe(false);
    expect(acknowledgedRecently({}, "EG", now)).toBe(false);
  });
  it("ignore entries that are not numbers and unreadable values", () => {
    expect(readAcknowledgements('{"EG":"x","RU":5}')).toEqual({ RU: 5 });
    expect(readAcknowledgements("{")).toEqual({});
    expect(readAcknowledgements("[1]")).toEqual({});
  });
});
