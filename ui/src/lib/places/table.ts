import { fold } from "./fold";

// How the build turns places into the gazetteer's columns (see gazetteer.ts for their
// reading). Kept beside the reader so both change together; the build feeds it GeoNames.
//
// The page loads the table on the first place search, so its shape is chosen for a cheap
// load: a few long strings that the page reads in place (no split into a string per entry,
// no number parsed one by one), and the numbers as one binary block.

// The separator of the text columns; no place name holds it (makeTable checks), and a JSON
// string carries it unescaped.
export const SEPARATOR = "|";

// The columns, one entry a place, biggest first: `names` SEPARATOR-joined, `countries` (ISO
// 3166-1 alpha-2) two letters each, unseparated. The search keys come sorted, so the page
// binary-searches them as they are: `keys` the folded names SEPARATOR-joined, and `shown`
// the spelling shown for a key when it is not the place's own name (an exonym, or the
// spelling with its accents: "München" for the place GeoNames calls "Munich"), "" else.
// `numbers` is base64 of little-endian 32-bit integers: the places' latitudes, then their
// longitudes (both in whole 1e-4 degrees), then their sizes; `refs` base64 of the place of
// each key, in 16 bits while the places fit (refWidth), in 32 else.
export interface GazetteerTable {
  names: string;
  countries: string;
  keys: string;
  shown: string;
  numbers: string;
  refs: string;
}

export const refWidth = (places: number) => (places <= 0x10000 ? 2 : 4);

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

function joined(texts: string[]): string {
  const bad = texts.find((t) => t.includes(SEPARATOR) || t.includes("\n"));
  if (bad !== undefined) throw new Error(`a place name holds the gazetteer's separator: ${bad}`);
  return texts.join(SEPARATOR);
}

function base64(words: Int32Array | Uint16Array): string {
  const bytes = new Uint8Array(words.buffer, words.byteOffset, words.byteLength);
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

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
  const n = places.length;
  const numbers = new Int32Array(3 * n);
  places.forEach((p, i) => {
    numbers[i] = Math.round(p.lat * 1e4);
    numbers[n + i] = Math.round(p.lon * 1e4);
    numbers[2 * n + i] = Math.min(2 ** 31 - 1, Math.max(0, Math.round(p.people)));
  });
  const refs = refWidth(n) === 2 ? new Uint16Array(keys.length) : new Int32Array(keys.length);
  keys.forEach((k, i) => (refs[i] = k.ref));
  for (const p of places) if (!/^[A-Z]{2}$/.test(p.country)) throw new Error(`a place's country is no two-letter code: ${p.country}`);
  return {
    names: joined(places.map((p) => p.name)),
    countries: places.map((p) => p.country).join(""),
    keys: joined(keys.map((k) => k.key)),
    shown: joined(keys.map((k) => k.shown)),
    numbers: base64(numbers),
    refs: base64(refs),
  };
}
