import Supercluster, { type ClusterProperties } from "supercluster";

// Map markers as the map draws them: below zoom 15 nearby markers gather into clusters;
// markers that still overlap are spread on a small circle so each can be clicked.

export interface MapMarker {
  id: string;
  lat: number;
  lon: number;
  // The user −1, profiles 0, a Now post 1 + its start time: higher is taken first.
  priority: number;
}

export interface Cluster<M extends MapMarker> {
  members: M[];
  lat: number;
  lon: number;
}

export interface Placed<M extends MapMarker> {
  marker: M;
  // Screen offset from the marker's own position, in pixels.
  dx: number;
  dy: number;
}

export const CLUSTER_BELOW_ZOOM = 15;
export const CLUSTER_RADIUS_PX = 56;
export const SPREAD_PX = 29;

// Web Mercator pixels of a position at a zoom (256-pixel tiles unless told; the vector
// map's zoom levels are of 512-pixel tiles).
export function project(lat: number, lon: number, zoom: number, tileSize = 256): { x: number; y: number } {
  const size = tileSize * 2 ** zoom;
  const s = Math.min(Math.max(Math.sin((lat * Math.PI) / 180), -0.9999), 0.9999);
  return { x: ((lon + 180) / 360) * size, y: (0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)) * size };
}

// Points bucketed by square cells as wide as the distance asked about: every point within
// that distance of another lies in the same or a neighbouring cell.
class Buckets {
  private readonly cells = new Map<number, number[]>();
  constructor(
    private readonly xs: readonly number[],
    private readonly ys: readonly number[],
    private readonly size: number,
  ) {
    for (let i = 0; i < xs.length; i++) {
      const key = this.key(Math.floor(xs[i] / size), Math.floor(ys[i] / size));
      const cell = this.cells.get(key);
      if (cell) cell.push(i);
      else this.cells.set(key, [i]);
    }
  }
  // Exact as a number up to zoom 22: fewer than 10^8 cells a side.
  private key(cx: number, cy: number) {
    return cx * 1e8 + cy;
  }
  // The indices within `size` of point i, ascending.
  near(i: number, keep: (j: number) => boolean): number[] {
    const cx = Math.floor(this.xs[i] / this.size),
      cy = Math.floor(this.ys[i] / this.size);
    const r2 = this.size * this.size;
    const out: number[] = [];
    for (let dx = -1; dx <= 1; dx++)
      for (let dy = -1; dy <= 1; dy++) {
        const cell = this.cells.get(this.key(cx + dx, cy + dy));
        if (!cell) continue;
        for (const j of cell) if (keep(j) && (this.xs[j] - this.xs[i]) ** 2 + (this.ys[j] - this.ys[i]) ** 2 <= r2) out.push(j);
      }
    return out.sort((a, b) => a - b);
  }
}

export function layoutMarkers<M extends MapMarker>(
  markers: readonly M[],
  zoom: number,
  selectedId?: string,
  tileSize = 256,
): { clusters: Cluster<M>[]; placed: Placed<M>[] } {
  const points = markers.map((m) => ({ m, ...project(m.lat, m.lon, zoom, tileSize) }));
  const clusters: Cluster<M>[] = [];
  let single = points;
  if (zoom < CLUSTER_BELOW_ZOOM) {
    const order = markers.filter((m) => m.id !== selectedId).sort((a, b) => b.priority - a.priority);
    const taken = new Set<string>();
    for (const group of gather(order, zoom, tileSize)) {
      for (const m of group) taken.add(m.id);
      clusters.push({
        members: group,
        lat: group.reduce((s, m) => s + m.lat, 0) / group.length,
        lon: group.reduce((s, m) => s + m.lon, 0) / group.length,
      });
    }
    single = points.filter((p) => !taken.has(p.m.id));
  }
  return { clusters, placed: spread(single) };
}

