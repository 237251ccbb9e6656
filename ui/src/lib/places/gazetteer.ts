import { fold } from "./fold";
import type { GazetteerTable } from "./table";

export type { GazetteerTable };

// The world's towns and cities held in memory for the page's own place search and reverse
// lookup, used when no geocoder host is configured. The table comes from the build
// (ui/build/gazetteer.ts, as "virtual:gazetteer"); this side only reads its columns.

export interface Place {
  // The spelling to show: the one typed when it was another name of the place.
  name: string;
  // ISO 3166-1 alpha-2.
  country: string;
  lat: number;
  lon: number;
  people: number;
}

export interface Near {
  lat: number;
  lon: number;
}

const EARTH_KM = 6371;
const rad = Math.PI / 180;

export function distanceKm(aLat: number, aLon: number, bLat: number, bLon: number): number {
  const dLat = (bLat - aLat) * rad;
  const dLon = (bLon - aLon) * rad;
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(aLat * rad) * Math.cos(bLat * rad) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_KM * Math.asin(Math.min(1, Math.sqrt(h)));
}

// How a match ranks: its size, an exact name above a name it only begins, and, when the
// searcher's whereabouts are known, nearer above farther (a town 50 km off weighs as one
// nearby of a third its size; one across an ocean as one nearby of a thousandth).
export function score(people: number, exact: boolean, km: number | null): number {
  return Math.log(people + 10) + (exact ? 2 : 0) - (km === null ? 0 : 1.5 * Math.log1p(km / 50));
}

export const NAMES_WITHIN_KM = 100;

const cell = (lat: number, lon: number) => (Math.floor(lat) + 90) * 360 + ((Math.floor(lon) + 540) % 360);

export class Gazetteer {
  private readonly names: string[];
  private readonly countries: string[];
  private readonly lat: Float64Array;
  private readonly lon: Float64Array;
  private readonly people: Float64Array;
  private readonly keys: string[];
  private readonly refs: Int32Array;
  private readonly shown: string[];
  private readonly cells = new Map<number, number[]>();

  constructor(table: GazetteerTable) {
    this.names = table.names.split("\n");
    this.countries = table.countries.split("\n");
    const coords = table.coords.split(",");
    const people = table.people.split(",");
    const n = this.names.length;
    this.lat = new Float64Array(n);
    this.lon = new Float64Array(n);
    this.people = new Float64Array(n);
    for (let i = 0; i < n; i++) {
      this.lat[i] = Number(coords[2 * i]) / 1e4;
      this.lon[i] = Number(coords[2 * i + 1]) / 1e4;
      this.people[i] = parseInt(people[i], 36);
      const c = cell(this.lat[i], this.lon[i]);
      const list = this.cells.get(c);
      if (list) list.push(i);
      else this.cells.set(c, [i]);
    }
    this.keys = table.keys.split("\n");
    this.shown = table.shown.split("\n");
    const refs = table.refs.split(",");
    this.refs = new Int32Array(refs.length);
    for (let i = 0; i < refs.length; i++) this.refs[i] = parseInt(refs[i], 36);
  }

  get size(): number {
    return this.names.length;
  }

  private place(i: number, name?: string): Place {
    return { name: name || this.names[i], country: this.countries[i], lat: this.lat[i], lon: this.lon[i], people: this.people[i] };
  }

  // Places whose name, or another name of theirs, begins with the query, best first.
  search(query: string, options: { near?: Near | null; limit?: number } = {}): Place[] {
    const q = fold(query);
    const limit = options.limit ?? 6;
    if (!q || limit <= 0) return [];
    const near = options.near ?? null;
    let lo = 0,
      hi = this.keys.length;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (this.keys[mid] < q) lo = mid + 1;
      else hi = mid;
    }
    // The best `limit` so far, best first. A place met again under another of its names
    // keeps its better score; it is shown by its own name whenever that matched too, so "b"
    // shows Berlin as Berlin and another name only when it alone matched ("münchen" shows
    // München for the place called Munich).
    const best: { ref: number; score: number; key: number }[] = [];
    for (let k = lo; k < this.keys.length && this.keys[k].startsWith(q); k++) {
      const ref = this.refs[k];
      const km = near ? distanceKm(near.lat, near.lon, this.lat[ref], this.lon[ref]) : null;
      let s = score(this.people[ref], this.keys[k].length === q.length, km);
      let key = k;
      const seen = best.findIndex((b) => b.ref === ref);
      if (seen >= 0) {
        const was = best[seen];
        if (!this.shown[was.key] || (this.shown[k] && was.score >= s)) key = was.key;
        s = Math.max(s, was.score);
        best.splice(seen, 1);
      } else if (best.length === limit && best[limit - 1].score >= s) continue;
      let at = best.length;
      while (at > 0 && best[at - 1].score < s) at--;
      best.splice(at, 0, { ref, score: s, key });
      if (best.length > limit) best.pop();
    }
    return best.map((b) => this.place(b.ref, this.shown[b.key]));
  }

  // The place nearest to a point, with its distance; null when none lies within `withinKm`
  // (out at sea a town hundreds of kilometres off names nothing).
  nearest(lat: number, lon: number, withinKm = NAMES_WITHIN_KM): (Place & { km: number }) | null {
    if (!Number.isFinite(lat) || !Number.isFinite(lon)) return null;
    const rowLat = Math.floor(Math.max(-90, Math.min(89.999, lat)));
    const rowLon = Math.floor(lon);
    let found = -1;
    let foundKm = Infinity;
    // Rings of one-degree cells outwards; once something is found, one more ring settles it.
    for (let r = 0, extra = -1; r <= 180 && extra !== 0 && r * 111 * Math.cos(Math.min(89, Math.abs(lat) + r) * rad) <= withinKm + 111; r++) {
      for (let dLat = -r; dLat <= r; dLat++) {
        const la = rowLat + dLat;
        if (la < -90 || la > 89) continue;
        const edge = Math.abs(dLat) === r;
        for (let dLon = -r; dLon <= r; dLon += edge ? 1 : 2 * r) {
          const list = this.cells.get(cell(la, rowLon + dLon));
          if (list)
            for (const i of list) {
              const km = distanceKm(lat, lon, this.lat[i], this.lon[i]);
              if (km < foundKm) {
                found = i;
                foundKm = km;
              }
            }
          if (r === 0) break;
        }
      }
      if (found >= 0) extra = extra < 0 ? 1 : extra - 1;
    }
    return found < 0 || foundKm > withinKm ? null : { ...this.place(found), km: foundKm };
  }
}

let loaded: Promise<Gazetteer> | null = null;

// The table loads with the first search or lookup, not with the page.
export function loadGazetteer(): Promise<Gazetteer> {
  loaded ??= import("virtual:gazetteer").then((m) => new Gazetteer(m.default));
  loaded.catch(() => (loaded = null));
  return loaded;
}
