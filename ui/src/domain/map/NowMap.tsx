import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { MapView, themePalette, type MapProfile } from "./MapView";
import { paintRing, popIn } from "./nowMarkerPaint";
import { nowPriority, PopIn, RING_TICK_MS, type NowTiming } from "./nowMarkers";
import { parseHex } from "./nowMap";
import type { LatLon } from "./setup";
import { useMapSpots } from "./SpotMarkers";
import "./markers.css";

export interface NowMapPost extends Partial<NowTiming> {
  id: string;
  profileId: string | null;
  name: string;
  photo: string | null;
  position: LatLon | null;
}

// How strongly the dark basemap leans towards the Now colour.
const NOW_TINT = 0.18;

// The Now feed on the map: always the dark basemap in the Now colours, a heat layer of
// where the posts are, and a marker per post that opens its author, with the ring of the
// session's time left; the cruising spots of the Now map's layers.
export function NowMap({ posts, browse, onOpen }: { posts: NowMapPost[]; browse: LatLon | null; onOpen(profileId: string): void }) {
  const { t } = useTranslation();
  const nowColour = useMemo(() => getComputedStyle(document.documentElement).getPropertyValue("--right-now").trim(), []);
  const palette = useMemo(() => themePalette(nowColour, NOW_TINT), [nowColour]);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), RING_TICK_MS);
    return () => clearInterval(timer);
  }, []);
  const seen = useRef(new Set<string>());
  const queue = useRef(new PopIn());
  // Ended sessions leave the map at the next tick.
  const placed = useMemo(
    () => posts.filter((p): p is NowMapPost & { position: LatLon } => p.position !== null && (p.expiresAt === undefined || p.expiresAt > now)),
    [posts, now],
  );
  const markers = useMemo<MapProfile[]>(
    () =>
      placed.map((p) => ({
        id: p.id,
        name: p.name,
        photo: p.photo,
        ...p.position,
        priority: nowPriority(p),
        paint: (element, created) => {
          if (p.expiresAt !== undefined) paintRing(element, { ...p, expiresAt: p.expiresAt }, Date.now());
          if (created) popIn(element, p.id, seen.current, queue.current, performance.now());
        },
      })),
    [placed],
  );
  const heat = useMemo(() => {
    const colour = parseHex(nowColour);
    return colour ? { points: placed.map((p) => p.position), colour } : null;
  }, [placed, nowColour]);
  const spots = useMapSpots("rightNow", browse);
  return (
    <div className="mp-browse">
      <MapView
        profiles={markers}
        self={null}
        browse={browse}
        dark
        palette={palette}
        heat={heat}
        label={t("browse_location.now_map_label")}
        pins={spots.pins}
        onCentre={spots.onCentre}
        onOpen={(id) => {
          const author = posts.find((p) => p.id === id)?.profileId;
          if (author) onOpen(author);
        }}
      />
      {spots.sheet}
    </div>
  );
}
