import { describe, expect, it } from "vitest";
import { randomizerLabel, randomizerPosition, regionNotice, showsDistance } from "./locationRules";

describe("the location randomizer's value", () => {
  it.each([
    // radius, units, label, value, slider position
    [null, "world", "browse_location.default", undefined, 300],
    [undefined, "uk", "browse_location.default", undefined, 300],
    [0, "american", "browse_location.exact_location", undefined, 0],
    [50, "world", "browse_location.radius_metres", 50, 50],
    [1500, "world", "browse_location.radius_metres", 1500, 1500],
    [300, "uk", "browse_location.radius_feet", 984, 300],
    [50, "american", "browse_location.radius_feet", 164, 50],
  ] as const)("%s m in %s units reads %s %s", (radius, units, key, value, position) => {
    const label = randomizerLabel(radius, units);
    expect(label.key).toBe(key);
    expect("value" in label ? label.value : undefined).toBe(value);
    expect(randomizerPosition(radius)).toBe(position);
  });
});

describe("the own profile's distance", () => {
  it.each([
    [{ visibility: { showDistance: false } }, false],
    [{ visibility: { showDistance: true } }, true],
    [{ visibility: "visible" }, true],
    [{}, true],
    [undefined, true],
  ])("%j shows the distance: %s", (profile, shown) => {
    expect(showsDistance(profile)).toBe(shown);
  });

  it.each([
    ["off", "browse_location.for_your_safety_distances_and_map"],
    ["limited", "browse_location.for_your_safety_distances_are_only"],
    ["on", null],
    [undefined, null],
  ])("region %s shows %s", (region, notice) => {
    expect(regionNotice(region)).toBe(notice);
  });
});
