import ngeohash from "ngeohash";

// The standard base-32 geohash (bits alternate, longitude first), by ngeohash. A position
// on a cell's dividing line falls in the lower cell.

const valid = /^[0-9b-hjkmnp-z]*$/;

export class InvalidGeohashError extends Error {
  constructor() {
    super("Invalid geohash");
    this.name = "InvalidGeohashError";
  }
}

export interface GeohashCell {
  lat: [number, number];
  lon: [number, number];
}

export function encodeGeohash(lat: number, lon: number, length = 12): string {
  return ngeohash.encode(lat, lon, length);
}

// Only the published alphabet: the library would read other letters, capitals among them.
export function decodeGeohash(hash: string): GeohashCell {
  if (!valid.test(hash)) throw new InvalidGeohashError();
  const [south, west, north, east] = ngeohash.decode_bbox(hash);
  return { lat: [south, north], lon: [west, east] };
}

// The middle of the cell.
export function geohashCentre(hash: string): { lat: number; lon: number } {
  const cell = decodeGeohash(hash);
  return { lat: (cell.lat[0] + cell.lat[1]) / 2, lon: (cell.lon[0] + cell.lon[1]) / 2 };
}
