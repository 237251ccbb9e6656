import { loadLocationHosts, nativeGetJson } from "./outsideHosts";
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

// The reverse lookup names itself as a plain browser would, as the geocoder's terms ask of
// a client that sets no agent of its own.
const reverseHeaders: [string, string][] = [["User-Agent", "Mozilla/5.0 (compatible)"]];

type Get = (url: string, headers: [string, string][], signal?: AbortSignal) => Promise<unknown>;

const configuredHost = async () => (await loadLocationHosts()).geocoderBase;

// Without a configured host the page's own gazetteer answers, loaded on the first ask.
const ownGazetteer = () => import("./embeddedGeocoder").then((m) => m.embeddedGeocoder);

export function makeGeocoder(
  hostOf: () => Promise<string | null> = configuredHost,
  get: Get = nativeGetJson,
  embedded: () => Promise<Geocoder> = ownGazetteer,
): Geocoder {
  return {
    async reverse(lat, lon, signal) {
      const host = await hostOf();
      if (!host) return (await embedded()).reverse(lat, lon, signal);
      const q = new URLSearchParams({ format: "json", zoom: "18", lat: String(lat), lon: String(lon) });
      return placeLabel((await get(`${host}/reverse?${q}`, reverseHeaders, signal)) as Record<string, unknown>);
    },
    async search(query, signal) {
      const host = await hostOf();
      if (!host) return (await embedded()).search(query, signal);
      const q = new URLSearchParams({ format: "json", addressdetails: "1", limit: "6", q: query });
      const answer = await get(`${host}/search?${q}`, [], signal);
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

// The run's labels, shared by every screen that names a place.
let shared: LabelCache | null = null;
export function placeLabels(): LabelCache {
  shared ??= new LabelCache(makeGeocoder());
  return shared;
}
