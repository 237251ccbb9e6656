// The explore tab's places as the service names them, and how each reads on the sheet.

export interface ExplorePlace {
  id: string;
  name: string;
  type: "city" | "neighbourhood";
  parentId: string | null;
  lat: number;
  lon: number;
  decoration: string | null;
}

export function readExplorePlaces(items: readonly Record<string, unknown>[]): ExplorePlace[] {
  return items.flatMap((r) => {
    const lat = Number(r.lat),
      lon = Number(r.lon);
    if (typeof r.id !== "string" || typeof r.name !== "string" || !Number.isFinite(lat) || !Number.isFinite(lon)) return [];
    return [
      {
        id: r.id,
        name: r.name,
        type: r.type === "neighbourhood" ? ("neighbourhood" as const) : ("city" as const),
        parentId: typeof r.parentId === "string" ? r.parentId : null,
        lat,
        lon,
        decoration: typeof r.decoration === "string" && r.decoration ? r.decoration : null,
      },
    ];
  });
}

// A neighbourhood is named with its city: "Schöneberg, Berlin".
export function explorePlaceLabel(place: ExplorePlace, all: readonly ExplorePlace[]): string {
  if (place.type !== "neighbourhood") return place.name;
  const parent = all.find((p) => p.id === place.parentId);
  return parent ? `${place.name}, ${parent.name}` : place.name;
}

export function explorePlaceMark(place: ExplorePlace): string {
  return place.type === "neighbourhood" ? "🏳️‍🌈" : (place.decoration ?? "📍");
}

// Neighbourhoods from zoom 10 on; a city that has neighbourhoods only below it.
export function explorePlacesAt(all: readonly ExplorePlace[], zoom: number): ExplorePlace[] {
  const parents = new Set(all.filter((p) => p.type === "neighbourhood" && p.parentId).map((p) => p.parentId));
  return all.filter((p) => (p.type === "neighbourhood" ? zoom >= 10 : !(parents.has(p.id) && zoom >= 10)));
}

export const VISITING_MODES = ["AUTO", "OFF", "ON"] as const;
export type VisitingMode = (typeof VISITING_MODES)[number];
