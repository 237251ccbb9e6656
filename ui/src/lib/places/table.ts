import { fold } from "./fold";

// How the build turns places into the gazetteer's columns (see gazetteer.ts for their
// reading). Kept beside the reader so both change together; the build feeds it GeoNames.

// The columns, one entry a place, biggest first: `names` and `countries` (ISO 3166-1 alpha-2)
// "\n"-joined, positions in whole 1e-4 degrees in `coords` (lat, lon, …) and sizes in
// `people` (base 36), "," joined. The search keys come sorted, so the page binary-searches
// them as they are: `keys` the folded names "\n"-joined, `refs` the place of each (base 36,
// "," joined), and `shown` the spelling shown for a key when it is not the place's own name
// (an exonym, or the spelling with its accents: "München" for the place GeoNames calls
// "Munich"), "" else.
export interface GazetteerTable {
  names: string;
  countries: string;
  coords: string;
  people: string;
  keys: string;
  refs: string;
  shown: string;
}

export interface SourcePlace {
  name: string;
  country: string;
  lat: number;
  lon: number;
  people: number;
  // Other names: exonyms, spellings with and without accents, names in other scripts.
  alternates: string[];
}

const latin = /^[a-z0-9 .,()-]+$/;
const nonAscii = (s: string) => [...s].filter((c) => c.charCodeAt(0) > 127).length;

export function makeTable(source: SourcePlace[]): GazetteerTable {
  const places = [...source].sort((a, b) => b.people - a.people || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  const keys: { key: string; ref: number; shown: string }[] = [];
  places.forEach((p, ref) => {
    const own = fold(p.name);
    // Folded name → the spelling shown for it: the one with the most accents, as its own
    // people write it ("München" rather than "Munchen").
    const spellings = new Map<string, string>();
    if (own) spellings.set(own, p.name);
    for (const other of p.alternates) {
      // Codes (airport, postal) are no names to search by.
      if (other.length < 3 || /^[A-Z0-9]{2,5}$/.test(other)) continue;
      const key = fold(other);
      if (!key || !latin.test(key)) continue;
      const known = spellings.get(key);
      if (known === undefined || (known !== p.name && nonAscii(other) > nonAscii(known))) spellings.set(key, other);
    }
    for (const [key, spelling] of spellings) keys.push({ key, ref, shown: spelling === p.name ? "" : spelling });
  });
  keys.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : a.ref - b.ref));
  return {
    names: places.map((p) => p.name).join("\n"),
    countries: places.map((p) => p.country).join("\n"),
    coords: places.flatMap((p) => [Math.round(p.lat * 1e4), Math.round(p.lon * 1e4)]).join(","),
    people: places.map((p) => Math.max(0, Math.round(p.people)).toString(36)).join(","),
    keys: keys.map((k) => k.key).join("\n"),
    refs: keys.map((k) => k.ref.toString(36)).join(","),
    shown: keys.map((k) => k.shown).join("\n"),
  };
}
