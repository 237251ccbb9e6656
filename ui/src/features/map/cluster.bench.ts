import Supercluster from "supercluster";
import { bench, describe } from "vitest";
import { layoutMarkers } from "./cluster";

// The map's marker layout (supercluster on the one zoom shown, the members of each cluster
// and the spread of what stays apart) beside supercluster's own index of every zoom and
// query, on the same points at a city zoom. Goal: within 1.5 times supercluster's time
// (index and query together, as the map redoes both while it moves).

function points(n: number) {
  let seed = 7;
  const next = () => ((seed = (seed * 1664525 + 1013904223) % 2 ** 32) / 2 ** 32);
  return Array.from({ length: n }, (_, i) => ({ id: String(i), lat: 52.4 + next() * 0.25, lon: 13.2 + next() * 0.4, priority: 0 }));
}

for (const n of [200, 1000, 5000]) {
  const markers = points(n);
  const features = markers.map((m) => ({ type: "Feature" as const, properties: { id: m.id }, geometry: { type: "Point" as const, coordinates: [m.lon, m.lat] } }));
  describe(`${n} markers at zoom 12`, () => {
    bench("map layout", () => {
      layoutMarkers(markers, 12);
    });
    bench("supercluster", () => {
      const index = new Supercluster({ radius: 56, maxZoom: 14 });
      index.load(features);
      index.getClusters([13.1, 52.3, 13.7, 52.7], 12);
    });
  });
}
