import { useQuery } from "@tanstack/react-query";
import { Images } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { Button, ConfirmDialog, Dialog, EmptyState, ErrorState, Select, Skeleton, showToast, Picture } from "../../kit";
import { isOffline } from "../../net/connectivity";
import { errorText, isProblem } from "../../net/errors";
import { usePreferences } from "../../prefs/PreferencesProvider";
import { proxiedAddress } from "../../media/addresses";
import type { AlbumsApi, OwnAlbum } from "./api";
import { expirationKeys, expirationOf, expirations, type Expiration } from "./model";
import "./albums.css";

// "Share album" in a chat: one of my albums with an expiration, confirmed, then shared with
// the partner or into the group; the service adds the album message to the chat.

export const ownAlbumKeys = { list: ["albums", "own"] as const };

export type ShareTarget = { profileId: string } | { groupId: string } | null;

// Shares one album into the chat with the chosen expiration, telling the user how it went;
// true once the service took it.
export async function shareAlbumInChat({
  api,
  target,
  album,
  expiration,
  t,
  onRefused,
}: {
  api: AlbumsApi;
  target: ShareTarget;
  album: OwnAlbum;
  expiration: Expiration;
  t: TFunction;
  onRefused?(error: unknown): string | null;
}): Promise<boolean> {
  if (!target) {
    showToast(t("settings_albums.unable_to_determine_recipient_for_album"), "error");
    return false;
  }
  if (isOffline()) {
    showToast(t("offline.cannot_send"), "error");
    return false;
  }
  try {
    if ("groupId" in target) await api.shareToGroup(target.groupId, album.id, expiration);
    else await api.shareWith(album.id, target.profileId, expiration);
    showToast(t("settings_albums.album_shared"), "success");
    return true;
  } catch (e) {
    const slow = onRefused?.(e) ?? null;
    const photo = isProblem(e, "profile_photo_required")
      ? t(e.problem.reason === "face" ? "chat.photo_required.error_face" : "chat.photo_required.error_photo")
      : null;
    showToast(slow ?? photo ?? errorText(e, t("chat.errors.album_share_failed")), "error");
    return false;
  }
}

export interface ShareAlbumDialogProps {
  api: AlbumsApi;
  open: boolean;
  onOpenChange(open: boolean): void;
  target: ShareTarget;
  // A group's slow mode: whether it holds me now, and what a refusal means.
  held?: boolean;
  onShared(): void;
  onRefused?(error: unknown): string | null;
}

export function ShareAlbumDialog({ api, open, onOpenChange, target, held, onShared, onRefused }: ShareAlbumDialogProps) {
  const { t } = useTranslation();
  const prefs = usePreferences();
  const albums = useQuery({ queryKey: ownAlbumKeys.list, queryFn: () => api.listOwn(), enabled: open });
  const [expiration, setExpiration] = useState<Expiration>(() => expirationOf(prefs.defaultAlbumExpirationType));
  const [chosen, setChosen] = useState<OwnAlbum | null>(null);

  const share = async (album: OwnAlbum) => {
    if (!(await shareAlbumInChat({ api, target, album, expiration, t, onRefused }))) return;
    onOpenChange(false);
    onShared();
  };

  let body;
  if (albums.isPending)
    body = (
      <div className="album-share-list" aria-busy="true">
        {[0, 1].map((i) => (
          <Skeleton key={i} height={72} />
        ))}
      </div>
    );
  else if (albums.isError)
    body = (
      <ErrorState
        title={t("api.errors.load_albums")}
        description={errorText(albums.error, t("api.errors.load_albums"))}
        onRetry={() => void albums.refetch()}
      />
    );
  else if (albums.data.length === 0) body = <EmptyState icon={<Images />} title={t("chat.no_albums_shared_yet")} />;
  else
    body = (
      <ul className="album-share-list" aria-label={t("settings_albums.albums")}>
        {albums.data.map((a) => (
          <li key={a.id}>
            <button type="button" className="album-tile" disabled={held} onClick={() => setChosen(a)}>
              {a.coverUrl ? (
                <Picture className="album-tile-cover" src={proxiedAddress(a.coverUrl)} alt="" loading="lazy" />
              ) : (
                <span className="album-tile-icon" aria-hidden>
                  <Images size={18} />
                </span>
              )}
              <span className="album-tile-text">
                <span>{a.name}</span>
                <span className="album-tile-sub">{a.imageCount + a.videoCount}</span>
              </span>
            </button>
          </li>
        ))}
      </ul>
    );

  return (
    <>
      <Dialog
        open={open}
        onOpenChange={onOpenChange}
        title={t("settings_albums.share_album")}
        footer={
          <Button variant="ghost" onClick={() => onOpenChange(false)}>
            {t("chat.cancel")}
          </Button>
        }
      >
        <div className="album-share">
          <Select
            label={t("settings_albums.expiration")}
            value={expiration}
            onValueChange={(v) => setExpiration(expirationOf(v))}
            options={expirations.map((e) => ({ value: e, label: t(expirationKeys[e]) }))}
          />
          {body}
        </div>
      </Dialog>
      <ConfirmDialog
        open={chosen !== null}
        onOpenChange={(o) => !o && setChosen(null)}
        title={t("settings_albums.share_album")}
        description={t("chat.confirm_share_album", { album: chosen?.name ?? "" })}
        confirmLabel={t("settings_albums.share_album")}
        cancelLabel={t("chat.cancel")}
        onConfirm={() => {
          const album = chosen;
          setChosen(null);
          if (album) void share(album);
        }}
      />
    </>
  );
}
