import type { StyleSpecification } from "maplibre-gl";
import { describe, expect, it } from "vitest";
import { firstLabelLayer, nowHeatLayer, paletteFrom, parseHex, recolour } from "./nowMap";

describe("the Now heat layer", () => {
  const paint = nowHeatLayer([255, 71, 87]).paint!;

  it.each([
    ["weight", "heatmap-weight", 1],
    ["intensity 0.6 at zoom 0 rising to 1.4 at zoom 14", "heatmap-intensity", ["interpolate", ["linear"], ["zoom"], 0, 0.6, 14, 1.4]],
    ["radius 6, 20 and 36 px at zooms 0, 10 and 14", "heatmap-radius", ["interpolate", ["linear"], ["zoom"], 0, 6, 10, 20, 14, 36]],
    ["opacity 0.85, 0.3 and 0 at zooms 11, 15 and 16.5", "heatmap-opacity", ["interpolate", ["linear"], ["zoom"], 11, 0.85, 15, 0.3, 16.5, 0]],
  ] as const)("%s", (_, key, value) => {
    expect(paint[key as keyof typeof paint]).toEqual(value);
  });

  it("colours from transparent through the Now colour to pink at full density", () => {
    expect(paint["heatmap-color"]).toEqual([
      "interpolate",
      ["linear"],
      ["heatmap-density"],
      0,
      "rgba(255, 71, 87, 0)",
      0.2,
      "rgba(255, 71, 87, 0.18)",
      0.5,
      "rgba(255, 71, 87, 0.38)",
      0.8,
      "rgba(255, 71, 87, 0.58)",
      1,
      "rgba(236, 72, 153, 0.7)",
    ]);
  });
});

describe("the dark basemap's colours", () => {
  it.each([
    ["#ff4757", [255, 71, 87]],
    ["#FFF", [255, 255, 255]],
    [" #0e0e11 ", [14, 14, 17]],
    ["red", null],
    ["#12345", null],
  ])("%s reads as %j", (text, rgb) => {
    expect(parseHex(text)).toEqual(rgb);
  });

  const style = {
    version: 8,
    sources: {},
    layers: [
      { id: "background", type: "background", paint: { "background-color": "#000" } },
      { id: "water", type: "fill", source: "s", paint: { "fill-color": "#00f" } },
      { id: "park_national", type: "fill", source: "s", paint: { "fill-color": "#0f0", "fill-opacity": 0.5 } },
      { id: "building", type: "fill", source: "s", paint: {} },
      { id: "road_primary", type: "line", source: "s", paint: { "line-width": 2 } },
      { id: "boundary", type: "line", source: "s", paint: { "line-color": "#999" } },
      { id: "place_label", type: "symbol", source: "s", layout: {}, paint: {} },
    ],
  } as unknown as StyleSpecification;
  const palette = { background: "bg", park: "park", water: "water", building: "building", road: "road", label: "label" };

  it("gives each kind of layer its colour, keeps the rest and the other paint", () => {
    const out = recolour(style, palette).layers as { id: string; paint?: Record<string, unknown> }[];
    const paintOf = (id: string) => out.find((l) => l.id === id)!.paint;
    expect(paintOf("background")).toEqual({ "background-color": "bg" });
    expect(paintOf("water")).toEqual({ "fill-color": "water" });
    expect(paintOf("park_national")).toEqual({ "fill-color": "park", "fill-opacity": 0.5 });
    expect(paintOf("building")).toEqual({ "fill-color": "building" });
    expect(paintOf("road_primary")).toEqual({ "line-width": 2, "line-color": "road" });
    expect(paintOf("boundary")).toEqual({ "line-color": "#999" });
    expect(paintOf("place_label")).toEqual({ "text-color": "label" });
    // The heat goes under the labels.
    expect(firstLabelLayer(style)).toBe("place_label");
  });

  it("tints the theme's colours towards the Now colour, or leaves them as they are", () => {
    const theme = { background: [0, 0, 0], surface: [20, 20, 20], text: [200, 200, 200] } as const;
    expect(paletteFrom(theme, null).background).toBe("rgb(0, 0, 0)");
    expect(paletteFrom(theme, [255, 0, 0], 0.2).background).toBe("rgb(51, 0, 0)");
    expect(paletteFrom(theme, [255, 0, 0], 0.2).water).toBe("rgb(82, 0, 0)");
  });
});
