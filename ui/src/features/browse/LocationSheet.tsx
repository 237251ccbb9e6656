import { Bookmark, BookmarkX, Home, LocateFixed, Map as MapIcon, MapPin, X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { useQuery } from "@tanstack/react-query";
import { Banner, Button, Row, Select, Sheet, Stack, Tab, TabList, Tabs, TextField, showToast, usePointerWording } from "../../kit";
import { encodeGeohash, geohashCentre } from "../../domain/location/geohash";
import { readDeviceFix } from "../../domain/location/device";
import { fixErrorKind, tooRoughKm } from "../../domain/location/rules";
import { placeLabels, makeGeocoder } from "../../domain/location/geocoder";
import { usePlaceSearch } from "../../domain/location/usePlaceSearch";
import type { ExploreLocation } from "../../domain/location/explore";
import { explorePlaceLabel, explorePlaceMark, readExplorePlaces, VISITING_MODES, type VisitingMode } from "../../domain/location/places";
import { savedAt, useSavedPlaces } from "../../domain/location/savedPlaces";
import { profileQueries, makeProfilesApi } from "../../domain/profiles/api";
import { useDomainApi } from "../../domain/useDomainApi";
import { MapPicker, type PickedPlace } from "../../domain/map/MapPicker";
import { useChangeMySettings, useMySettings } from "../../domain/settings/useMySettings";

type TabName = "set" | "explore";

// The place the sheet points at before it is confirmed; its label may still be looked up.
interface Pin {
  geohash: string;
  lat: number;
  lon: number;
  label: string | null;
  city: string | null;
}

export interface LocationSheetProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  userId: string | null;
  // The browse location and the explore location, where the pin starts.
  browseGeohash: string | null;
  browseLabel: string | null;
  exploring: ExploreLocation | null;
  allowExplore: boolean;
  onSet(place: { geohash: string; label: string | null; automatic: boolean }): void;
  // A place to explore, or null to stop exploring.
  onExplore(place: ExploreLocation | null): void;
}

const geocoder = makeGeocoder();

const visitingLabels: Record<VisitingMode, string> = {
  AUTO: "browse_location.visiting_auto",
  OFF: "browse_location.visiting_off",
  ON: "browse_location.visiting_on",
};

const fixErrorKeys = {
  permission_denied: "browse_location.error_permission_denied",
  timeout: "browse_location.error_timeout",
  network: "browse_location.error_network",
  unavailable: "browse_location.error_unavailable",
} as const;

function pinAt(geohash: string, label: string | null, city: string | null = null): Pin | null {
  try {
    const c = geohashCentre(geohash);
    return { geohash, lat: c.lat, lon: c.lon, label, city };
  } catch {
    return null;
  }
}

