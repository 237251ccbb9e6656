import { useTranslation } from "react-i18next";
import { Picture } from "../../kit";
import type { ItemSighting } from "../../media/albumCache";
import { useAlbumItemThumb } from "../../media/albumCache";
import "./albums.css";

// The small picture of the album item a reaction, a reply or a quote is about: kept on the
// device the first time it is seen, shown through the proxy until then.
export function AlbumItemThumb({ sighting }: { sighting: ItemSighting | null }) {
  const { t } = useTranslation();
  const src = useAlbumItemThumb(sighting);
  if (!src) return null;
  return <Picture rule="album" className="album-item-thumb" src={src} alt={t("photo_viewer.album_item")} />;
}
