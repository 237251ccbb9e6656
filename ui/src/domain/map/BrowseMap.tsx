import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Layers, LocateFixed, ShieldCheck } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { IconButton } from "../../kit";
import { useDarkScheme } from "../../kit/scheme";
import { proxiedAddress, thumbnailAddress } from "../../media/addresses";
import { readCard } from "../browse/card";
import { encodeGeohash, geohashCentre } from "../location/geohash";
import type { ExploreLocation } from "../location/explore";
import { placeLabels } from "../location/geocoder";
import { flagOn, merged, useAssignments } from "../../net/assignments";
import { usePreferences } from "../../prefs/PreferencesProvider";
import { LayersSheet, useLayerSet } from "./LayersSheet";
import { recenterMove, type HandedCard, type HandedSpot, type MapMove } from "./recenter";
import { locationKeys, locationQueries, makeLocationApi } from "../location/api";
import type { BrowseRequest } from "../profiles/api";
import { useDomainApi } from "../useDomainApi";
import { LocationPreferencesSheet, MapOnboarding, useMapOnboarding } from "./MapPrivacy";
import { MapView, themePalette, type MapPin, type MapProfile, type OwnSpot } from "./MapView";
import { heatCentre, mergeHeatCells } from "./exploreLayer";
import { parseHex, type Rgb } from "./nowMap";
import type { LatLon } from "./setup";
import { profileKeys, profileQueries, makeProfilesApi } from "../profiles/api";
import { explorePlaceLabel, explorePlaceMark, explorePlacesAt, readExplorePlaces } from "../location/places";
import { useMapSpots } from "./SpotMarkers";

export interface BrowseMapProps {
  profileId: string;
  // The grid's request: its filters and where it browses (no sort, no cursor here).
  request: Omit<BrowseRequest, "cursor" | "sort">;
  // Bumped by the screen's reload button.
  reload: number;
  onOpen(id: string, ids: string[]): void;
  // While exploring, the explore location: its pin can be dragged to explore elsewhere.
  explore?: ExploreLocation | null;
  onExplore?(place: ExploreLocation): void;
  // A card handed over to be shown on the map (added when missing).
  focus?: HandedCard | null;
  // A cruising spot handed over to be shown on the map (added when missing).
  focusSpot?: HandedSpot | null;
}

function photoOf(hash: string | null): string | null {
  return hash ? (proxiedAddress(thumbnailAddress(hash, "75x75")) as string) : null;
}