// Where the grid browses: the device's position, a place found by name, home or a saved
// place; on the explore tab, a place to look around without moving there.
export function LocationSheet({ open, onOpenChange, userId, browseGeohash, browseLabel, exploring, allowExplore, onSet, onExplore }: LocationSheetProps) {
  const { t } = useTranslation();
  const pointer = usePointerWording();
  const api = useDomainApi(makeProfilesApi);
  const [tab, setTab] = useState<TabName>(exploring && allowExplore ? "explore" : "set");
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [naming, setNaming] = useState<string | null>(null);
  const [onMap, setOnMap] = useState(false);
  // The pin starts where the grid looks: the explore location, else the browse location.
  const [startPin] = useState<Pin | null>(() =>
    exploring && allowExplore ? pinAt(exploring.geohash, exploring.label) : browseGeohash ? pinAt(browseGeohash, browseLabel) : null,
  );
  const [pin, setPin] = useState<Pin | null>(startPin);
  useEffect(() => {
    if (!startPin || startPin.label !== null) return;
    void placeLabels()
      .label(startPin.geohash, startPin.lat, startPin.lon)
      .then((found) =>
        setPin((p) =>
          p && p.geohash === startPin.geohash && p.label === null
            ? { ...p, label: found.label ?? t("browse_location.lat_lat_lon_lon", { lat: p.lat.toFixed(4), lon: p.lon.toFixed(4) }), city: found.city }
            : p,
        ),
      );
  }, [startPin, t]);
  const saved = useSavedPlaces(userId);
  const settings = useMySettings();
  const home = settings.data?.visiting?.home ?? null;
  const visitingMode = (VISITING_MODES as readonly string[]).includes(settings.data?.visiting?.mode ?? "") ? (settings.data!.visiting!.mode as VisitingMode) : "AUTO";
  const changeSettings = useChangeMySettings();
  const places = useQuery({ ...profileQueries.explorePlaces(api), enabled: open && tab === "explore" });
  const explorePlaces = useMemo(() => readExplorePlaces(places.data ?? []), [places.data]);
  const pinSaved = pin ? savedAt(saved.places, pin.geohash) : null;

  const { query, hits, setHits, type } = usePlaceSearch(geocoder, setProblem);

  const coordinates = (lat: number, lon: number) => t("browse_location.lat_lat_lon_lon", { lat: lat.toFixed(4), lon: lon.toFixed(4) });

  // A pin without a name is named by the geocoder; only the latest pin takes the answer.
  const placePin = (next: Pin) => {
    setPin(next);
    setNaming(null);
    if (next.label !== null) return;
    void placeLabels()
      .label(next.geohash, next.lat, next.lon)
      .then((found) => setPin((p) => (p && p.geohash === next.geohash && p.label === null ? { ...p, label: found.label ?? coordinates(p.lat, p.lon), city: found.city } : p)));
  };

  const pickCurrent = async () => {
    setBusy(true);
    setProblem(null);
    try {
      const fix = await readDeviceFix();
      const km = tooRoughKm(fix);
      if (km !== null) {
        setProblem(t("browse_location.your_device_can_only_roughly_estimate", { km, context: pointer }));
        return;
      }
      onSet({ geohash: encodeGeohash(fix.lat, fix.lon), label: coordinates(fix.lat, fix.lon), automatic: true });
    } catch (error) {
      setProblem(t(fixErrorKeys[fixErrorKind(error)]));
    } finally {
      setBusy(false);
    }
  };

  const confirm = async () => {
    if (!pin) return;
    let label = pin.label;
    if (label === null) label = (await placeLabels().label(pin.geohash, pin.lat, pin.lon)).label ?? coordinates(pin.lat, pin.lon);
    if (tab === "explore") onExplore({ geohash: pin.geohash, label });
    else onSet({ geohash: pin.geohash, label, automatic: false });
  };

  // A place found by name or on the map is the person's choice already: taken at once.
  const take = (place: { geohash: string; label: string }) => {
    if (tab === "explore") onExplore(place);
    else onSet({ ...place, automatic: false });
  };
  const pickedOnMap = (place: PickedPlace) => {
    setOnMap(false);
    take({ geohash: encodeGeohash(place.lat, place.lon), label: place.label });
  };

  const switchTab = (next: TabName) => {
    setTab(next);
    setPin(null);
    setHits([]);
    if (next === "set" && exploring) onExplore(null);
  };

  const setHome = () => {
    if (!pin) return;
    changeSettings.mutate(
      { visiting: { home: { lat: pin.lat, lon: pin.lon } } },
      { onSuccess: () => showToast(t("browse_location.home_location_updated"), "success"), onError: () => showToast(t("browse_location.failed_to_update_home_location"), "error") },
    );
  };

  const body = (
    <Stack gap={2}>
      {tab === "set" && (
        <Button variant="primary" loading={busy} onClick={() => void pickCurrent()}>
          <LocateFixed aria-hidden="true" /> {t("browse_location.use_current_location")}
        </Button>
      )}
      {tab === "explore" && exploring && (
        <Button onClick={() => onExplore(null)}>
          <X aria-hidden="true" /> {t("browse_location.stop_exploring")}
        </Button>
      )}
      <Button onClick={() => setOnMap(true)}>
        <MapIcon aria-hidden="true" /> {t("browse_location.pick_on_map")}
      </Button>
      <TextField
        label={t("browse_location.search_place")}
        type="search"
        value={query}
        onChange={(e) => type(e.target.value)}
      />
      {problem && <Banner tone="warning">{problem}</Banner>}
      {hits.length > 0 && (
        <ul className="bw-hits" aria-label={t("browse_location.search_results")}>
          {hits.map((h) => (
            <li key={`${h.lat},${h.lon}`}>
              <Button
                variant="ghost"
                fullWidth
                onClick={() => {
                  const geohash = encodeGeohash(h.lat, h.lon);
                  const label = h.label ?? coordinates(h.lat, h.lon);
                  // Exploring looks at the place first; setting takes it with this one click.
                  if (tab === "explore") placePin({ geohash, lat: h.lat, lon: h.lon, label, city: h.city });
                  else take({ geohash, label });
                }}
              >
                {h.label ?? coordinates(h.lat, h.lon)}
              </Button>
            </li>
          ))}
        </ul>
      )}
      {pin && (
        <div className="bw-pin" role="group" aria-label={t("browse_location.chosen_place")}>
          <p className="bw-pin-label">
            <MapPin aria-hidden="true" /> <span>{pin.label ?? t("browse_location.resolving_location_2")}</span>
          </p>
          {naming !== null ? (
            <Row gap={1}>
              <TextField label={t("browse_location.place_name")} value={naming} onChange={(e) => setNaming(e.target.value)} />
              <Button
                disabled={!naming.trim()}
                onClick={() => {
                  void saved.save({ name: naming, geohash: pin.geohash, lat: pin.lat, lon: pin.lon }).catch((error: unknown) => console.warn("[places] not saved", error));
                  setNaming(null);
                }}
              >
                {t("browse_location.save_place")}
              </Button>
            </Row>
          ) : (
            <Row gap={1} wrap>
              <Button variant="primary" onClick={() => void confirm()}>
                {tab === "explore" ? t("browse_location.explore_here") : t("browse_location.confirm")}
              </Button>
              {pinSaved ? (
                <Button variant="ghost" onClick={() => void saved.remove(pinSaved.id).catch((error: unknown) => console.warn("[places] not removed", error))}>
                  <BookmarkX aria-hidden="true" /> {t("browse_location.remove_saved_place")}
                </Button>
              ) : (
                <Button variant="ghost" onClick={() => setNaming(pin.city ?? "")}>
                  <Bookmark aria-hidden="true" /> {t("browse_location.save_place")}
                </Button>
              )}
              <Button variant="ghost" onClick={setHome}>
                <Home aria-hidden="true" /> {t("browse_location.set_as_home")}
              </Button>
            </Row>
          )}
        </div>
      )}
      {(home || saved.places.length > 0) && (
        <ul className="bw-places" aria-label={t("browse_location.saved_places")}>
          {home && (
            <li>
              <Button variant="ghost" fullWidth onClick={() => placePin({ geohash: encodeGeohash(home.lat, home.lon), lat: home.lat, lon: home.lon, label: null, city: null })}>
                <Home aria-hidden="true" /> {t("browse_location.home_location")}
              </Button>
            </li>
          )}
          {saved.places.map((p) => (
            <li key={p.id}>
              <Button variant="ghost" fullWidth onClick={() => placePin({ geohash: p.geohash, lat: p.lat, lon: p.lon, label: p.name, city: null })}>
                <Bookmark aria-hidden="true" /> {p.name}
              </Button>
            </li>
          ))}
        </ul>
      )}
      {tab === "explore" && explorePlaces.length > 0 && (
        <ul className="bw-places" aria-label={t("browse_location.explore_places")}>
          {explorePlaces.map((p) => (
            <li key={p.id}>
              <Button
                variant="ghost"
                fullWidth
                className={p.type === "neighbourhood" ? "bw-place-highlight" : undefined}
                onClick={() => placePin({ geohash: encodeGeohash(p.lat, p.lon), lat: p.lat, lon: p.lon, label: explorePlaceLabel(p, explorePlaces), city: p.name })}
              >
                <span aria-hidden="true">{explorePlaceMark(p)}</span> {explorePlaceLabel(p, explorePlaces)}
              </Button>
            </li>
          ))}
        </ul>
      )}
      <Select
        label={t("browse_location.visiting_mode")}
        value={visitingMode}
        onValueChange={(v) => changeSettings.mutate({ visiting: { mode: v } }, { onError: () => showToast(t("api.errors.save_visiting_mode"), "error") })}
        options={VISITING_MODES.map((m) => ({ value: m, label: t(visitingLabels[m]) }))}
      />
    </Stack>
  );

  const mapStart = pin ?? (browseGeohash ? pinAt(browseGeohash, null) : null);
  const picker = (
    <MapPicker
      open={onMap}
      onOpenChange={setOnMap}
      title={t("browse_location.pick_on_map")}
      confirmLabel={tab === "explore" ? t("browse_location.explore_here") : t("browse_location.confirm")}
      start={mapStart ? { lat: mapStart.lat, lon: mapStart.lon } : null}
      onPick={pickedOnMap}
    />
  );

  return (
    <Sheet open={open} onOpenChange={onOpenChange} title={t("browse_location.title")}>
      {picker}
      {allowExplore ? (
        <Tabs value={tab} onValueChange={(v) => switchTab(v as TabName)}>
          <TabList aria-label={t("browse_location.title")}>
            <Tab value="set" filter>
              {t("browse_location.tab_set")}
            </Tab>
            <Tab value="explore" filter>
              {t("browse_location.tab_explore")}
            </Tab>
          </TabList>
          {body}
        </Tabs>
      ) : (
        body
      )}
    </Sheet>
  );
}
