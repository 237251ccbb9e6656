import { LocateFixed, MapPin, MapPinOff } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { Map as MapLibre } from "maplibre-gl";
import { Banner, Button, Dialog, EmptyState, Skeleton, Stack, TextField, usePointerWording } from "../../kit";
import { readDeviceFix } from "../location/device";
import { makeGeocoder, type Geocoder } from "../location/geocoder";
import { usePlaceSearch } from "../location/usePlaceSearch";
import { fixErrorKind, tooRoughKm } from "../location/rules";
import { loadTileBase, throughShell } from "./basemap";
import { useDarkScheme } from "../../kit/scheme";
import { loadLibrary, resolveStyle, themePalette } from "./MapView";
import { mapPixelRatio, TILE_CACHE_SIZE, WORLD_VIEW, type LatLon } from "./setup";
import "./markers.css";

export const PICKER_ZOOM = 11;
// A place name that takes longer than this is left as coordinates.
const LOOKUP_LIMIT_MS = 5_000;

export interface PickedPlace extends LatLon {
  // The place's name, or its coordinates when it has none.
  label: string;
}

export interface MapPickerProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  title: string;
  confirmLabel: string;
  // Where the pin starts; the world view without one.
  start: LatLon | null;
  zoom?: number;
  onPick(place: PickedPlace): void;
  geocoder?: Geocoder;
}

const defaultGeocoder = makeGeocoder();

type Label = { at: LatLon; text: string | null; pending: Promise<string | null> | null };

// A map with a pin in its middle: the place under the pin is the one picked. The map is
// moved by dragging, by a click on the place wanted, by a place search or by the device's
// position; the pin's place is named once the map stops.
export function MapPicker({ open, onOpenChange, title, confirmLabel, start, zoom = PICKER_ZOOM, onPick, geocoder = defaultGeocoder }: MapPickerProps) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange} title={title} size="lg" className="mp-picker-dialog">
      {open && <PickerBody confirmLabel={confirmLabel} start={start} zoom={zoom} geocoder={geocoder} onPick={onPick} onCancel={() => onOpenChange(false)} />}
    </Dialog>
  );
}