// The browse screen's map: the profiles near the browse location that have a map
// position, and the user's own spot as others see it.
export function BrowseMap({ profileId, request, reload, onOpen, explore = null, onExplore, focus = null, focusSpot = null }: BrowseMapProps) {
  const { t } = useTranslation();
  const api = useDomainApi(makeLocationApi, makeProfilesApi);
  const client = useQueryClient();
  const [preferencesOpen, setPreferencesOpen] = useState(false);
  const [layersOpen, setLayersOpen] = useState(false);
  const prefs = usePreferences();
  const assignments = useAssignments();
  const spotsOffered = useMemo(() => flagOn(merged(assignments.sources).get("cruising-spots")?.value), [assignments.sources]);
  const [layers, setLayers] = useLayerSet("browse", profileId, prefs.showCruisingSpots);
  const [move, setMove] = useState<{ move: MapMove; key: number } | null>(null);
  const onboarding = useMapOnboarding(true);
  const dark = useDarkScheme();
  // Read once the theme has applied the scheme's tokens.
  const palette = useMemo(() => (dark ? themePalette() : null), [dark]);
  const where = request.exploreGeohash ?? request.geohash ?? null;

  const nearby = useQuery({
    queryKey: ["browse-map", profileId, request, reload],
    queryFn: () => api.getBrowseCards(request),
    enabled: where !== null,
    staleTime: 60_000,
  });
  // A fresh set of profiles brings the own position up to date with it.
  useEffect(() => {
    if (nearby.dataUpdatedAt > 0) void client.invalidateQueries({ queryKey: locationKeys.ownPosition(profileId) });
  }, [nearby.dataUpdatedAt, client, profileId]);
  const own = useQuery(locationQueries.ownPosition(api, profileId));

  const cards = useMemo(() => {
    const list = (nearby.data?.items ?? []).map((raw) => readCard(raw as Record<string, unknown>));
    if (focus && !list.some((c) => c.id === focus.id)) list.push(readCard({ ...focus.card, id: focus.id, mapPosition: { lat: focus.lat, lon: focus.lon } }));
    return list;
  }, [nearby.data, focus]);
  const profiles = useMemo<MapProfile[]>(
    () =>
      cards.flatMap((c) =>
        c.mapPosition ? [{ id: c.id, name: c.displayName ?? t("common.unknown_display_name"), photo: photoOf(c.primaryMediaHash), ...c.mapPosition }] : [],
      ),
    [cards, t],
  );
  const selfCard = nearby.data?.self ? readCard(nearby.data.self as Record<string, unknown>) : null;
  const position = own.data as { lat?: unknown; lon?: unknown; radiusMeters?: unknown; visible?: unknown } | undefined;
  const self = useMemo<OwnSpot | null>(() => {
    if (!position || position.visible === false || typeof position.lat !== "number" || typeof position.lon !== "number") return null;
    return {
      lat: position.lat,
      lon: position.lon,
      radiusMeters: typeof position.radiusMeters === "number" ? position.radiusMeters : 0,
      photo: photoOf(selfCard?.primaryMediaHash ?? null),
    };
  }, [position, selfCard?.primaryMediaHash]);
  const browse = useMemo(() => {
    if (!where) return null;
    try {
      return geohashCentre(where);
    } catch {
      return null;
    }
  }, [where]);

  const spots = useMapSpots("browse", browse, layers, focusSpot);
  // Where the map looks, for what it adds while exploring.
  const [view, setView] = useState<{ centre: LatLon; zoom: number } | null>(null);
  const onCentre = (centre: LatLon, zoom: number) => {
    spots.onCentre(centre);
    setView((was) => (was && was.zoom === zoom && was.centre.lat === centre.lat && was.centre.lon === centre.lon ? was : { centre, zoom }));
  };
  const exploring = explore !== null;
  const heatAt = exploring && view ? heatCentre(view.centre, view.zoom) : null;
  const heatAnswer = useQuery({ ...profileQueries.heatmap(api, heatAt?.lat ?? 0, heatAt?.lon ?? 0), enabled: heatAt !== null });
  const accent = useMemo<Rgb>(() => parseHex(getComputedStyle(document.documentElement).getPropertyValue("--accent")) ?? [124, 58, 237], []);
  // Every viewport's cells so far, as the query cache holds them.
  const heat = useMemo(() => {
    if (!exploring || heatAnswer.dataUpdatedAt === 0) return null;
    const answers = client.getQueriesData<{ cells: unknown[] }>({ queryKey: [profileKeys.heatmap(0, 0)[0]] }).flatMap(([, data]) => (data ? [data.cells] : []));
    return { points: mergeHeatCells(answers), colour: accent };
  }, [exploring, heatAnswer.dataUpdatedAt, client, accent]);
  const placesAnswer = useQuery({ ...profileQueries.explorePlaces(api), enabled: exploring });
  const places = useMemo(() => readExplorePlaces(placesAnswer.data ?? []), [placesAnswer.data]);
  const placePins = useMemo<MapPin[]>(() => {
    if (!exploring || !view) return [];
    return explorePlacesAt(places, view.zoom).map((p) => {
      const label = explorePlaceLabel(p, places);
      return {
        id: `place:${p.id}`,
        lat: p.lat,
        lon: p.lon,
        label,
        text: `${explorePlaceMark(p)} ${p.name}`,
        className: p.type === "neighbourhood" ? "mp-place mp-place-neighbourhood" : "mp-place",
        anchor: "top" as const,
        signature: `${p.lat},${p.lon},${label}`,
        onClick: () => onExplore?.({ geohash: encodeGeohash(p.lat, p.lon), label }),
      };
    });
  }, [exploring, view, places, onExplore]);
  const pins = useMemo(() => [...spots.pins, ...placePins], [spots.pins, placePins]);
  // The first position that counts is known only once the first answers are in.
  const settled = !nearby.isPending || where === null;
  const ids = profiles.map((p) => p.id);
  const shownProfiles = useMemo(() => (layers.profiles ? profiles : []), [layers.profiles, profiles]);
  const explorePin = useMemo(() => {
    if (!explore) return null;
    try {
      return geohashCentre(explore.geohash);
    } catch {
      return null;
    }
  }, [explore]);
  // A dropped pin explores its coordinates at once, and the looked-up name when still the latest.
  const dropExplorePin = (at: { lat: number; lon: number }) => {
    const geohash = encodeGeohash(at.lat, at.lon);
    onExplore?.({ geohash, label: t("browse_location.lat_lat_lon_lon", { lat: at.lat.toFixed(4), lon: at.lon.toFixed(4) }) });
    void placeLabels()
      .label(geohash, at.lat, at.lon)
      .then((found) => {
        if (found.label && latestExplore.current === geohash) onExplore?.({ geohash, label: found.label });
      });
  };
  const latestExplore = useRef<string | null>(null);
  useEffect(() => {
    latestExplore.current = explore?.geohash ?? null;
  }, [explore?.geohash]);
  const handedAt = focus ?? focusSpot;
  const focusAt = useMemo(() => (handedAt ? { lat: handedAt.lat, lon: handedAt.lon } : null), [handedAt]);
  return (
    <div className="mp-browse" data-testid="browse-map">
      {settled ? (
        <MapView
          profiles={shownProfiles}
          self={self}
          browse={browse}
          dark={dark}
          palette={palette}
          onOpen={(id) => onOpen(id, ids)}
          explore={explorePin}
          onExploreDrop={dropExplorePin}
          move={move}
          focus={focusAt}
          pins={pins}
          heat={heat}
          onCentre={onCentre}
        />
      ) : (
        <div className="mp-frame" aria-busy="true" />
      )}
      <div className="mp-tools">
        <IconButton label={t("browse_location.location_preferences")} icon={<ShieldCheck />} onClick={() => setPreferencesOpen(true)} />
        <IconButton label={t("browse_location.layers")} icon={<Layers />} onClick={() => setLayersOpen(true)} />
        <IconButton
          label={t("browse_location.recenter")}
          icon={<LocateFixed />}
          onClick={() => {
            const next = recenterMove(self, []);
            if (next) setMove((m) => ({ move: next, key: (m?.key ?? 0) + 1 }));
          }}
        />
      </div>
      <LocationPreferencesSheet profileId={profileId} open={preferencesOpen} onOpenChange={setPreferencesOpen} />
      <LayersSheet open={layersOpen} onOpenChange={setLayersOpen} layers={layers} onChange={setLayers} spotsOffered={spotsOffered} />
      <MapOnboarding profileId={profileId} open={onboarding.open} onDone={onboarding.close} />
      {spots.sheet}
    </div>
  );
}
