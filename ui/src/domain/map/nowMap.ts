import type { HeatmapLayerSpecification, StyleSpecification } from "maplibre-gl";

// The Now map's look: the dark basemap recoloured in one colour family, and a heat layer
// of where the Now posts are, under the labels.

export type Rgb = readonly [number, number, number];

// "#rrggbb" or "#rgb"; null for anything else.
export function parseHex(colour: string): Rgb | null {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(colour.trim());
  if (!m) return null;
  const hex = m[1].length === 3 ? [...m[1]].map((c) => c + c).join("") : m[1];
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)) as unknown as Rgb;
}

const rgba = ([r, g, b]: Rgb, a: number) => `rgba(${r}, ${g}, ${b}, ${a})`;

export const HEAT_SOURCE = "now-heat";

export function nowHeatLayer(now: Rgb): HeatmapLayerSpecification {
  return {
    id: "now-heat",
    type: "heatmap",
    source: HEAT_SOURCE,
    paint: {
      "heatmap-weight": 1,
      "heatmap-intensity": ["interpolate", ["linear"], ["zoom"], 0, 0.6, 14, 1.4],
      "heatmap-radius": ["interpolate", ["linear"], ["zoom"], 0, 6, 10, 20, 14, 36],
      "heatmap-opacity": ["interpolate", ["linear"], ["zoom"], 11, 0.85, 15, 0.3, 16.5, 0],
      "heatmap-color": [
        "interpolate",
        ["linear"],
        ["heatmap-density"],
        0,
        rgba(now, 0),
        0.2,
        rgba(now, 0.18),
        0.5,
        rgba(now, 0.38),
        0.8,
        rgba(now, 0.58),
        1,
        "rgba(236, 72, 153, 0.7)",
      ],
    },
  };
}

// The colours the dark basemap is drawn in.
export interface Palette {
  background: string;
  park: string;
  water: string;
  building: string;
  road: string;
  label: string;
}

function mix(a: Rgb, b: Rgb, t: number): string {
  const c = a.map((x, i) => Math.round(x + (b[i] - x) * t)) as unknown as Rgb;
  return `rgb(${c[0]}, ${c[1]}, ${c[2]})`;
}

// The theme's own dark colours, tinted towards `tint` (the Now map's colour family) by `amount`.
export function paletteFrom(theme: { background: Rgb; surface: Rgb; text: Rgb }, tint: Rgb | null, amount = 0): Palette {
  const tinted = (c: Rgb, extra = 0) => mix(c, tint ?? c, tint ? Math.min(1, amount + extra) : 0);
  return {
    background: tinted(theme.background),
    park: tinted(theme.surface, 0.05),
    water: tinted(theme.background, 0.12),
    building: tinted(theme.surface, 0.02),
    road: tinted(theme.surface, 0.1),
    label: tinted(theme.text, 0.1),
  };
}

const kinds: [keyof Palette, RegExp][] = [
  ["water", /water|ocean|river|lake|sea/],
  ["park", /park|green|wood|forest|grass|landcover|landuse/],
  ["building", /building/],
  ["road", /road|street|highway|motorway|path|bridge|tunnel|rail|transport/],
];

// Each layer takes its kind's colour (by its id); labels their text colour. Layers of
// other kinds keep theirs.
export function recolour(style: StyleSpecification, palette: Palette): StyleSpecification {
  const layers = style.layers.map((layer) => {
    const id = layer.id.toLowerCase();
    if (layer.type === "background") return { ...layer, paint: { ...layer.paint, "background-color": palette.background } };
    if (layer.type === "symbol") return { ...layer, paint: { ...layer.paint, "text-color": palette.label } };
    const kind = kinds.find(([, pattern]) => pattern.test(id))?.[0];
    if (!kind) return layer;
    if (layer.type === "fill") return { ...layer, paint: { ...layer.paint, "fill-color": palette[kind] } };
    if (layer.type === "line") return { ...layer, paint: { ...layer.paint, "line-color": palette[kind] } };
    return layer;
  });
  return { ...style, layers } as StyleSpecification;
}

// The heat layer goes under the first label layer, so names stay readable.
export function firstLabelLayer(style: Pick<StyleSpecification, "layers">): string | undefined {
  return style.layers.find((l) => l.type === "symbol")?.id;
}
