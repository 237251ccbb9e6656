import { fold } from "./fold";
import { SEPARATOR, refWidth, type GazetteerTable } from "./table";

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
const CELLS = 180 * 360;

// Where each entry of a SEPARATOR-joined column begins; one more for the end of the last.
function starts(column: string, count: number): Uint32Array {
  const at = new Uint32Array(count + 1);
  let from = 0;
  for (let i = 0; i < count; i++) {
    at[i] = from;
    const end = column.indexOf(SEPARATOR, from);
    from = (end < 0 ? column.length : end) + 1;
  }
  at[count] = column.length + 1;
  return at;
}

function bytes(base64: string): ArrayBuffer {
  const text = atob(base64);
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
  return out.buffer;
}

// The table is read in place: entries are cut from its long strings only when a search
// shows them or compares them, and the places of each one-degree cell are one run of
// `byCell` (a counting sort, places in their table order within a cell).
export class Gazetteer {
  private readonly table: GazetteerTable;
  private readonly count: number;
  private readonly nameAt: Uint32Array;
  private readonly keyAt: Uint32Array;
  private readonly shownAt: Uint32Array;
  private readonly numbers: Int32Array;
  private readonly refs: Uint16Array | Int32Array;
  private readonly cellStart = new Int32Array(CELLS + 1);
  private readonly byCell: Int32Array;

  constructor(table: GazetteerTable) {
    this.table = table;
    const n = (this.count = table.countries.length / 2);
    this.numbers = new Int32Array(bytes(table.numbers));
    const refs = bytes(table.refs);
    this.refs = refWidth(n) === 2 ? new Uint16Array(refs) : new Int32Array(refs);
    const keyCount = this.refs.length;
    this.nameAt = starts(table.names, n);
    this.keyAt = starts(table.keys, keyCount);
    this.shownAt = starts(table.shown, keyCount);
    const cells = new Int32Array(n);
    for (let i = 0; i < n; i++) {
      cells[i] = cell(this.lat(i), this.lon(i));
      this.cellStart[cells[i] + 1]++;
    }
    for (let c = 0; c < CELLS; c++) this.cellStart[c + 1] += this.cellStart[c];
    this.byCell = new Int32Array(n);
    const next = this.cellStart.slice(0, CELLS);
    for (let i = 0; i < n; i++) this.byCell[next[cells[i]]++] = i;
  }

  get size(): number {
    return this.count;
  }

  private lat(i: number): number {
    return this.numbers[i] / 1e4;
  }

  private lon(i: number): number {
    return this.numbers[this.count + i] / 1e4;
  }

  private people(i: number): number {
    return this.numbers[2 * this.count + i];
  }

  private key(k: number): string {
    return this.table.keys.slice(this.keyAt[k], this.keyAt[k + 1] - 1);
  }

  private keyLength(k: number): number {
    return this.keyAt[k + 1] - 1 - this.keyAt[k];
  }

  private shown(k: number): string {
    return this.table.shown.slice(this.shownAt[k], this.shownAt[k + 1] - 1);
  }

  private hasShown(k: number): boolean {
    return this.shownAt[k + 1] - 1 > this.shownAt[k];
  }

  private place(i: number, name?: string): Place {
    return {
      name: name || this.table.names.slice(this.nameAt[i], this.nameAt[i + 1] - 1),
      country: this.table.countries.slice(2 * i, 2 * i + 2),
      lat: this.lat(i),
      lon: this.lon(i),
      people: this.people(i),
    };
  }

  // Places whose name, or another name of theirs, begins with the query, best first.
  search(query: string, options: { near?: Near | null; limit?: number } = {}): Place[] {
    const q = fold(query);
    const limit = options.limit ?? 6;
    if (!q || limit <= 0) return [];
    const near = options.near ?? null;
    const keyCount = this.keyAt.length - 1;
    let lo = 0,
      hi = keyCount;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (this.key(mid) < q) lo = mid + 1;
      else hi = mid;
    }
    // The best `limit` so far, best first. A place met again under another of its names
    // keeps its better score; it is shown by its own name whenever that matched too, so "b"
    // shows Berlin as Berlin and another name only when it alone matched ("münchen" shows
    // München for the place called Munich).
    const best: { ref: number; score: number; key: number }[] = [];
    // A folded query holds no separator, so a match never runs on into the next key.
    for (let k = lo; k < keyCount && this.table.keys.startsWith(q, this.keyAt[k]); k++) {
      const ref = this.refs[k];
      const km = near ? distanceKm(near.lat, near.lon, this.lat(ref), this.lon(ref)) : null;
      let s = score(this.people(ref), this.keyLength(k) === q.length, km);
      let key = k;
      const seen = best.findIndex((b) => b.ref === ref);
      if (seen >= 0) {
        const was = best[seen];
        if (!this.hasShown(was.key) || (this.hasShown(k) && was.score >= s)) key = was.key;
        s = Math.max(s, was.score);
        best.splice(seen, 1);
      } else if (best.length === limit && best[limit - 1].score >= s) continue;
      let at = best.length;
      while (at > 0 && best[at - 1].score < s) at--;
      best.splice(at, 0, { ref, score: s, key });
      if (best.length > limit) best.pop();
    }
    return best.map((b) => this.place(b.ref, this.shown(b.key)));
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
          const c = cell(la, rowLon + dLon);
          for (let j = this.cellStart[c]; j < this.cellStart[c + 1]; j++) {
            const i = this.byCell[j];
            const km = distanceKm(lat, lon, this.lat(i), this.lon(i));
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
