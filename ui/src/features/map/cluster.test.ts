import { describe, expect, it } from "vitest";
import { layerSet, layoutMarkers, project, SPREAD_PX } from "./cluster";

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
