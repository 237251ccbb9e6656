import { describe, expect, it } from "vitest";
import { heatCentre, mergeHeatCells } from "./exploreLayer";

describe("the explore heat", () => {
  it.each([
    ["below zoom 9 nothing is asked", { lat: 52.5201, lon: 13.4049 }, 8.99, null],
    ["from zoom 9 the centre is rounded to 0.1°", { lat: 52.5201, lon: 13.4049 }, 9, { lat: 52.5, lon: 13.4 }],
    ["halves round up", { lat: 52.55, lon: 13.45 }, 12, { lat: 52.6, lon: 13.5 }],
    ["south and west", { lat: -33.8688, lon: -151.2093 }, 14, { lat: -33.9, lon: -151.2 }],
    ["a centre that is not a number", { lat: Number.NaN, lon: 1 }, 12, null],
  ] as const)("%s", (_name, centre, zoom, expected) => {
    expect(heatCentre(centre, zoom)).toEqual(expected);
  });

  it("merges the cells of every answer by position, the later one winning, and drops broken cells", () => {
    const cells = mergeHeatCells([
      [
        { lat: 52.5, lon: 13.4, weight: 3 },
        { lat: 52.51, lon: 13.4, weight: 1 },
      ],
      [{ lat: 52.5, lon: 13.4, weight: 5 }, { lat: "52", lon: 13 }, null, { lat: 52.6, lon: 13.4 }],
    ]);
    expect(cells).toEqual([
      { lat: 52.5, lon: 13.4, weight: 5 },
      { lat: 52.51, lon: 13.4, weight: 1 },
      { lat: 52.6, lon: 13.4, weight: 1 },
    ]);
  });
});
