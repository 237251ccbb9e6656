import { featureFilter, validateStyleMin } from "@maplibre/maplibre-gl-style-spec";
import { describe, expect, it } from "vitest";
import { embeddedStyle, type BasemapData } from "./embeddedBasemap";
import { paletteFrom } from "./nowMap";

const data: BasemapData = {
  land: { type: "FeatureCollection", features: [{ type: "Feature", properties: {}, geometry: { type: "Polygon", coordinates: [[[0, 0], [10, 0], [10, 10], [0, 0]]] } }] },
  borders: { type: "Feature", properties: {}, geometry: { type: "LineString", coordinates: [[5, 0], [5, 10]] } },
  cities: {
    type: "FeatureCollection",
    features: [
      { type: "Feature", properties: { name: "Big", zoom: 2 }, geometry: { type: "Point", coordinates: [1, 1] } },
      { type: "Feature", properties: { name: "Small", zoom: 7 }, geometry: { type: "Point", coordinates: [2, 2] } },
    ],
  },
};

describe("the map's own basemap", () => {
  const palette = paletteFrom({ background: [16, 16, 20], surface: [40, 40, 48], text: [230, 230, 230] }, null);
  it.each([
    ["light", embeddedStyle(data, false)],
    ["dark", embeddedStyle(data, true)],
    ["dark in the theme's colours", embeddedStyle(data, true, palette)],
  ])("is a style the map library takes, needing no glyph or tile host (%s)", (_, style) => {
    expect(validateStyleMin(style)).toEqual([]);
    expect(style.glyphs).toBeUndefined();
    const paint = (id: string) => style.layers.find((l) => l.id === id)!.paint as Record<string, unknown>;
    expect(paint("landcover")["fill-color"]).not.toEqual(paint("background")["background-color"]);
  });

  it("names a city from the zoom its size earns", () => {
    const layer = embeddedStyle(data, false).layers.find((l) => l.id === "city-names");
    const shows = featureFilter(layer && "filter" in layer ? layer.filter : undefined, "layers[3].filter");
    const at = (zoom: number) =>
      data.cities.features.filter((f) => shows.filter({ zoom }, { type: 1, properties: f.properties!, geometry: [] } as never)).map((f) => f.properties!.name);
    expect(at(1)).toEqual([]);
    expect(at(3)).toEqual(["Big"]);
    expect(at(8)).toEqual(["Big", "Small"]);
  });
});
