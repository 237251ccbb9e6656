import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { decodeGeohash, encodeGeohash, geohashCentre } from "./geohash";
import { PlaceSearch, type Geocoder } from "./geocoder";
import { readDeviceFix } from "./device";
import { locationPrecision, precisionNotice, unknownPrecision } from "./precision";
import { makeFix, placeLabel, precisionOf, tooRoughKm } from "./rules";

describe("geohash", () => {
  it("matches the published vectors", () => {
    expect(encodeGeohash(57.64911, 10.40744, 11)).toBe("u4pruydqqvj");
    expect(encodeGeohash(42.605, -5.603, 5)).toBe("ezs42");
    const centre = geohashCentre("ezs42");
    expect(centre.lat).toBeCloseTo(42.605, 2);
    expect(centre.lon).toBeCloseTo(-5.603, 2);
    const cell = decodeGeohash(encodeGeohash(52.52, 13.405));
    expect(cell.lat[0]).toBeLessThanOrEqual(52.52);
    expect(cell.lat[1]).toBeGreaterThanOrEqual(52.52);
  });

  it.each(["ezs4a", "EZS42", "ezs 4"])("refuses %j", (hash) => {
    expect(() => decodeGeohash(hash)).toThrow("Invalid geohash");
  });
});

describe("device fixes", () => {
  it("uses a fix of 10,000 m and refuses 10,001 m", () => {
    expect(tooRoughKm(makeFix(0, 0, 10_000))).toBeNull();
    expect(tooRoughKm(makeFix(0, 0, 10_001))).toBe(10);
    expect(tooRoughKm(makeFix(0, 0, 50_000))).toBe(50);
  });

  it("counts 1,200 m without a platform precision as approximate and estimated", () => {
    expect(precisionOf(1200, null)).toEqual({ precision: "approximate", accuracyMeters: 1200, estimated: true });
    expect(precisionOf(1200, "precise")).toEqual({ precision: "precise", accuracyMeters: 1200, estimated: false });
    expect(precisionOf(40, null).precision).toBe("precise");
  });

  it("falls back to the IP estimate, and reports the device's failure when both fail", async () => {
    const denied = { code: 1, message: "denied" };
    const ipFix = await readDeviceFix({ position: () => Promise.reject(denied), ipLocation: async () => ({ latitude: 52.5, longitude: 13.4 }) });
    expect(ipFix).toEqual({ lat: 52.5, lon: 13.4, isPrecise: false, accuracyMeters: 50_000 });
    await expect(readDeviceFix({ position: () => Promise.reject(denied), ipLocation: () => Promise.reject(new Error("down")) })).rejects.toBe(denied);
  });
});

describe("the precision notice", () => {
  it.each([
    // accuracy of the last fix (none: no fix yet), the notice
    [null, null],
    [40, null],
    [1000, null],
    [1200, { key: "browse_location.estimated_location_notice", km: 1 }],
    [7600, { key: "browse_location.estimated_location_notice", km: 8 }],
  ] as const)("after a fix of %s m: %j", (accuracy, notice) => {
    expect(precisionNotice(accuracy === null ? unknownPrecision : precisionOf(accuracy, null))).toEqual(notice);
  });

  it("says nothing of the device once the place was set by hand", () => {
    expect(precisionNotice(precisionOf(7600, null), false)).toBeNull();
    expect(precisionNotice(precisionOf(300, "approximate"), false)).toBeNull();
  });

  it("explains a precision the platform reports as approximate without a range", () => {
    expect(precisionNotice(precisionOf(300, "approximate"))).toEqual({ key: "browse_location.approximate_location_notice" });
  });

  it("follows every fix the device reads, the last one counting", async () => {
    locationPrecision.set(unknownPrecision);
    await readDeviceFix({ position: async () => ({ lat: 1, lon: 2, accuracy: 1200 }), ipLocation: () => Promise.reject(new Error("unused")) });
    expect(locationPrecision.get()).toEqual({ precision: "approximate", accuracyMeters: 1200, estimated: true });
    await readDeviceFix({ position: async () => ({ lat: 1, lon: 2, accuracy: 30 }), ipLocation: () => Promise.reject(new Error("unused")) });
    expect(locationPrecision.get().precision).toBe("precise");
  });
});

describe("place labels", () => {
  it.each<[string, Record<string, unknown>, { label: string | null; city: string | null; cityDistrictLabel: string | null }]>([
    [
      "street with number, city, district",
      { display_name: "x", address: { road: "Main St", house_number: "4", city: "Berlin", suburb: "Mitte" } },
      { label: "Main St 4, Berlin, Mitte", city: "Berlin", cityDistrictLabel: "Berlin, Mitte" },
    ],
    ["a town and its neighbourhood first", { address: { town: "Potsdam", neighbourhood: "West", suburb: "S" } }, { label: "Potsdam, West", city: "Potsdam", cityDistrictLabel: "Potsdam, West" }],
    ["the same name once", { address: { city: "Cairo", city_district: "Cairo" } }, { label: "Cairo", city: "Cairo", cityDistrictLabel: "Cairo" }],
    ["only a country", { display_name: "Sea", address: { country: "Egypt" } }, { label: "Egypt", city: null, cityDistrictLabel: "Egypt" }],
    ["no address", { display_name: "Somewhere" }, { label: "Somewhere", city: null, cityDistrictLabel: "Somewhere" }],
  ])("%s", (_, answer, expected) => {
    expect(placeLabel(answer)).toEqual(expected);
  });
});

describe("place search", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("asks nothing for one character, asks once after the pause, and a newer query aborts the older", async () => {
    const asked: { q: string; signal?: AbortSignal }[] = [];
    const geocoder: Geocoder = {
      reverse: () => Promise.reject(new Error("unused")),
      search: (q, signal) => {
        asked.push({ q, signal });
        return new Promise(() => {});
      },
    };
    const search = new PlaceSearch(geocoder, () => {});
    search.type("a");
    await vi.advanceTimersByTimeAsync(1000);
    expect(asked).toEqual([]);
    search.type("ab");
    await vi.advanceTimersByTimeAsync(499);
    expect(asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked.map((a) => a.q)).toEqual(["ab"]);
    search.type("abc");
    expect(asked[0].signal?.aborted).toBe(true);
    await vi.advanceTimersByTimeAsync(500);
    expect(asked.map((a) => a.q)).toEqual(["ab", "abc"]);
  });
});
