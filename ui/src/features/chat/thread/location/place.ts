import { geohashCentre } from "../../../../domain/location/geohash";

// What a location message shares and where it opens.

export interface SharedPlace {
  lat: number;
  lon: number;
  source: "gps" | "manual";
  // The saved place's name, when it has one.
  name?: string | null;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function isPosition(lat: unknown, lon: unknown): boolean {
  return finite(lat) && finite(lon) && Math.abs(lat) <= 90 && Math.abs(lon) <= 180;
}

// The browse location the user set, as a place to share; none without a valid one.
export function savedPlace(prefs: { geohash: string | null; locationName: string | null }): SharedPlace | null {
  if (!prefs.geohash) return null;
  try {
    const { lat, lon } = geohashCentre(prefs.geohash);
    return { lat, lon, source: "manual", name: prefs.locationName };
  } catch {
    return null;
  }
}

// The choices offered, the device's position first; an invalid reading is left out.
export function placeChoices(gps: { lat: number; lon: number } | null, saved: SharedPlace | null): SharedPlace[] {
  const out: SharedPlace[] = [];
  if (gps && isPosition(gps.lat, gps.lon)) out.push({ lat: gps.lat, lon: gps.lon, source: "gps" });
  if (saved && isPosition(saved.lat, saved.lon)) out.push(saved);
  return out;
}

export function coordinatesText(lat: number, lon: number): string {
  return `${lat.toFixed(5)}, ${lon.toFixed(5)}`;
}

// A map of the place on the web, opened in the system browser.
export function mapsAddress(lat: number, lon: number): string | null {
  if (!isPosition(lat, lon)) return null;
  const la = lat.toFixed(6);
  const lo = lon.toFixed(6);
  return `https://www.openstreetmap.org/?mlat=${la}&mlon=${lo}#map=16/${la}/${lo}`;
}