// The clusters at one zoom, by supercluster: taken in `order`, each marker not yet in a
// cluster gathers every other one within the radius. Only this zoom is indexed (the map
// lays out again as it moves), its fraction of a level folded into the tile size so the
// radius stays CLUSTER_RADIUS_PX on screen. Each group lists its markers in `order`, the
// groups by their first marker.
function gather<M extends MapMarker>(order: readonly M[], zoom: number, tileSize: number): M[][] {
  const level = Math.floor(zoom);
  const index = new Supercluster<{ at: number }>({
    radius: CLUSTER_RADIUS_PX,
    extent: tileSize * 2 ** (zoom - level),
    minZoom: level,
    maxZoom: level,
    minPoints: 2,
  });
  index.load(order.map((m, at) => ({ type: "Feature", properties: { at }, geometry: { type: "Point", coordinates: [m.lon, m.lat] } })));
  const groups: number[][] = [];
  for (const feature of index.getClusters([-180, -90, 180, 90], level)) {
    const props = feature.properties as Partial<ClusterProperties>;
    if (!props.cluster || props.cluster_id === undefined) continue;
    groups.push(
      index
        .getLeaves(props.cluster_id, Infinity)
        .map((leaf) => leaf.properties.at)
        .sort((a, b) => a - b),
    );
  }
  return groups.sort((a, b) => a[0] - b[0]).map((group) => group.map((at) => order[at]));
}

// Groups of markers within SPREAD_PX of each other (grown transitively), each laid on a
// circle around the group's centre, the first at angle π.
function spread<M extends MapMarker>(points: { m: M; x: number; y: number }[]): Placed<M>[] {
  const out: Placed<M>[] = [];
  const seen = new Uint8Array(points.length);
  const buckets = new Buckets(
    points.map((p) => p.x),
    points.map((p) => p.y),
    SPREAD_PX,
  );
  for (let i = 0; i < points.length; i++) {
    if (seen[i]) continue;
    const group = [i];
    seen[i] = 1;
    for (let k = 0; k < group.length; k++)
      for (const j of buckets.near(group[k], (j) => !seen[j])) {
        seen[j] = 1;
        group.push(j);
      }
    if (group.length === 1) {
      out.push({ marker: points[i].m, dx: 0, dy: 0 });
      continue;
    }
    const n = group.length;
    const cx = group.reduce((s, g) => s + points[g].x, 0) / n;
    const cy = group.reduce((s, g) => s + points[g].y, 0) / n;
    const radius = SPREAD_PX / (2 * Math.sin(Math.PI / n));
    group.forEach((g, k) => {
      const angle = Math.PI + (2 * Math.PI * k) / n;
      out.push({ marker: points[g].m, dx: cx + radius * Math.cos(angle) - points[g].x, dy: cy + radius * Math.sin(angle) - points[g].y });
    });
  }
  return out;
}

// --- layer sets

export interface LayerSet {
  profiles: boolean;
  rightNow: boolean;
  spots: boolean;
  inactiveSpots: boolean;
  pendingSpots: boolean;
}

export function layerSetKey(scope: "browse" | "rightNow", userId: string | null): string {
  return `map-layers:${scope}:${userId ?? "anon"}`;
}

// Defaults per scope, overridden by the stored booleans; a stored browse set without
// inactiveSpots takes the value of spots.
export function layerSet(scope: "browse" | "rightNow", showCruisingSpots: boolean, stored: unknown): LayerSet {
  const base: LayerSet =
    scope === "browse"
      ? { profiles: true, rightNow: true, spots: showCruisingSpots, inactiveSpots: showCruisingSpots, pendingSpots: showCruisingSpots }
      : { profiles: false, rightNow: true, spots: showCruisingSpots, inactiveSpots: false, pendingSpots: false };
  if (typeof stored !== "object" || stored === null) return base;
  const s = stored as Record<string, unknown>;
  const out = { ...base };
  for (const k of Object.keys(base) as (keyof LayerSet)[]) if (typeof s[k] === "boolean") out[k] = s[k] as boolean;
  if (scope === "browse" && typeof s.inactiveSpots !== "boolean" && typeof s.spots === "boolean") out.inactiveSpots = s.spots;
  return out;
}
