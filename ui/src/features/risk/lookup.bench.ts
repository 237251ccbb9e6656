import { bench, describe } from "vitest";
import { loadRiskOutlines, regionAt } from "./lookup";

// 10,000 lookups of random points across the world against the built-in outlines.
// Goal: at most 50 µs a lookup, so at most 500 ms a round.

const prepared = await loadRiskOutlines();
let seed = 11;
const next = () => ((seed = (seed * 1664525 + 1013904223) % 2 ** 32) / 2 ** 32);
const points = Array.from({ length: 10_000 }, () => [next() * 150 - 60, next() * 360 - 180] as const);

describe("risk-country lookup", () => {
  bench("10,000 random points", () => {
    for (const [lat, lon] of points) regionAt(prepared, lat, lon, 3);
  });
});
