import { Images, Lock } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { proxiedAddress } from "../../media/addresses";
import { albumMessageViewable, expirationKeys, expirationOf } from "./model";
import "./albums.css";

// An album message in a chat: its cover and kind, or "Expired" once it can't be opened.

export interface AlbumTileProps {
  body: Record<string, unknown> | null;
  onOpen(): void;
}

export function AlbumTile({ body, onOpen }: AlbumTileProps) {
  const { t } = useTranslation();
  // A limited share that runs out while shown is refused by the service when opened.
  const [now] = useState(() => Date.now());
  const viewable = albumMessageViewable(body, now);
  const expiration = expirationOf(body?.expirationType);
  const cover = typeof body?.coverUrl === "string" ? body.coverUrl : typeof body?.previewUrl === "string" ? body.previewUrl : null;
  const name = typeof body?.albumName === "string" ? body.albumName : null;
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
      {cover ? (
        <img className="album-tile-cover" src={proxiedAddress(cover)} alt="" loading="lazy" />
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
