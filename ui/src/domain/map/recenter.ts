import type { LatLon } from "./setup";

// Where the map's recenter and focus moves go: pure rules, no map.

export const RECENTER_MIN_ZOOM = 13;
export const ONE_POST_ZOOM = 14;
export const FIT_MAX_ZOOM = 15;
export const FOCUS_MIN_ZOOM = 15;
export const FOCUS_MS = 600;

export type MapMove =
  // `atLeast`: the map zooms in to `zoom` but never out.
  | { kind: "fly"; center: LatLon; zoom: number; atLeast?: boolean; duration?: number }
  | { kind: "fit"; bounds: [[number, number], [number, number]]; maxZoom: number };

// The own position (zoomed to at least 13), else the Now posts: one is flown to at zoom 14,
// several are fitted, no closer than zoom 15.
export function recenterMove(own: LatLon | null, posts: readonly LatLon[]): MapMove | null {
  if (own) return { kind: "fly", center: { lat: own.lat, lon: own.lon }, zoom: RECENTER_MIN_ZOOM, atLeast: true };
  if (posts.length === 1) return { kind: "fly", center: posts[0], zoom: ONE_POST_ZOOM };
  if (posts.length === 0) return null;
  const lats = posts.map((p) => p.lat),
    lons = posts.map((p) => p.lon);
  return {
    kind: "fit",
    bounds: [
      [Math.min(...lons), Math.min(...lats)],
      [Math.max(...lons), Math.max(...lats)],
    ],
    maxZoom: FIT_MAX_ZOOM,
  };
}

// A card or spot handed over to be shown: flown to in 600 ms, zoomed to at least 15.
export function focusMove(at: LatLon): MapMove {
  return { kind: "fly", center: { lat: at.lat, lon: at.lon }, zoom: FOCUS_MIN_ZOOM, atLeast: true, duration: FOCUS_MS };
}

export interface HandedCard {
  id: string;
  lat: number;
  lon: number;
  card: Record<string, unknown>;
}

export interface HandedSpot {
  id: string;
  lat: number;
  lon: number;
  spot: Record<string, unknown>;
}

const idOf = (value: unknown) => (typeof value === "string" && value !== "" ? value : typeof value === "number" ? String(value) : null);
const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// The navigation state's card to show on the map, when it has a position.
export function readMapFocus(state: unknown): HandedCard | null {
  const focus = (state as { mapFocus?: unknown } | null)?.mapFocus as Record<string, unknown> | undefined;
  if (!focus || typeof focus !== "object") return null;
  const id = idOf(focus.id);
  const at = focus.mapPosition as { lat?: unknown; lon?: unknown } | null | undefined;
  if (!id || !finite(at?.lat) || !finite(at.lon)) return null;
  return { id, lat: at.lat, lon: at.lon, card: focus };
}

// The navigation state's cruising spot to show on the map: a spot carries its own position.
export function readMapSpot(state: unknown): HandedSpot | null {
  const spot = (state as { mapSpot?: unknown } | null)?.mapSpot as Record<string, unknown> | undefined;
  if (!spot || typeof spot !== "object") return null;
  const id = idOf(spot.id);
  if (!id || !finite(spot.lat) || !finite(spot.lon)) return null;
  return { id, lat: spot.lat, lon: spot.lon, spot };
}

// What another screen handed to the browse map in the navigation state, and the state
// without it (null when nothing else is left), so it is shown once.
export function readMapHandOver(state: unknown): { card: HandedCard | null; spot: HandedSpot | null; rest: Record<string, unknown> | null } | null {
  const card = readMapFocus(state);
  const spot = card ? null : readMapSpot(state);
  if (!card && !spot) return null;
  const rest = { ...(state as Record<string, unknown>) };
  delete rest.mapFocus;
  delete rest.mapSpot;
  return { card, spot, rest: Object.keys(rest).length ? rest : null };
}
