import { Images } from "lucide-react";
import { proxiedAddress } from "../../media/addresses";
import { useKeptCover } from "../../media/albumCache";
import { Picture } from "../../kit";

// An album's cover where only its id and the list's address are at hand: the cover kept on
// this device first (it shows before the network answers, and without it), else the list's
// thumbnail through the proxy. An album listed without a thumbnail shows its kept cover
// blurred, as it may no longer be what the album holds; with neither, the album mark.

export function AlbumCover({ albumId, coverUrl, className, iconClassName }: { albumId: string; coverUrl: string | null; className: string; iconClassName: string }) {
  const kept = useKeptCover(albumId);
  const src = coverUrl ? (kept ?? proxiedAddress(coverUrl)) : kept;
  if (!src)
    return (
      <span className={iconClassName} aria-hidden>
        <Images size={18} />
      </span>
    );
  return <Picture className={className} src={src} alt="" loading="lazy" data-kept={kept ? "true" : undefined} data-blurred={coverUrl ? undefined : "true"} />;
}
