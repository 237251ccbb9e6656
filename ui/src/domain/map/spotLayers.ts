import type { LayerSet } from "./cluster";

// Which map layer a cruising spot belongs to, and which spots a map shows.

export type SpotLayer = "pendingSpots" | "spots" | "inactiveSpots";

export interface LayeredSpot {
  id: string;
  status: "pending" | "approved" | "rejected";
  checkInCount?: number | null;
  arrivingCount?: number | null;
}

// Suggestions wait on the unconfirmed layer; a spot where someone is, is coming, or the
// user is checked in is active; every other spot is inactive.
export function spotLayer(spot: LayeredSpot, ownCheckInSpotId: string | null): SpotLayer {
  if (spot.status === "pending") return "pendingSpots";
  if ((spot.checkInCount ?? 0) > 0 || (spot.arrivingCount ?? 0) > 0 || spot.id === ownCheckInSpotId) return "spots";
  return "inactiveSpots";
}

// The spots a map draws with their layers: only layers that are switched on, and on the
// Now map only confirmed and waiting spots.
export function spotsOnMap<S extends LayeredSpot>(
  spots: readonly S[],
  scope: "browse" | "rightNow",
  layers: Pick<LayerSet, SpotLayer>,
  ownCheckInSpotId: string | null,
): { spot: S; layer: SpotLayer }[] {
  return spots.flatMap((spot) => {
    if (scope === "rightNow" && spot.status === "rejected") return [];
    const layer = spotLayer(spot, ownCheckInSpotId);
    return layers[layer] ? [{ spot, layer }] : [];
  });
}
