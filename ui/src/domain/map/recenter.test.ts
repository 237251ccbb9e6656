import { describe, expect, it } from "vitest";
import { focusMove, readMapFocus, readMapSpot, recenterMove } from "./recenter";

describe("recenter and focus", () => {
  it.each([
    ["the own position, zoomed in to 13 at least", { lat: 52.5, lon: 13.4 }, [], { kind: "fly", center: { lat: 52.5, lon: 13.4 }, zoom: 13, atLeast: true }],
    ["one Now post at zoom 14", null, [{ lat: 1, lon: 2 }], { kind: "fly", center: { lat: 1, lon: 2 }, zoom: 14 }],
    [
      "several posts fitted, no closer than 15",
      null,
      [
        { lat: 1, lon: 5 },
        { lat: 3, lon: 2 },
      ],
      {
        kind: "fit",
        bounds: [
          [2, 1],
          [5, 3],
        ],
        maxZoom: 15,
      },
    ],
    ["nowhere to go", null, [], null],
  ] as const)("%s", (_, own, posts, move) => {
    expect(recenterMove(own, posts)).toEqual(move);
  });

  it("flies to a handed-over card in 600 ms at zoom 15 at least, and takes only cards with a position", () => {
    expect(focusMove({ lat: 1, lon: 2 })).toEqual({ kind: "fly", center: { lat: 1, lon: 2 }, zoom: 15, atLeast: true, duration: 600 });
    expect(readMapFocus({ mapFocus: { id: 42, mapPosition: { lat: 1, lon: 2 } } })).toMatchObject({ id: "42", lat: 1, lon: 2 });
    for (const state of [null, {}, { mapFocus: { id: "1" } }, { mapFocus: { id: "1", mapPosition: { lat: "1", lon: 2 } } }, { mapFocus: { mapPosition: { lat: 1, lon: 2 } } }])
      expect(readMapFocus(state)).toBeNull();
  });

  it("takes a handed-over spot by its own position, and nothing else under that name", () => {
    expect(readMapSpot({ mapSpot: { id: "s1", name: "Clearing", lat: 52.5, lon: 13.3 } })).toMatchObject({ id: "s1", lat: 52.5, lon: 13.3, spot: { name: "Clearing" } });
    for (const state of [null, { mapFocus: { id: "1", mapPosition: { lat: 1, lon: 2 } } }, { mapSpot: { id: "", lat: 1, lon: 2 } }, { mapSpot: { id: "s1", lat: Number.NaN, lon: 2 } }, { mapSpot: { id: "s1", mapPosition: { lat: 1, lon: 2 } } }])
      expect(readMapSpot(state)).toBeNull();
  });
});
