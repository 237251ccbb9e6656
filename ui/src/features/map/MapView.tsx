import { MapPinOff } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { GeoJSONSource, LngLatBoundsLike, Map as MapLibre, Marker, StyleSpecification } from "maplibre-gl";
import { EmptyState, Skeleton } from "../../kit";
import { BASEMAP_PROTOCOL, basemapLoader, EMBEDDED_BASEMAP, fetchThroughShell, loadTileBase, styleAddress, throughShell } from "./basemap";
import { firstLabelLayer, HEAT_SOURCE, nowHeatLayer, parseHex, paletteFrom, recolour, type Palette, type Rgb } from "./nowMap";
import { layoutMarkers, type MapMarker } from "./cluster";
import { stackOrder } from "./nowMarkers";
import { focusMove, type MapMove } from "./recenter";
import { KNOWN_PLACE_ZOOM, mapPixelRatio, metresPerPixel, realClock, RECLUSTER_MS, startView, throttled, TILE_CACHE_SIZE, ZOOMED_IN_FROM, type LatLon } from "./setup";
import "./map.css";

type MapLibrary = typeof import("maplibre-gl");

// The library, its worker and its styles load with the first map, not with the page.
let library: Promise<MapLibrary> | null = null;
export function loadLibrary(): Promise<MapLibrary> {
  library ??= Promise.all([
    import("maplibre-gl"),
    import("maplibre-gl/dist/maplibre-gl-worker.mjs?url"),
    import("maplibre-gl/dist/maplibre-gl.css"),
  ]).then(([lib, worker]) => {
    lib.setWorkerUrl(worker.default);
    lib.addProtocol(BASEMAP_PROTOCOL, basemapLoader());
    return lib;
  });
  library.catch(() => (library = null));
  return library;
}

export interface MapProfile {
  id: string;
  name: string;
  photo: string | null;
  lat: number;
  lon: number;
  // Taken first into clusters and drawn on top when higher; a profile's is 0.
  priority?: number;
  // Draws what else the marker shows (a Now post's ring), at every redraw.
  paint?(element: HTMLElement, created: boolean): void;
  // What else, changed, makes the marker drawn anew.
  signature?: string;
}

// A marker drawn as it is, outside the clusters (a cruising spot).
export interface MapPin {
  id: string;
  lat: number;
  lon: number;
  label: string;
  className: string;
  signature: string;
  // Written on the marker (a place's name); without it the marker is drawn by its class alone.
  text?: string;
  // "top" hangs the marker below its point, clear of a pin standing on the same point.
  anchor?: "center" | "top";
  onClick(): void;
}

export interface OwnSpot {
  lat: number;
  lon: number;
  radiusMeters: number;
  photo: string | null;
}

// The theme's dark colours as the page's tokens give them, tinted when asked.
export function themePalette(tint: string | null = null, amount = 0): Palette | null {
  const css = getComputedStyle(document.documentElement);
  const read = (name: string) => parseHex(css.getPropertyValue(name));
  const background = read("--bg"),
    surface = read("--surface"),
    text = read("--text");
  if (!background || !surface || !text) return null;
  return paletteFrom({ background, surface, text }, tint ? parseHex(tint) : null, amount);
}

// The style as the map takes it: the address, or the dark style recoloured.
export async function resolveStyle(tiles: string, dark: boolean, palette: Palette | null): Promise<string | StyleSpecification> {
  if (tiles === EMBEDDED_BASEMAP) {
    const own = await import("./embeddedBasemap");
    return own.embeddedStyle(await own.loadBasemapData(), dark, palette);
  }
  const address = styleAddress(tiles, dark);
  if (!dark || !palette) return throughShell(address);
  const style = JSON.parse(new TextDecoder().decode(await fetchThroughShell(address))) as StyleSpecification;
  return recolour(style, palette);
}

