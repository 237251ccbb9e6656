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

// The navigation state's card to show on the map, when it has a position.
export function readMapFocus(state: unknown): { id: string; lat: number; lon: number; card: Record<string, unknown> } | null {
  const focus = (state as { mapFocus?: unknown } | null)?.mapFocus as Record<string, unknown> | undefined;
  if (!focus || typeof focus !== "object") return null;
  const id = typeof focus.id === "string" ? focus.id : typeof focus.id === "number" ? String(focus.id) : null;
  const at = focus.mapPosition as { lat?: unknown; lon?: unknown } | null | undefined;
  if (!id || typeof at?.lat !== "number" || typeof at.lon !== "number" || !Number.isFinite(at.lat) || !Number.isFinite(at.lon)) return null;
  return { id, lat: at.lat, lon: at.lon, card: focus };
}
