// Device fixes and place labels: which fixes are usable, and how a geocoder's answer
// becomes the label a person reads.

export const MAX_USABLE_ACCURACY_M = 10_000;
export const PRECISE_ACCURACY_M = 1000;
// A fix from the IP-location fallback is only this good.
export const IP_FIX_ACCURACY_M = 50_000;

export interface DeviceFix {
  lat: number;
  lon: number;
  isPrecise: boolean;
  accuracyMeters: number;
}

export function makeFix(lat: number, lon: number, accuracyMeters: number): DeviceFix {
  return { lat, lon, accuracyMeters: Math.round(accuracyMeters), isPrecise: accuracyMeters <= PRECISE_ACCURACY_M };
}

// null when the fix is usable; otherwise how far off it is, in whole km (at least 1).
export function tooRoughKm(fix: Pick<DeviceFix, "accuracyMeters">): number | null {
  if (fix.accuracyMeters <= MAX_USABLE_ACCURACY_M) return null;
  return Math.max(1, Math.round(fix.accuracyMeters / 1000));
}

export interface Precision {
  precision: "precise" | "approximate" | null;
  accuracyMeters: number | null;
  estimated: boolean;
}

// The platform's own precision when it gives one; otherwise a fix worse than 1 km counts
// as approximate, and as estimated.
export function precisionOf(accuracyMeters: number, reported: "precise" | "approximate" | null): Precision {
  const rounded = Math.round(accuracyMeters);
  if (reported) return { precision: reported, accuracyMeters: rounded, estimated: false };
  const rough = accuracyMeters > PRECISE_ACCURACY_M;
  return { precision: rough ? "approximate" : "precise", accuracyMeters: rounded, estimated: rough };
}

export type FixErrorKind = "permission_denied" | "timeout" | "network" | "unavailable";

export function fixErrorKind(error: unknown): FixErrorKind {
  const code = (error as { code?: unknown } | null)?.code;
  if (code === 1) return "permission_denied";
  if (code === 3) return "timeout";
  if ((error as { kind?: unknown } | null)?.kind === "network") return "network";
  return "unavailable";
}

export interface PlaceLabel {
  label: string | null;
  city: string | null;
  cityDistrictLabel: string | null;
}

type Address = Record<string, unknown>;
const first = (a: Address, keys: string[]) => {
  for (const k of keys) if (typeof a[k] === "string" && a[k]) return a[k] as string;
  return "";
};
const joinOnce = (parts: string[]) => [...new Set(parts.filter(Boolean))].join(", ");

// The label of a geocoder answer (street, city, district), with the city and district alone.
export function placeLabel(answer: { address?: unknown; display_name?: unknown }): PlaceLabel {
  const display = typeof answer.display_name === "string" ? answer.display_name : null;
  if (typeof answer.address !== "object" || answer.address === null) return { label: display, city: null, cityDistrictLabel: display };
  const a = answer.address as Address;
  const road = first(a, ["road"]);
  const street = road && typeof a.house_number === "string" && a.house_number ? `${road} ${a.house_number}` : road;
  const city = first(a, ["city", "town", "village", "municipality"]);
  const district = first(a, ["neighbourhood", "suburb", "borough", "city_district"]);
  const country = first(a, ["country"]);
  const label = joinOnce([street, city, district]) || country || display;
  const cityDistrictLabel = joinOnce([city, district]) || country || display;
  return { label, city: city || null, cityDistrictLabel };
}

export function coordinatesLabel(lat: number, lon: number, format: (lat: string, lon: string) => string): string {
  return format(lat.toFixed(4), lon.toFixed(4));
}

// The place search waits for a pause and needs two characters.
export const SEARCH_PAUSE_MS = 500;
export function searchable(query: string): string | null {
  const trimmed = query.trim();
  return trimmed.length >= 2 ? trimmed : null;
}
