import { placeLabel, SEARCH_PAUSE_MS, searchable, type PlaceLabel } from "./rules";

// Reverse and forward geocoding. Labels of one run are kept per geohash (failures as
// nulls), so a label is asked once.

export interface GeocoderHit extends PlaceLabel {
  lat: number;
  lon: number;
}

export interface Geocoder {
  reverse(lat: number, lon: number, signal?: AbortSignal): Promise<PlaceLabel>;
  search(query: string, signal?: AbortSignal): Promise<GeocoderHit[]>;
}

const geocoderHost = "https://nominatim.openstreetmap.org";

async function getJson(url: string, signal?: AbortSignal): Promise<unknown> {
  const res = await fetch(url, { signal, headers: { Accept: "application/json" } });
  if (!res.ok) throw new Error(`geocoder answered ${res.status}`);
  return res.json();
}

export function makeGeocoder(host = geocoderHost, get: typeof getJson = getJson): Geocoder {
  return {
    async reverse(lat, lon, signal) {
      const q = new URLSearchParams({ format: "json", zoom: "18", lat: String(lat), lon: String(lon) });
      return placeLabel((await get(`${host}/reverse?${q}`, signal)) as Record<string, unknown>);
    },
    async search(query, signal) {
      const q = new URLSearchParams({ format: "json", addressdetails: "1", limit: "6", q: query });
      const answer = await get(`${host}/search?${q}`, signal);
      if (!Array.isArray(answer)) return [];
      return answer
        .map((r: Record<string, unknown>) => ({ ...placeLabel(r), lat: Number(r.lat), lon: Number(r.lon) }))
        .filter((r) => Number.isFinite(r.lat) && Number.isFinite(r.lon));
    },
  };
}

export class LabelCache {
  private labels = new Map<string, Promise<PlaceLabel>>();
  constructor(private geocoder: Geocoder) {}
  label(geohash: string, lat: number, lon: number): Promise<PlaceLabel> {
    let found = this.labels.get(geohash);
    if (!found) {
      found = this.geocoder.reverse(lat, lon).catch(() => ({ label: null, city: null, cityDistrictLabel: null }));
      this.labels.set(geohash, found);
    }
    return found;
  }
}

export type SearchOutcome = { kind: "results"; hits: GeocoderHit[] } | { kind: "failed" } | { kind: "aborted" };

// Search as the user types: nothing under two characters, a pause before each ask, and a
// newer query aborts the older one.
export class PlaceSearch {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private controller: AbortController | null = null;
  constructor(
    private geocoder: Geocoder,
    private onOutcome: (query: string, outcome: SearchOutcome) => void,
  ) {}
  type(text: string) {
    if (this.timer) clearTimeout(this.timer);
    this.controller?.abort();
    this.controller = null;
    const query = searchable(text);
    if (!query) return;
    this.timer = setTimeout(() => {
      const controller = new AbortController();
      this.controller = controller;
      this.geocoder.search(query, controller.signal).then(
        (hits) => !controller.signal.aborted && this.onOutcome(query, { kind: "results", hits }),
        () => this.onOutcome(query, controller.signal.aborted ? { kind: "aborted" } : { kind: "failed" }),
      );
    }, SEARCH_PAUSE_MS);
  }
  stop() {
    if (this.timer) clearTimeout(this.timer);
    this.controller?.abort();
  }
}
