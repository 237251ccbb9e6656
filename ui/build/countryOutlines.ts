import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { feature } from "topojson-client";
import type { Plugin } from "vite";

// The outlines of the countries the risk warning names, made at build time from Natural
// Earth's 1:50m countries (the world-atlas package) and served to the page as the module
// "virtual:country-outlines": region code → rings of longitude, latitude pairs, three
// decimals, each ring closed. The page loads it only when it first needs it.

// ISO 3166-1 alpha-2 → numeric, in the order the lookup searches.
export const riskRegions: [string, string][] = [
  ["AE", "784"], ["AF", "004"], ["BD", "050"], ["BF", "854"], ["BI", "108"], ["BN", "096"], ["CM", "120"],
  ["DZ", "012"], ["EG", "818"], ["ER", "232"], ["ET", "231"], ["GH", "288"], ["GM", "270"], ["GN", "324"],
  ["ID", "360"], ["IQ", "368"], ["IR", "364"], ["JO", "400"], ["KE", "404"], ["KM", "174"], ["KW", "414"],
  ["LB", "422"], ["LK", "144"], ["LR", "430"], ["LY", "434"], ["MA", "504"], ["ML", "466"], ["MM", "104"],
  ["MR", "478"], ["MV", "462"], ["MW", "454"], ["MY", "458"], ["NG", "566"], ["OM", "512"], ["PK", "586"],
  ["PS", "275"], ["QA", "634"], ["RU", "643"], ["SA", "682"], ["SD", "729"], ["SL", "694"], ["SN", "686"],
  ["SO", "706"], ["SS", "728"], ["SY", "760"], ["SZ", "748"], ["TD", "148"], ["TG", "768"], ["TM", "795"],
  ["TN", "788"], ["TZ", "834"], ["UG", "800"], ["UZ", "860"], ["YE", "887"], ["ZM", "894"], ["ZW", "716"],
];

const moduleId = "virtual:country-outlines";
const resolvedId = "\0" + moduleId;

type Ring = number[][];

export function outlineTable(): Record<string, number[][]> {
  const require = createRequire(import.meta.url);
  const topology = JSON.parse(readFileSync(require.resolve("world-atlas/countries-50m.json"), "utf8"));
  const countries = feature(topology, topology.objects.countries) as unknown as {
    features: { id?: string; geometry: { type: string; coordinates: unknown } | null }[];
  };
  const round = (n: number) => Math.round(n * 1000) / 1000;
  const table: Record<string, number[][]> = {};
  for (const [code, numeric] of riskRegions) {
    const rings: number[][] = [];
    for (const f of countries.features.filter((c) => c.id === numeric && c.geometry)) {
      const polygons = (f.geometry!.type === "Polygon" ? [f.geometry!.coordinates] : f.geometry!.coordinates) as Ring[][];
      for (const polygon of polygons) {
        const flat: number[] = [];
        for (const [lon, lat] of polygon[0]) {
          const x = round(lon);
          const y = round(lat);
          if (flat.length >= 2 && flat[flat.length - 2] === x && flat[flat.length - 1] === y) continue;
          flat.push(x, y);
        }
        if (flat[0] !== flat[flat.length - 2] || flat[1] !== flat[flat.length - 1]) flat.push(flat[0], flat[1]);
        if (flat.length >= 8) rings.push(flat);
      }
    }
    if (rings.length === 0) throw new Error(`no outline for ${code} (${numeric})`);
    table[code] = rings;
  }
  return table;
}

export function countryOutlines(): Plugin {
  let source: string | null = null;
  return {
    name: "country-outlines",
    resolveId: (id) => (id === moduleId ? resolvedId : null),
    load(id) {
      if (id !== resolvedId) return null;
      source ??= `export default ${JSON.stringify(outlineTable())};\n`;
      return source;
    },
  };
}
