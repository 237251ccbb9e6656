import { decodeGeohash } from "../../domain/location/geohash";

// Which of the warned-about countries a point lies in or near, against the built-in
// outlines. Boxes are built once and throw out almost every ring before the exact tests.

export type Outlines = Record<string, number[][]>;

interface PreparedRing {
  ring: number[];
  minLon: number;
  maxLon: number;
  minLat: number;
  maxLat: number;
  // The edges (by the index of their end vertex) that reach into each band of latitude,
  // from minLat up: a point's tests need only the edges of its own bands.
  bands: Int32Array[];
}

const BAND_DEG = 0.25;

function bandOf(r: Pick<PreparedRing, "minLat" | "bands">, lat: number): number {
  return Math.min(r.bands.length - 1, Math.max(0, Math.floor((lat - r.minLat) / BAND_DEG)));
}

function bandsOf(ring: number[], minLat: number, maxLat: number): Int32Array[] {
  const n = ring.length / 2;
  const lists: number[][] = Array.from({ length: Math.floor((maxLat - minLat) / BAND_DEG) + 1 }, () => []);
  const at = { minLat, bands: lists as unknown as Int32Array[] };
  for (let i = 0, j = n - 1; i < n; j = i++) {
    const a = ring[2 * j + 1],
      b = ring[2 * i + 1];
    for (let band = bandOf(at, Math.min(a, b)), last = bandOf(at, Math.max(a, b)); band <= last; band++) lists[band].push(i);
  }
  return lists.map((l) => Int32Array.from(l));
}

export interface Prepared {
  regions: [string, PreparedRing[]][];
}

export function prepare(outlines: Outlines): Prepared {
  return {
    regions: Object.entries(outlines).map(([code, rings]) => [
      code,
      rings.map((ring) => {
        let minLon = Infinity, maxLon = -Infinity, minLat = Infinity, maxLat = -Infinity;
        for (let i = 0; i < ring.length; i += 2) {
          minLon = Math.min(minLon, ring[i]);
          maxLon = Math.max(maxLon, ring[i]);
          minLat = Math.min(minLat, ring[i + 1]);
          maxLat = Math.max(maxLat, ring[i + 1]);
        }
        return { ring, minLon, maxLon, minLat, maxLat, bands: bandsOf(ring, minLat, maxLat) };
      }),
    ]),
  };
}

// Even-odd rule, walking each edge from the previous vertex to the current one; only an edge
// reaching the point's latitude can cross its ray, and every such edge is in its band.
function inside(r: PreparedRing, lat: number, lon: number): boolean {
  if (lat < r.minLat || lat > r.maxLat) return false;
  const ring = r.ring;
  let hit = false;
  const n = ring.length / 2;
  for (const i of r.bands[bandOf(r, lat)]) {
    const j = i === 0 ? n - 1 : i - 1;
    const xi = ring[2 * i], yi = ring[2 * i + 1];
    const xj = ring[2 * j], yj = ring[2 * j + 1];
    if (yi > lat !== yj > lat && lon < ((xj - xi) * (lat - yi)) / (yj - yi) + xi) hit = !hit;
  }
  return hit;
}

// Kilometres from the point to the nearest edge, on a local flat projection. Edges whose
// latitudes all lie farther than `withinKm` north or south are left out: they are farther.
function distanceKm(r: PreparedRing, lat: number, lon: number, withinKm: number): number {
  const kx = 111.32 * Math.cos((lat * Math.PI) / 180);
  const ky = 110.57;
  const ring = r.ring;
  let best = Infinity;
  const n = ring.length / 2;
  const reach = withinKm / ky + 1e-9;
  if (lat + reach < r.minLat || lat - reach > r.maxLat) return best;
  for (let band = bandOf(r, lat - reach), last = bandOf(r, lat + reach); band <= last; band++)
    for (const i of r.bands[band]) {
      const j = i === 0 ? n - 1 : i - 1;
      const ax = (ring[2 * j] - lon) * kx, ay = (ring[2 * j + 1] - lat) * ky;
      const bx = (ring[2 * i] - lon) * kx, by = (ring[2 * i + 1] - lat) * ky;
      const dx = bx - ax, dy = by - ay;
      const len = dx * dx + dy * dy;
      const t = len === 0 ? 0 : Math.max(0, Math.min(1, -(ax * dx + ay * dy) / len));
      best = Math.min(best, Math.hypot(ax + t * dx, ay + t * dy));
    }
  return best;
}

// The region containing the point, else the first in table order within the margin.
// The box slack is fixed in degrees (margin / 50), so far north it covers less than the
// margin east and west of an outline.
export function regionAt(prepared: Prepared, lat: number, lon: number, marginKm: number): string | null {
  if (!Number.isFinite(lat) || !Number.isFinite(lon)) return null;
  const slack = marginKm / 50;
  let candidate: string | null = null;
  for (const [code, rings] of prepared.regions) {
    for (const r of rings) {
      if (lon < r.minLon - slack || lon > r.maxLon + slack || lat < r.minLat - slack || lat > r.maxLat + slack) continue;
      if (inside(r, lat, lon)) return code;
      if (candidate === null && marginKm > 0 && distanceKm(r, lat, lon, marginKm) <= marginKm) candidate = code;
    }
  }
  return candidate;
}

let loaded: Promise<Prepared> | null = null;

// The outlines load on the first call, and are prepared once.
export function loadRiskOutlines(): Promise<Prepared> {
  loaded ??= import("virtual:country-outlines").then((m) => prepare(m.default));
  loaded.catch(() => (loaded = null));
  return loaded;
}

export const RISK_MARGIN_KM = 3;

export async function getLgbtqRiskCountryForGeohash(geohash: string | null | undefined): Promise<string | null> {
  if (!geohash) return null;
  let cell;
  try {
    cell = decodeGeohash(geohash);
  } catch {
    return null;
  }
  const prepared = await loadRiskOutlines();
  return regionAt(prepared, (cell.lat[0] + cell.lat[1]) / 2, (cell.lon[0] + cell.lon[1]) / 2, RISK_MARGIN_KM);
}

// --- acknowledgements, per country for 30 days

export const ACK_KEY = "qarvo:lgbtq-risk-country-acknowledged";
export const ACK_FOR_MS = 720 * 3600_000;

export function readAcknowledgements(text: string | null): Record<string, number> {
  if (!text) return {};
  try {
    const parsed: unknown = JSON.parse(text);
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return {};
    return Object.fromEntries(Object.entries(parsed).filter((e): e is [string, number] => typeof e[1] === "number"));
  } catch {
    return {};
  }
}

export function acknowledgedRecently(acks: Record<string, number>, region: string, now: number): boolean {
  const at = acks[region];
  return at !== undefined && now - at < ACK_FOR_MS;
}
