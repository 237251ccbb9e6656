import { useEffect, useMemo, useState } from "react";
import { VideoPoster, Picture } from "../../kit";
import { proxiedAddress } from "../../media/addresses";
import { albumCache, useAlbumItemThumb } from "../../media/albumCache";
import type { AlbumDetail, AlbumItem, AlbumsApi } from "../../domain/albums/api";

// An album item as a thumbnail: the picture kept on the device, else the item's thumbnail
// through the proxy while it is kept. A video shows its poster: its own thumbnail, else the
// picture the service's poster call names, else a frame of the video.

export const isVideo = (item: Pick<AlbumItem, "contentType">) => item.contentType.startsWith("video/");

function sightingOf(api: AlbumsApi, albumId: string, item: AlbumItem) {
  const video = isVideo(item);
  return {
    albumId,
    contentId: item.id,
    contentType: item.contentType,
    address: item.thumbUrl ?? (video ? null : item.url),
    poster: video ? () => api.poster(albumId, item.id) : undefined,
  };
}

export function AlbumItemPicture({ api, albumId, item, alt }: { api: AlbumsApi; albumId: string; item: AlbumItem; alt: string }) {
  const thumb = useAlbumItemThumb(sightingOf(api, albumId, item));
  if (!isVideo(item)) return <Picture src={thumb ?? proxiedAddress(item.url ?? "")} alt={alt} />;
  return (
    <span role="img" aria-label={alt} className="album-item-video">
      <VideoPoster poster={thumb} video={item.url ? proxiedAddress(item.url, { as: "video" }) : null} playMark />
    </span>
  );
}

// The posters of an open album's videos, for the full-screen viewer: each as soon as it is
// kept (or named by the item), by item id.
export function useVideoPosters(api: AlbumsApi, detail: AlbumDetail | null): Record<string, string | null> {
  const [found, setFound] = useState<Record<string, string>>({});
  const videos = useMemo(() => (detail ? detail.items.filter((i) => isVideo(i) && !i.rejected && !i.processing) : []), [detail]);
  useEffect(() => {
    if (!detail) return;
    let live = true;
    for (const item of videos)
      void albumCache()
        .captureThumb(sightingOf(api, detail.id, item))
        .then((address) => {
          if (live && address) setFound((current) => ({ ...current, [item.id]: address }));
        });
    return () => {
      live = false;
    };
  }, [api, detail, videos]);
  return useMemo(
    () => Object.fromEntries(videos.map((i) => [i.id, found[i.id] ?? albumCache().thumb(i.id) ?? (i.thumbUrl ? proxiedAddress(i.thumbUrl) : null)])),
    [videos, found],
  );
}
