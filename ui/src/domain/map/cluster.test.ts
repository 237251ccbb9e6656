import { describe, expect, it } from "vitest";
import { CLUSTER_RADIUS_PX, layerSet, layoutMarkers, project, SPREAD_PX, type MapMarker } from "./cluster";

const five = Array.from({ length: 5 }, (_, i) => ({ id: `p${i}`, lat: 52.52, lon: 13.405, priority: 0 }));

describe("marker layout", () => {
  it("gathers five profiles at one spot into one cluster below zoom 15", () => {
    const { clusters, placed } = layoutMarkers(five, 14);
    expect(clusters).toHaveLength(1);
    expect(clusters[0].members).toHaveLength(5);
    expect(placed).toEqual([]);
  });

  it("spreads them on a circle at zoom 15, the first at angle π", () => {
    const { clusters, placed } = layoutMarkers(five, 15);
    expect(clusters).toEqual([]);
    const radius = SPREAD_PX / (2 * Math.sin(Math.PI / 5));
    expect(placed[0].dx).toBeCloseTo(-radius);
    expect(placed[0].dy).toBeCloseTo(0);
    for (const p of placed) expect(Math.hypot(p.dx, p.dy)).toBeCloseTo(radius);
    // Neighbours on the circle stand SPREAD_PX apart.
    expect(Math.hypot(placed[1].dx - placed[0].dx, placed[1].dy - placed[0].dy)).toBeCloseTo(SPREAD_PX);
  });

  it("keeps the selected marker and far markers out of clusters", () => {
    const far = { id: "far", lat: 52.6, lon: 13.6, priority: 0 };
    const { clusters, placed } = layoutMarkers([...five, far], 12, "p0");
    expect(clusters[0].members.map((m) => m.id)).toEqual(["p1", "p2", "p3", "p4"]);
    expect(placed.map((p) => p.marker.id).sort()).toEqual(["far", "p0"]);
  });

  // The same layout by plain pairwise distances, as the rules read: each taken marker by falling
  // priority gathers every untaken one within 56 px; the rest spread by transitive 29 px groups.
  function byPairs(markers: MapMarker[], zoom: number) {
    const pts = markers.map((m) => ({ m, ...project(m.lat, m.lon, zoom) }));
    const near = (a: { x: number; y: number }, b: { x: number; y: number }, r: number) => (a.x - b.x) ** 2 + (a.y - b.y) ** 2 <= r * r;
    const order = [...pts].sort((a, b) => b.m.priority - a.m.priority);
    const taken = new Set<string>();
    const clusters: string[][] = [];
    if (zoom < 15)
      for (const p of order) {
        if (taken.has(p.m.id)) continue;
        const group = order.filter((q) => !taken.has(q.m.id) && near(p, q, CLUSTER_RADIUS_PX));
        if (group.length < 2) continue;
        group.forEach((q) => taken.add(q.m.id));
        clusters.push(group.map((q) => q.m.id));
      }
    const rest = pts.filter((p) => !taken.has(p.m.id));
    const seen = new Set<number>();
    const groups: string[][] = [];
    rest.forEach((_, i) => {
      if (seen.has(i)) return;
      const group = [i];
      seen.add(i);
      for (let k = 0; k < group.length; k++)
        rest.forEach((q, j) => {
          if (seen.has(j) || !near(rest[group[k]], q, SPREAD_PX)) return;
          group.push(j);
          seen.add(j);
        });
      groups.push(group.map((g) => rest[g].m.id));
    });
    return { clusters, placed: groups.flat() };
  }

  it.each([10, 12, 13.5, 15, 16])("lays out 600 random markers at zoom %s as the pairwise rules do", (zoom) => {
    let seed = 11;
    const next = () => (seed = (seed * 1664525 + 1013904223) % 2 ** 32) / 2 ** 32;
    const markers = Array.from({ length: 600 }, (_, i) => ({ id: `m${i}`, lat: 52.45 + next() * 0.1, lon: 13.3 + next() * 0.2, priority: Math.floor(next() * 3) - 1 }));
    const got = layoutMarkers(markers, zoom);
    const want = byPairs(markers, zoom);
    expect(got.clusters.map((c) => c.members.map((m) => m.id))).toEqual(want.clusters);
    expect(got.placed.map((p) => p.marker.id)).toEqual(want.placed);
  });

  it("projects with 256-pixel tiles", () => {
    expect(project(0, 0, 0)).toEqual({ x: 128, y: 128 });
  });
});

describe("layer sets", () => {
  it.each([
    ["browse defaults", "browse", null, { profiles: true, rightNow: true, spots: true, inactiveSpots: true, pendingSpots: true }],
    ["rightNow defaults", "rightNow", null, { profiles: false, rightNow: true, spots: true, inactiveSpots: false, pendingSpots: false }],
    ["spots off also hides the inactive spots", "browse", { spots: false }, { profiles: true, rightNow: true, spots: false, inactiveSpots: false, pendingSpots: true }],
    ["a stored inactive layer wins", "browse", { spots: false, inactiveSpots: true, profiles: "no" }, { profiles: true, rightNow: true, spots: false, inactiveSpots: true, pendingSpots: true }],
  ] as const)("%s", (_, scope, stored, expected) => {
    expect(layerSet(scope, true, stored)).toEqual(expected);
  });
});