function heatData(points: LatLon[]): GeoJSON.FeatureCollection {
  return {
    type: "FeatureCollection",
    features: points.map((p) => ({ type: "Feature", properties: {}, geometry: { type: "Point", coordinates: [p.lon, p.lat] } })),
  };
}

export interface MapViewProps {
  profiles: MapProfile[];
  // The own position with its randomizer circle; null while hidden or unknown.
  self: OwnSpot | null;
  browse: LatLon | null;
  dark: boolean;
  // The dark style's colours; left out, the style is drawn as published.
  palette?: Palette | null;
  // A heat layer of these points in that colour.
  heat?: { points: LatLon[]; colour: Rgb } | null;
  onOpen(id: string): void;
  // The map's accessible name; the browse map's by default.
  label?: string;
  // Told once the map has drawn its style (or failed to).
  onState?(state: "ready" | "failed"): void;
  pins?: MapPin[];
  // Told where the map's centre is, and its zoom, once it has loaded and whenever it stops moving.
  onCentre?(centre: LatLon, zoom: number): void;
  // While exploring: the explore position as a pin that can be dragged elsewhere.
  explore?: LatLon | null;
  onExploreDrop?(at: LatLon): void;
  // A move asked for (recenter); a new key moves again.
  move?: { move: MapMove; key: number } | null;
  // A card handed over to be shown: flown to once the map is there.
  focus?: LatLon | null;
}

interface Placed {
  marker: Marker;
  signature: string;
}

const SELF_ID = "\u0000self";
const SELF_CIRCLE = "\u0000circle";

// Higher priorities lie on top; every marker's extras are drawn again with the latest data.
function paintProfiles(shown: MapProfile[], markers: Map<string, Placed>) {
  const order = stackOrder(shown.map((p) => p.priority ?? 0));
  shown.forEach((profile, i) => {
    const element = markers.get(profile.id)?.marker.getElement();
    if (!element) return;
    element.style.zIndex = String(order[i]);
    profile.paint?.(element, false);
  });
}

function pictureOf(photo: string | null): HTMLElement {
  if (photo) {
    const img = document.createElement("img");
    img.src = photo;
    img.alt = "";
    img.draggable = false;
    return img;
  }
  const blank = document.createElement("span");
  blank.className = "mp-blank";
  return blank;
}

