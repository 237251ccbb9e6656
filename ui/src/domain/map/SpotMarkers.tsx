import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useCallback, useMemo, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { flagOn, merged, useAssignments } from "../../net/assignments";
import { usePreferences } from "../../prefs/PreferencesProvider";
import { readJson } from "../../storage/local";
import { useAuth } from "../auth/AuthProvider";
import { encodeGeohash, geohashCentre } from "../location/geohash";
import { useLocationPreferences } from "../location/preferences";
import { useDomainApi } from "../useDomainApi";
import { settingsQueries, makeSettingsApi } from "../settings/api";
import { spotListQuery, spotSchema, type Spot, makeSpotsApi } from "../spots/api";
import { SpotSheet } from "../spots/SpotSheet";
import { layerSet, layerSetKey, type LayerSet } from "./cluster";
import type { MapPin } from "./MapView";
import type { HandedSpot } from "./recenter";
import type { LatLon } from "./setup";
import { spotsOnMap } from "./spotLayers";
import "./markers.css";

// The cell of spots a map asks for: the first four characters of its centre's geohash.
const CELL = 4;

export interface MapSpots {
  pins: MapPin[];
  onCentre(centre: LatLon): void;
  // The open spot's sheet, to be mounted beside the map.
  sheet: ReactNode;
}

// The spot another screen handed over, when it reads as a spot of a map's list.
function handedSpotRecord(handed: HandedSpot): Spot | null {
  const read = spotSchema.safeParse({ ...handed.spot, id: handed.id, lat: handed.lat, lon: handed.lon });
  return read.success ? read.data : null;
}

// The cruising spots around a map's centre as markers on the scope's spot layers; a click
// opens the spot's sheet. `layers` overrides the stored layer set; a `handed` spot is added
// when the list around the centre does not hold it.
export function useMapSpots(scope: "browse" | "rightNow", start: LatLon | null, layers?: LayerSet, handed: HandedSpot | null = null): MapSpots {
  const { t } = useTranslation();
  const api = useDomainApi(makeSettingsApi, makeSpotsApi);
  const client = useQueryClient();
  const { userId } = useAuth();
  const me = userId ?? "";
  const prefs = usePreferences();
  const assignments = useAssignments();
  const flags = useMemo(() => merged(assignments.sources), [assignments.sources]);
  const offered = flagOn(flags.get("cruising-spots")?.value);
  const shownLayers = layers ?? layerSet(scope, prefs.showCruisingSpots, readJson<unknown>(layerSetKey(scope, userId), null));
  const location = useLocationPreferences(userId);
  const settings = useQuery({ ...settingsQueries.mine(api), enabled: userId !== null && offered });

  const [centre, setCentre] = useState<LatLon | null>(start);
  const cell = centre ? encodeGeohash(centre.lat, centre.lon, CELL) : "";
  const anyLayer = shownLayers.spots || shownLayers.inactiveSpots || shownLayers.pendingSpots;
  const list = useQuery({ ...spotListQuery(api, me, cell), enabled: offered && anyLayer && cell !== "" && userId !== null });
  const [open, setOpen] = useState<string | null>(null);

  const onCentre = useCallback((c: LatLon) => setCentre((was) => (was && encodeGeohash(was.lat, was.lon, CELL) === encodeGeohash(c.lat, c.lon, CELL) ? was : c)), []);
  const listed = list.data?.items;
  const items = useMemo(() => {
    const extra = handed && !listed?.some((s) => s.id === handed.id) ? handedSpotRecord(handed) : null;
    return extra ? [...(listed ?? []), extra] : listed;
  }, [listed, handed]);
  const ownCheckIn = list.data?.checkIn?.spotId ?? null;
  const { spots: active, inactiveSpots: inactive, pendingSpots: pending } = shownLayers;
  const pins = useMemo<MapPin[]>(() => {
    if (!offered || !items) return [];
    return spotsOnMap(items, scope, { spots: active, inactiveSpots: inactive, pendingSpots: pending }, ownCheckIn).map(({ spot, layer }) => ({
      id: spot.id,
      lat: spot.lat,
      lon: spot.lon,
      label: t("cruising.spot_on_the_map", { name: spot.name, status: t(`cruising.status.${spot.status}`) }),
      className: `mp-spot mp-spot-${layer}`,
      signature: `${spot.lat},${spot.lon},${spot.name},${spot.status},${layer}`,
      onClick: () => setOpen(spot.id),
    }));
  }, [offered, items, scope, active, inactive, pending, ownCheckIn, t]);

  const geohash = location.geohash;
  const here = useMemo(() => {
    try {
      return geohash ? geohashCentre(geohash) : null;
    } catch {
      return null;
    }
  }, [geohash]);
  const sheet = offered ? (
    <SpotSheet
      spotId={open}
      profileId={me}
      geohash={geohash}
      here={here}
      incognito={settings.data?.privacy?.incognito === true}
      onClose={() => setOpen(null)}
      onChanged={() => void client.invalidateQueries({ queryKey: ["cruising-spots", me] })}
    />
  ) : null;
  return { pins, onCentre, sheet };
}
