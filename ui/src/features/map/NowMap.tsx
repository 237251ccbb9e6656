import { useMemo } from "react";
import { useTranslation } from "react-i18next";
import { MapView, themePalette, type MapProfile } from "./MapView";
import { parseHex } from "./nowMap";
import type { LatLon } from "./setup";

export interface NowMapPost {
  id: string;
  profileId: string | null;
  name: string;
  photo: string | null;
  position: LatLon | null;
}

// How strongly the dark basemap leans towards the Now colour.
const NOW_TINT = 0.18;

// The Now feed on the map: always the dark basemap in the Now colours, a heat layer of
// where the posts are, and a marker per post that opens its author.
export function NowMap({ posts, browse, onOpen }: { posts: NowMapPost[]; browse: LatLon | null; onOpen(profileId: string): void }) {
  const { t } = useTranslation();
  const nowColour = useMemo(() => getComputedStyle(document.documentElement).getPropertyValue("--right-now").trim(), []);
  const palette = useMemo(() => themePalette(nowColour, NOW_TINT), [nowColour]);
  const placed = useMemo(() => posts.filter((p): p is NowMapPost & { position: LatLon } => p.position !== null), [posts]);
  const markers = useMemo<MapProfile[]>(() => placed.map((p) => ({ id: p.id, name: p.name, photo: p.photo, ...p.position })), [placed]);
  const heat = useMemo(() => {
    const colour = parseHex(nowColour);
    return colour ? { points: placed.map((p) => p.position), colour } : null;
  }, [placed, nowColour]);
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
        onOpen={(id) => {
          const author = posts.find((p) => p.id === id)?.profileId;
          if (author) onOpen(author);
        }}
      />
    </div>
  );
}
