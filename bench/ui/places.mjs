// The page's own place search and reverse lookup (ui/src/lib/places/), used when no geocoder
// host is configured, on the table the build makes (ui/build/gazetteer.ts) from GeoNames:
//  - data loaded: the table's module imported and its index built, median of five;
//    goal at most 300 ms;
//  - a keystroke: one search for a prefix of a random place's name (1 to all its letters,
//    folded as typed, ranked near Berlin), median of 1,000; goal at most 5 ms;
//  - a reverse lookup: the nearest town of a point up to half a degree off a random place,
//    median of 1,000; goal at most 1 ms;
// and, given a build folder, the gzip sizes of the shipped chunks with the table and the
// basemap's data.
//
//   node bench/ui/places.mjs [build dir]

import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { gzipSync } from "node:zlib";

const here = import.meta.dirname;
const ui = join(here, "../../ui");
const require = createRequire(join(ui, "package.json"));
const esbuild = require("esbuild");
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The build's own TypeScript, bundled where it finds ui/'s packages.
const work = join(ui, "node_modules/.cache/qarvo-bench-places");
rmSync(work, { recursive: true, force: true });
mkdirSync(work, { recursive: true });
await esbuild.build({
  entryPoints: { make: join(ui, "build/gazetteer.ts"), places: join(ui, "src/lib/places/gazetteer.ts") },
  bundle: true,
  format: "esm",
  platform: "node",
  packages: "external",
  external: ["virtual:gazetteer"],
  outdir: work,
  logLevel: "warning",
});
const { gazetteerSource } = await import(pathToFileURL(join(work, "make.js")).href);
const { Gazetteer } = await import(pathToFileURL(join(work, "places.js")).href);
const source = gazetteerSource();

// Beside each load, the same bytes through JSON.parse: on a loaded machine both stretch alike.
const loads = [];
const parses = [];
let gazetteer;
for (let i = 0; i < 5; i++) {
  const file = join(work, `table-${i}.js`);
  writeFileSync(file, source);
  const t0 = performance.now();
  const table = (await import(pathToFileURL(file).href)).default;
  gazetteer = new Gazetteer(table);
  loads.push(performance.now() - t0);
  const t1 = performance.now();
  JSON.parse(source.slice("export default ".length, source.lastIndexOf(";")));
  parses.push(performance.now() - t1);
}
for (const [typed, expected] of [["münchen", "München"], ["Munchen", "München"], ["MUNICH", "Munich"]]) {
  const first = gazetteer.search(typed)[0];
  if (first?.name !== expected || first.country !== "DE") throw new Error(`"${typed}" found ${JSON.stringify(first)}, not ${expected}`);
}

// The same draw at every run.
let seed = 20261218;
const random = () => ((seed = (seed * 1664525 + 1013904223) >>> 0) / 2 ** 32);
const places = [];
for (let i = 0; i < 1000; i++) {
  const [place] = gazetteer.search(String.fromCharCode(97 + Math.floor(random() * 26)), { limit: 1 + Math.floor(random() * 40) }).slice(-1);
  places.push(place);
}
const near = { lat: 52.52, lon: 13.405 };
const keystrokes = [];
for (const place of places) {
  const prefix = place.name.slice(0, 1 + Math.floor(random() * place.name.length));
  const t0 = performance.now();
  gazetteer.search(prefix, { near });
  keystrokes.push(performance.now() - t0);
}
const lookups = [];
for (const place of places) {
  const lat = place.lat + (random() - 0.5),
    lon = place.lon + (random() - 0.5);
  const t0 = performance.now();
  gazetteer.nearest(lat, lon);
  lookups.push(performance.now() - t0);
}
rmSync(work, { recursive: true, force: true });

const row = (what, ours, goal) => console.log(`ratio: ${what}|${ours.toFixed(3)}|${goal}|${(ours / goal).toFixed(2)}|<= 1.0`);
console.log(`gazetteer: ${gazetteer.size} places, module ${(source.length / 1e6).toFixed(2)} MB`);
row("place search data loaded, ms vs 300 ms", median(loads), 300);
console.log(`ratio: place search data loaded, fastest of 5, ms vs JSON.parse of its bytes|${Math.min(...loads).toFixed(1)}|${median(parses).toFixed(1)}|${(Math.min(...loads) / median(parses)).toFixed(2)}|info`);
row("place search keystroke (median of 1,000 prefixes), ms vs 5 ms", median(keystrokes), 5);
row("reverse lookup (median of 1,000), ms vs 1 ms", median(lookups), 1);

if (process.argv[2]) {
  const assets = join(resolve(process.argv[2]), "context/ui-dist/assets");
  for (const file of readdirSync(assets).filter((f) => f.endsWith(".js"))) {
    const kind = file.startsWith("_virtual_gazetteer-") ? "place search table" : file.startsWith("_virtual_basemap-") ? "basemap data" : null;
    if (!kind) continue;
    const text = readFileSync(join(assets, file));
    console.log(`ratio: ${kind} chunk gzip, KiB (${file})|${(gzipSync(text).length / 1024).toFixed(0)}|-|-|info`);
  }
}