function PickerBody({
  confirmLabel,
  start,
  zoom,
  geocoder,
  onPick,
  onCancel,
}: {
  confirmLabel: string;
  start: LatLon | null;
  zoom: number;
  geocoder: Geocoder;
  onPick(place: PickedPlace): void;
  onCancel(): void;
}) {
  const { t } = useTranslation();
  const pointer = usePointerWording();
  const box = useRef<HTMLDivElement>(null);
  const map = useRef<MapLibre | null>(null);
  const dark = useDarkScheme();
  const [state, setState] = useState<"loading" | "ready" | "failed">("loading");
  const [first] = useState(() => start ?? WORLD_VIEW.center);
  const [label, setLabel] = useState<Label>({ at: first, text: null, pending: null });
  const lookup = useRef<AbortController | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [locating, setLocating] = useState(false);
  const coordinates = (p: LatLon) => t("browse_location.lat_lat_lon_lon", { lat: p.lat.toFixed(4), lon: p.lon.toFixed(4) });

  // Names the place under the pin; a newer place cancels the older question.
  const name = useRef((at: LatLon, known: string | null = null) => {
    lookup.current?.abort();
    if (known !== null) {
      setLabel({ at, text: known, pending: null });
      return;
    }
    const controller = new AbortController();
    lookup.current = controller;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // A geocoder that never answers leaves the coordinates, whether or not it heeds the abort.
    const late = new Promise<null>((resolve) => {
      timer = setTimeout(() => {
        controller.abort();
        resolve(null);
      }, LOOKUP_LIMIT_MS);
    });
    const pending = Promise.race([
      geocoder.reverse(at.lat, at.lon, controller.signal).then(
        (place) => place.label,
        () => null,
      ),
      late,
    ]).finally(() => clearTimeout(timer));
    setLabel({ at, text: null, pending });
    void pending.then((text) => {
      if (lookup.current === controller) setLabel({ at, text, pending: null });
    });
  });
  // A search hit or a device position moves the map; its own name is kept when the map stops there.
  const arriving = useRef<{ at: LatLon; label: string | null } | null>(null);

  useEffect(() => {
    let live = true;
    const initial = first;
    const where = start ? { center: initial, zoom } : WORLD_VIEW;
    const fail = (why: unknown) => {
      if (!live || map.current?.loaded()) return;
      console.warn("[map] the picker's map did not load", why);
      setState("failed");
    };
    Promise.all([loadLibrary(), loadTileBase()])
      .then(async ([maplibre, tiles]) => [maplibre, await resolveStyle(tiles, dark, dark ? themePalette() : null)] as const)
      .then(([maplibre, style]) => {
        if (!live || !box.current) return;
        const m = new maplibre.Map({
          container: box.current,
          style,
          center: [where.center.lon, where.center.lat],
          zoom: where.zoom,
          pixelRatio: mapPixelRatio(window.devicePixelRatio),
          maxTileCacheSize: TILE_CACHE_SIZE,
          transformRequest: (url) => ({ url: throughShell(url) }),
          attributionControl: { compact: true },
        });
        map.current = m;
        m.on("error", (e) => fail(e.error));
        m.on("load", () => live && setState("ready"));
        m.on("click", (e) => m.easeTo({ center: e.lngLat, duration: 300 }));
        m.on("moveend", () => {
          const c = m.getCenter();
          const at = { lat: c.lat, lon: c.lng };
          const came = arriving.current;
          arriving.current = null;
          name.current(at, came && Math.abs(came.at.lat - at.lat) < 1e-6 && Math.abs(came.at.lon - at.lon) < 1e-6 ? came.label : null);
        });
      })
      .catch(fail);
    name.current(initial);
    return () => {
      live = false;
      lookup.current?.abort();
      map.current?.remove();
      map.current = null;
    };
    // The map is made once per opening; a change of scheme shows at the next.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const moveTo = (at: LatLon, known: string | null) => {
    const m = map.current;
    if (m && state === "ready") {
      arriving.current = { at, label: known };
      m.jumpTo({ center: [at.lon, at.lat], zoom: Math.max(m.getZoom(), 14) });
      // The map rounds nothing when it jumps, but a jump to where it stands fires no stop.
      if (Math.abs(m.getCenter().lat - at.lat) < 1e-9 && Math.abs(m.getCenter().lng - at.lon) < 1e-9) name.current(at, known);
    } else name.current(at, known);
  };

  const { query, hits, setHits, type } = usePlaceSearch(geocoder, setProblem);

  const pickCurrent = async () => {
    setLocating(true);
    setProblem(null);
    try {
      const fix = await readDeviceFix();
      const km = tooRoughKm(fix);
      if (km !== null) setProblem(t("browse_location.your_device_can_only_roughly_estimate", { km, context: pointer }));
      else moveTo({ lat: fix.lat, lon: fix.lon }, null);
    } catch (error) {
      setProblem(t(`browse_location.error_${fixErrorKind(error)}`));
    } finally {
      setLocating(false);
    }
  };

  const [confirming, setConfirming] = useState(false);
  const confirm = async () => {
    const { at, text, pending } = label;
    setConfirming(true);
    const named = pending ? await pending : text;
    setConfirming(false);
    onPick({ ...at, label: named ?? coordinates(at) });
  };

  return (
    <Stack gap={2}>
      <TextField
        label={t("browse_location.search_place")}
        type="search"
        value={query}
        onChange={(e) => type(e.target.value)}
      />
      {problem && <Banner tone="warning">{problem}</Banner>}
      {hits.length > 0 && (
        <ul className="mp-picker-hits" aria-label={t("browse_location.places_found")}>
          {hits.map((h, i) => (
            <li key={`${h.lat},${h.lon},${i}`}>
              <Button
                variant="ghost"
                fullWidth
                onClick={() => {
                  setHits([]);
                  moveTo({ lat: h.lat, lon: h.lon }, h.label);
                }}
              >
                {h.label ?? coordinates(h)}
              </Button>
            </li>
          ))}
        </ul>
      )}
      <div className="mp-picker-frame" data-map-state={state}>
        <div ref={box} className="mp-map" role="region" aria-label={t("browse_location.map_picker_label")} />
        {state === "ready" && (
          <span className="mp-picker-pin" aria-hidden="true">
            <MapPin />
          </span>
        )}
        {state === "loading" && <Skeleton shape="block" className="mp-loading" />}
        {state === "failed" && (
          <div className="mp-failed">
            <EmptyState icon={<MapPinOff />} title={t("browse_location.map_picker_failed_to_load_on")} />
          </div>
        )}
      </div>
      <p
        className="mp-picker-place"
        aria-live="polite"
        data-testid="picked-place"
        data-at={label.pending ? undefined : `${label.at.lat.toFixed(4)},${label.at.lon.toFixed(4)}`}
      >
        <MapPin aria-hidden="true" size={16} />
        <span>{label.pending ? t("browse_location.resolving_location_2") : (label.text ?? coordinates(label.at))}</span>
      </p>
      <div className="mp-picker-actions">
        <Button variant="ghost" loading={locating} onClick={() => void pickCurrent()}>
          <LocateFixed aria-hidden="true" /> {t("browse_location.use_current_location")}
        </Button>
        <span className="mp-picker-spacer" />
        <Button onClick={onCancel}>{t("common.cancel")}</Button>
        <Button variant="primary" loading={confirming} onClick={() => void confirm()}>
          {confirmLabel}
        </Button>
      </div>
    </Stack>
  );
}
