// The distance and map choices as the privacy screen shows them.

export type UnitsPreset = "world" | "uk" | "american";

export const randomizer = { min: 0, max: 1500, step: 50, defaultPosition: 300 } as const;

const feetPerMetre = 3.280839895;

export type RandomizerLabel =
  | { key: "browse_location.default" }
  | { key: "browse_location.exact_location" }
  | { key: "browse_location.radius_metres" | "browse_location.radius_feet"; value: number };

// null is the service's own default radius, which it does not tell; 0 is no blurring at all.
export function randomizerLabel(radiusMetres: number | null | undefined, units: UnitsPreset): RandomizerLabel {
  if (radiusMetres === null || radiusMetres === undefined) return { key: "browse_location.default" };
  if (radiusMetres === 0) return { key: "browse_location.exact_location" };
  if (units === "world") return { key: "browse_location.radius_metres", value: radiusMetres };
  return { key: "browse_location.radius_feet", value: Math.round(radiusMetres * feetPerMetre) };
}

export function randomizerPosition(radiusMetres: number | null | undefined): number {
  return radiusMetres ?? randomizer.defaultPosition;
}

// What the region allows, whatever the person chooses.
export function regionNotice(distanceRegion: unknown): string | null {
  if (distanceRegion === "off") return "browse_location.for_your_safety_distances_and_map";
  if (distanceRegion === "limited") return "browse_location.for_your_safety_distances_are_only";
  return null;
}

// The own profile's record names the choice inside `visibility`; a record without it
// shows the distance, as the service does.
export function showsDistance(profile: { visibility?: unknown } | null | undefined): boolean {
  const visibility = profile?.visibility;
  if (typeof visibility !== "object" || visibility === null) return true;
  const show = (visibility as { showDistance?: unknown }).showDistance;
  return typeof show === "boolean" ? show : true;
}
