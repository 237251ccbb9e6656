// How the map view opens and how often it redraws its markers: pure rules, no map.

export interface LatLon {
  lat: number;
  lon: number;
}

export interface StartView {
  center: LatLon;
  zoom: number;
}

// Somewhere in the middle of Europe, far enough out to see where one is.
export const WORLD_VIEW: StartView = { center: { lat: 50, lon: 10 }, zoom: 3 };
export const KNOWN_PLACE_ZOOM = 13;
export const MAX_PIXEL_RATIO = 2;
export const TILE_CACHE_SIZE = 64;
export const RECLUSTER_MS = 120;
// From this zoom on, markers are drawn larger.
export const ZOOMED_IN_FROM = 14;

// The first known of, in this order: the explore pin, the own map position, the browse
// location, the first Now post, the first card.
export function startView(known: {
  explore?: LatLon | null;
  own?: LatLon | null;
  browse?: LatLon | null;
  firstPost?: LatLon | null;
  firstCard?: LatLon | null;
}): StartView {
  const first = [known.explore, known.own, known.browse, known.firstPost, known.firstCard].find(
    (p): p is LatLon => !!p && Number.isFinite(p.lat) && Number.isFinite(p.lon),
  );
  return first ? { center: { lat: first.lat, lon: first.lon }, zoom: KNOWN_PLACE_ZOOM } : WORLD_VIEW;
}

// Sharper than 2× only costs memory and frames on a map.
export function mapPixelRatio(devicePixelRatio: number): number {
  return Math.min(Number.isFinite(devicePixelRatio) && devicePixelRatio > 0 ? devicePixelRatio : 1, MAX_PIXEL_RATIO);
}

// Runs `work` at most once every `ms` while calls keep coming, and once more after the
// last call (`flush` runs it at once, when the map stops).
export function throttled(work: () => void, ms: number, clock: { now(): number; later(fn: () => void, ms: number): () => void }) {
  let last = -Infinity;
  let cancel: (() => void) | null = null;
  const run = () => {
    cancel?.();
    cancel = null;
    last = clock.now();
    work();
  };
  return {
    call() {
      const wait = last + ms - clock.now();
      if (wait <= 0) run();
      else cancel ??= clock.later(run, wait);
    },
    flush: run,
    stop() {
      cancel?.();
      cancel = null;
    },
  };
}

export const realClock = {
  now: () => performance.now(),
  later(fn: () => void, ms: number) {
    const timer = setTimeout(fn, ms);
    return () => clearTimeout(timer);
  },
};

// Metres a screen pixel covers at a latitude and zoom (512-pixel tiles, as the map draws).
export function metresPerPixel(lat: number, zoom: number): number {
  return (40_075_016.686 * Math.cos((lat * Math.PI) / 180)) / (512 * 2 ** zoom);
}
