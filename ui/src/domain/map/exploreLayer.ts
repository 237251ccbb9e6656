import type { LatLon } from "./setup";

// What the map adds while exploring: the service's heat of profiles around the viewport,
// asked for only once the map is close enough for it to mean something.

export const HEAT_FROM_ZOOM = 9;
export const HEAT_SPAN_DEGREES = 0.25;
export const HEAT_FRESH_MS = 10 * 60_000;

// The centre the heat is asked around: the viewport's, rounded to 0.1° so that small moves
// ask nothing new; none below zoom 9.
export function heatCentre(centre: LatLon, zoom: number): LatLon | null {
  if (zoom < HEAT_FROM_ZOOM || !Number.isFinite(centre.lat) || !Number.isFinite(centre.lon)) return null;
  const round = (v: number) => Math.round(v * 10) / 10;
  return { lat: round(centre.lat), lon: round(centre.lon) };
}

export interface HeatCell {
  lat: number;
  lon: number;
  weight: number;
}

// The cells of every answer so far, one per "lat,lon": a later answer's cell replaces an earlier one.
export function mergeHeatCells(answers: readonly (readonly unknown[])[]): HeatCell[] {
  const cells = new Map<string, HeatCell>();
  for (const answer of answers)
    for (const raw of answer) {
      const r = raw as { lat?: unknown; lon?: unknown; weight?: unknown } | null;
      const lat = Number(r?.lat),
        lon = Number(r?.lon);
      if (typeof r?.lat !== "number" || typeof r.lon !== "number" || !Number.isFinite(lat) || !Number.isFinite(lon)) continue;
      const weight = typeof r.weight === "number" && Number.isFinite(r.weight) && r.weight > 0 ? r.weight : 1;
      cells.set(`${lat},${lon}`, { lat, lon, weight });
    }
  return [...cells.values()];
}
