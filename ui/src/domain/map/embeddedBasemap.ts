import type { Feature, FeatureCollection } from "geojson";
import type { StyleSpecification } from "maplibre-gl";
import { recolour, type Palette } from "./nowMap";

// The basemap drawn when no tile host is configured: land, water and the borders between
// countries from Natural Earth, and city names by size as one zooms in, all from the page's
// own data ("virtual:basemap", made at build time by ui/build/basemap.ts), which loads only
// when a map opens. The names are drawn with the page's own font: no glyph host either.

export interface BasemapData {
  land: FeatureCollection;
  borders: Feature;
  cities: FeatureCollection;
}

let data: Promise<BasemapData> | null = null;
export function loadBasemapData(): Promise<BasemapData> {
  data ??= import("virtual:basemap").then((m) => m.default);
  data.catch(() => (data = null));
  return data;
}

const colours = {
  light: { water: "#aad3df", land: "#f2efe9", border: "#9e9cab", label: "#333333", halo: "#ffffff" },
  dark: { water: "#1b2330", land: "#2b2d31", border: "#5b5f6a", label: "#d7d7d7", halo: "#1b2330" },
};

export function embeddedStyle(source: BasemapData, dark: boolean, palette: Palette | null = null): StyleSpecification {
  const c = dark ? colours.dark : colours.light;
  const style: StyleSpecification = {
    version: 8,
    sources: {
      land: { type: "geojson", data: source.land, attribution: "Natural Earth, GeoNames" },
      borders: { type: "geojson", data: source.borders },
      cities: { type: "geojson", data: source.cities },
    },
    layers: [
      { id: "background", type: "background", paint: { "background-color": c.water } },
      { id: "landcover", type: "fill", source: "land", paint: { "fill-color": c.land } },
      {
        id: "boundary",
        type: "line",
        source: "borders",
        paint: { "line-color": c.border, "line-width": ["interpolate", ["linear"], ["zoom"], 1, 0.5, 6, 1.2], "line-dasharray": [3, 2] },
      },
      {
        id: "city-names",
        type: "symbol",
        source: "cities",
        filter: ["<=", ["get", "zoom"], ["zoom"]],
        layout: {
          "text-field": ["get", "name"],
          "text-font": ["Inter Variable", "sans-serif"],
          "text-size": ["interpolate", ["linear"], ["zoom"], 2, 11, 8, 14],
          "text-max-width": 8,
          // Bigger cities first when names would collide: the data comes biggest first.
          "symbol-sort-key": ["get", "zoom"],
        },
        paint: { "text-color": c.label, "text-halo-color": c.halo, "text-halo-width": 1.2 },
      },
    ],
  };
  return dark && palette ? recolour(style, palette) : style;
}
