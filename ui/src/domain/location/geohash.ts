// The standard base-32 geohash: bits alternate, longitude first.

const alphabet = "0123456789bcdefghjkmnpqrstuvwxyz";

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
  const latRange = [-90, 90];
  const lonRange = [-180, 180];
  let out = "";
  let even = true;
  let bits = 0;
  let value = 0;
  while (out.length < length) {
    const range = even ? lonRange : latRange;
    const v = even ? lon : lat;
    const mid = (range[0] + range[1]) / 2;
    value <<= 1;
    if (v >= mid) {
      value |= 1;
      range[0] = mid;
    } else range[1] = mid;
    even = !even;
    if (++bits === 5) {
      out += alphabet[value];
      bits = 0;
      value = 0;
    }
  }
  return out;
}

export function decodeGeohash(hash: string): GeohashCell {
  const lat: [number, number] = [-90, 90];
  const lon: [number, number] = [-180, 180];
  let even = true;
  for (const ch of hash) {
    const value = alphabet.indexOf(ch);
    if (value < 0) throw new InvalidGeohashError();
    for (let bit = 4; bit >= 0; bit--) {
      const range = even ? lon : lat;
      const mid = (range[0] + range[1]) / 2;
      if ((value >> bit) & 1) range[0] = mid;
      else range[1] = mid;
      even = !even;
    }
  }
  return { lat, lon };
}

// The middle of the cell.
export function geohashCentre(hash: string): { lat: number; lon: number } {
  const cell = decodeGeohash(hash);
  return { lat: (cell.lat[0] + cell.lat[1]) / 2, lon: (cell.lon[0] + cell.lon[1]) / 2 };
}