// The browse screen's map: profiles as markers (clustered below zoom 15), the own
// position with its circle, a click on a profile opens it.
export function MapView({ profiles, self, browse, dark, palette = null, heat = null, label, onOpen, onState, explore = null, onExploreDrop, move = null, focus = null, pins = [], onCentre }: MapViewProps) {
  const { t } = useTranslation();
  const box = useRef<HTMLDivElement>(null);
  const map = useRef<MapLibre | null>(null);
  const lib = useRef<MapLibrary | null>(null);
  const placed = useRef(new Map<string, Placed>());
  const relayout = useRef<() => void>(() => {});
  const [state, setState] = useState<"loading" | "ready" | "failed">("loading");
  const report = useRef(onState);
  const latest = useRef({ profiles, self, onOpen, t, palette, heat, pins, onCentre });
  useLayoutEffect(() => {
    report.current = onState;
    latest.current = { profiles, self, onOpen, t, palette, heat, pins, onCentre };
  });
  // The heat layer, after every style load (a new style drops the layers added to the old).
  const addHeat = useRef((m: MapLibre) => {
    const wanted = latest.current.heat;
    if (!wanted || m.getSource(HEAT_SOURCE)) return;
    m.addSource(HEAT_SOURCE, { type: "geojson", data: heatData(wanted.points) });
    m.addLayer(nowHeatLayer(wanted.colour), firstLabelLayer(m.getStyle()));
  });
  const base = useRef<string | null>(null);
  const darkNow = useRef(dark);
  // The start position is taken once: later changes of the data move markers, not the view.
  const start = useRef(startView({ explore, own: self, browse, firstCard: profiles[0] ?? null }));
  const [loaded, setLoaded] = useState(false);

  useEffect(() => {
    let live = true;
    let loaded = false;
    const fail = (why: unknown) => {
      if (!live || loaded) return;
      console.warn("[map] the map did not load", why);
      setState("failed");
      report.current?.("failed");
    };
    Promise.all([loadLibrary(), loadTileBase()])
      .then(async ([maplibre, tiles]) => [maplibre, tiles, await resolveStyle(tiles, darkNow.current, latest.current.palette)] as const)
      .then(([maplibre, tiles, style]) => {
        if (!live || !box.current) return;
        lib.current = maplibre;
        base.current = tiles;
        const m = new maplibre.Map({
          container: box.current,
          style,
          center: [start.current.center.lon, start.current.center.lat],
          zoom: start.current.zoom,
          pixelRatio: mapPixelRatio(window.devicePixelRatio),
          maxTileCacheSize: TILE_CACHE_SIZE,
          transformRequest: (url) => ({ url: throughShell(url) }),
          attributionControl: { compact: true },
        });
        map.current = m;
        m.on("error", (e) => fail(e.error));
        m.on("style.load", () => addHeat.current(m));
        m.on("load", () => {
          if (!live) return;
          loaded = true;
          setState("ready");
          setLoaded(true);
          report.current?.("ready");
          relayout.current();
          latest.current.onCentre?.({ lat: m.getCenter().lat, lon: m.getCenter().lng }, m.getZoom());
        });
        m.on("moveend", () => latest.current.onCentre?.({ lat: m.getCenter().lat, lon: m.getCenter().lng }, m.getZoom()));
        const again = throttled(() => relayout.current(), RECLUSTER_MS, realClock);
        m.on("move", again.call);
        m.on("moveend", again.flush);
        m.on("remove", again.stop);
      })
      .catch(fail);
    const markers = placed.current;
    return () => {
      live = false;
      for (const p of markers.values()) p.marker.remove();
      markers.clear();
      map.current?.remove();
      map.current = null;
    };
  }, []);

  // The scheme changes the style in place: the markers stay as they are.
  useEffect(() => {
    if (darkNow.current === dark) return;
    darkNow.current = dark;
    const m = map.current;
    if (!m || !base.current) return;
    resolveStyle(base.current, dark, latest.current.palette).then(
      (style) => map.current === m && m.setStyle(style),
      (error: unknown) => console.warn("[map] the other scheme's style did not load", error),
    );
  }, [dark]);

  // New heat points replace the layer's data; heat that comes after the style adds the layer.
  useEffect(() => {
    const m = map.current;
    if (!loaded || !m) return;
    const source = m.getSource(HEAT_SOURCE) as GeoJSONSource | undefined;
    if (source) source.setData(heatData(heat?.points ?? []));
    else if (heat) addHeat.current(m);
  }, [heat, loaded]);

  // Redrawn markers read the latest props; the map's own events call through the ref.
  useLayoutEffect(() => {
    relayout.current = () => {
      const m = map.current;
      const maplibre = lib.current;
      if (!m || !maplibre || !box.current) return;
      const { profiles: shown, self: own, t: text } = latest.current;
      const zoom = m.getZoom();
      box.current.classList.toggle("mp-zoomed", zoom >= ZOOMED_IN_FROM);
      type Point = MapMarker & { profile?: MapProfile };
      const points: Point[] = shown.map((p) => ({ id: p.id, lat: p.lat, lon: p.lon, priority: p.priority ?? 0, profile: p }));
      if (own) points.push({ id: SELF_ID, lat: own.lat, lon: own.lon, priority: -1 });
      const layout = layoutMarkers(points, zoom, undefined, 512);
      const wanted = new Map<string, { signature: string; make: () => Marker; offset: [number, number] }>();

      if (own) {
        wanted.set(SELF_CIRCLE, {
          signature: `${own.lat},${own.lon}`,
          offset: [0, 0],
          make: () => {
            const circle = document.createElement("div");
            circle.className = "mp-self-circle";
            circle.setAttribute("aria-hidden", "true");
            return new maplibre.Marker({ element: circle }).setLngLat([own.lon, own.lat]);
          },
        });
      }
      for (const c of layout.clusters) {
        const key = `cluster:${c.members.map((x) => x.id).sort().join(",")}`;
        wanted.set(key, {
          signature: `${c.lat},${c.lon}`,
          offset: [0, 0],
          make: () => {
            const el = document.createElement("button");
            el.type = "button";
            el.className = "mp-cluster";
            el.setAttribute("aria-label", text("browse_location.cluster_label", { count: c.members.length }));
            for (const face of c.members.slice(0, 3)) el.appendChild(pictureOf(face.profile?.photo ?? own?.photo ?? null));
            const count = document.createElement("span");
            count.className = "mp-count";
            count.textContent = String(c.members.length);
            el.appendChild(count);
            el.addEventListener("click", (e) => {
              e.stopPropagation();
              const lats = c.members.map((x) => x.lat);
              const lons = c.members.map((x) => x.lon);
              const bounds: LngLatBoundsLike = [
                [Math.min(...lons), Math.min(...lats)],
                [Math.max(...lons), Math.max(...lats)],
              ];
              m.fitBounds(bounds, { maxZoom: Math.max(15, m.getZoom() + 2), duration: 400, padding: 64 });
            });
            return new maplibre.Marker({ element: el }).setLngLat([c.lon, c.lat]);
          },
        });
      }
      for (const p of layout.placed) {
        const point = p.marker;
        const offset: [number, number] = [p.dx, p.dy];
        if (point.id === SELF_ID && own) {
          wanted.set(SELF_ID, {
            signature: `${own.lat},${own.lon},${own.photo}`,
            offset,
            make: () => {
              const face = document.createElement("span");
              face.className = "mp-self-face";
              face.setAttribute("role", "img");
              face.setAttribute("aria-label", text("browse_location.you_on_the_map"));
              face.appendChild(pictureOf(own.photo));
              return new maplibre.Marker({ element: face }).setLngLat([own.lon, own.lat]);
            },
          });
          continue;
        }
        const profile = point.profile;
        if (!profile) continue;
        wanted.set(profile.id, {
          signature: `${profile.lat},${profile.lon},${profile.photo},${profile.signature ?? ""}`,
          offset,
          make: () => {
            const el = document.createElement("button");
            el.type = "button";
            el.className = "mp-marker";
            el.setAttribute("aria-label", profile.name);
            el.appendChild(pictureOf(profile.photo));
            profile.paint?.(el, true);
            el.addEventListener("click", (e) => {
              e.stopPropagation();
              latest.current.onOpen(profile.id);
            });
            return new maplibre.Marker({ element: el }).setLngLat([profile.lon, profile.lat]);
          },
        });
      }

      for (const pin of latest.current.pins) {
        wanted.set(`pin:${pin.id}`, {
          signature: pin.signature,
          offset: [0, 0],
          make: () => {
            const el = document.createElement("button");
            el.type = "button";
            el.className = pin.className;
            el.setAttribute("aria-label", pin.label);
            if (pin.text) el.textContent = pin.text;
            el.addEventListener("click", (e) => {
              e.stopPropagation();
              pin.onClick();
            });
            return new maplibre.Marker({ element: el, anchor: pin.anchor ?? "center" }).setLngLat([pin.lon, pin.lat]);
          },
        });
      }

      const markers = placed.current;
      for (const [key, p] of markers) {
        const want = wanted.get(key);
        if (!want || want.signature !== p.signature) {
          p.marker.remove();
          markers.delete(key);
        }
      }
      for (const [key, want] of wanted) {
        let p = markers.get(key);
        if (!p) {
          p = { marker: want.make().addTo(m), signature: want.signature };
          markers.set(key, p);
        }
        p.marker.setOffset(want.offset);
      }
      paintProfiles(layout.placed.flatMap((p) => (p.marker.profile ? [p.marker.profile] : [])), markers);
      // The circle follows the zoom in place rather than being drawn again.
      if (own) {
        const circle = markers.get(SELF_CIRCLE)?.marker.getElement();
        const diameter = Math.max(0, (2 * own.radiusMeters) / metresPerPixel(own.lat, zoom));
        if (circle) circle.style.width = circle.style.height = `${diameter}px`;
      }
    };
  });

  // The explore pin: one draggable marker, moved when the explore position changes.
  const exploreDrop = useRef(onExploreDrop);
  useLayoutEffect(() => {
    exploreDrop.current = onExploreDrop;
  });
  const explorePin = useRef<Marker | null>(null);
  useEffect(() => {
    const m = map.current;
    const maplibre = lib.current;
    if (!loaded || !m || !maplibre) return;
    if (!explore) {
      explorePin.current?.remove();
      explorePin.current = null;
      return;
    }
    if (!explorePin.current) {
      const el = document.createElement("div");
      el.className = "mp-explore-pin";
      el.setAttribute("role", "img");
      el.setAttribute("aria-label", t("browse_location.explore_pin"));
      // The map positions the marker with its own transform; the shape turns inside it.
      el.appendChild(document.createElement("span"));
      const pin = new maplibre.Marker({ element: el, draggable: true, anchor: "bottom" }).setLngLat([explore.lon, explore.lat]).addTo(m);
      pin.on("dragend", () => {
        const at = pin.getLngLat();
        exploreDrop.current?.({ lat: at.lat, lon: at.lng });
      });
      explorePin.current = pin;
    }
    explorePin.current.setLngLat([explore.lon, explore.lat]);
    // A place chosen elsewhere is flown to; a pin dropped in view stays where it is.
    if (!m.getBounds().contains([explore.lon, explore.lat])) m.flyTo({ center: [explore.lon, explore.lat], zoom: Math.max(m.getZoom(), KNOWN_PLACE_ZOOM) });
  }, [loaded, explore, t]);

  useEffect(() => {
    const m = map.current;
    if (!loaded || !m || !focus) return;
    const wanted = focusMove(focus);
    if (wanted.kind === "fly") m.flyTo({ center: [wanted.center.lon, wanted.center.lat], zoom: Math.max(m.getZoom(), wanted.zoom), duration: wanted.duration });
  }, [loaded, focus]);

  // A move asked for by the screen: recenter.
  useEffect(() => {
    const m = map.current;
    if (!loaded || !m || !move) return;
    const { move: wanted } = move;
    // A duration key left undefined would make the flight's length NaN: give it only when set.
    if (wanted.kind === "fly")
      m.flyTo({
        center: [wanted.center.lon, wanted.center.lat],
        zoom: wanted.atLeast ? Math.max(m.getZoom(), wanted.zoom) : wanted.zoom,
        ...(wanted.duration === undefined ? {} : { duration: wanted.duration }),
      });
    else m.fitBounds(wanted.bounds, { maxZoom: wanted.maxZoom, padding: 64 });
  }, [loaded, move]);

  // New data moves the markers at once.
  useEffect(() => {
    relayout.current();
  }, [profiles, self, pins]);

  return (
    <div className="mp-frame" data-map-state={state}>
      <div ref={box} className="mp-map" role="region" aria-label={label ?? t("browse_location.map_label")} />
      {state === "loading" && <Skeleton shape="block" className="mp-loading" />}
      {state === "failed" && (
        <div className="mp-failed">
          <EmptyState icon={<MapPinOff />} title={t("browse_location.map_picker_failed_to_load_on")} />
        </div>
      )}
    </div>
  );
}
