import { Images, Lock } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { proxiedAddress } from "../../media/addresses";
import { useAlbumCover } from "../../media/albumCache";
import { albumIdOf, albumMessageViewable, expirationKeys, expirationOf } from "../../domain/albums/model";
import "./albums.css";
import { Picture } from "../../kit";

// An album message in a chat: its cover and kind, or "Expired" once it can't be opened.

export interface AlbumTileProps {
  body: Record<string, unknown> | null;
  // The message the album came in: its cover is kept on the device from it.
  message?: { id: string; conversationId: string; senderId: string; sentAt: number };
  onOpen(): void;
}

export function AlbumTile({ body, message, onOpen }: AlbumTileProps) {
  const { t } = useTranslation();
  // A limited share that runs out while shown is refused by the service when opened.
  const [now] = useState(() => Date.now());
  const viewable = albumMessageViewable(body, now);
  const expiration = expirationOf(body?.expirationType);
  const cover = typeof body?.coverUrl === "string" ? body.coverUrl : typeof body?.previewUrl === "string" ? body.previewUrl : null;
  const name = typeof body?.albumName === "string" ? body.albumName : null;
  const albumId = albumIdOf(body);
  const shown = useAlbumCover(
    albumId && message
      ? {
          albumId,
          coverUrl: cover,
          ownerProfileId: body?.ownerProfileId !== undefined && body.ownerProfileId !== null ? String(body.ownerProfileId) : message.senderId,
          albumName: name,
          conversationId: message.conversationId,
          messageId: message.id,
          sentAt: message.sentAt,
        }
      : null,
  );
  const coverShown = message && albumId ? shown : cover ? proxiedAddress(cover) : null;
  if (!viewable)
    return (
      <span className="album-tile" data-viewable="false">
        <span className="album-tile-icon" aria-hidden>
          <Lock size={18} />
        </span>
        <span className="album-tile-text">
          <span>{t("chat.preview.shared_album")}</span>
          <span className="album-tile-sub">{t("chat.expired")}</span>
        </span>
      </span>
    );
  return (
    <button
      type="button"
      className="album-tile"
      data-viewable="true"
      onClick={(e) => {
        e.stopPropagation();
        onOpen();
      }}
    >
      {coverShown ? (
        <Picture className="album-tile-cover" src={coverShown} alt="" loading="lazy" />
      ) : (
        <span className="album-tile-icon" aria-hidden>
          <Images size={18} />
        </span>
      )}
      <span className="album-tile-text">
        <span>{name ?? t("chat.preview.shared_album")}</span>
        <span className="album-tile-sub">{t(expirationKeys[expiration])}</span>
      </span>
    </button>
  );
}
