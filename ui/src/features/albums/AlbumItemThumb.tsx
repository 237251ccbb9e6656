import { useTranslation } from "react-i18next";
import type { ItemSighting } from "../../media/albumCache";
import { useAlbumItemThumb } from "../../media/albumCache";
import "./albums.css";
import { Picture } from "../../kit";

// The small picture of the album item a reaction, a reply or a quote is about: kept on the
// device the first time it is seen, shown through the proxy until then.
export function AlbumItemThumb({ sighting }: { sighting: ItemSighting | null }) {
  const { t } = useTranslation();
  const src = useAlbumItemThumb(sighting);
  if (!src) return null;
  return <Picture className="album-item-thumb" src={src} alt={t("photo_viewer.album_item")} />;
}
