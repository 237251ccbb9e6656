import { useCallback, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, ConfirmDialog, Dialog, showToast } from "../../kit";
import { proxiedAddress } from "../../media/addresses";
import { errorText } from "../../net/errors";
import { usePreferences } from "../../prefs/PreferencesProvider";
import type { AlbumDetail, AlbumsApi } from "./api";
import { AlbumGoneError } from "./api";
import { albumIdOf } from "./model";
import { AlbumEditorSheet } from "./AlbumEditorSheet";
import { AlbumItemPicture, isVideo, useVideoPosters } from "./AlbumItemPicture";
import { MediaViewer } from "../chat/media/MediaViewer";
import type { ViewerItem } from "../chat/media/viewerItems";
import type { SendInput } from "../chat/messages";
import "./albums.css";

// Opening an album message: my own album straight away, someone else's after the service
// counts the view (403: no longer shared) and, for a sensitive album, after asking. The
// album opens full screen at its first item, or first as a sheet of thumbnails when the
// preference asks for it; someone else's items can be answered and reacted to there.

export interface AlbumMessage {
  id: string;
  senderId: string;
  body: Record<string, unknown> | null;
}

interface Opened {
  detail: AlbumDetail;
  mine: boolean;
  message: AlbumMessage;
}

export function useAlbumViewer(api: AlbumsApi, me: string, partner: string | null, send?: (input: SendInput) => Promise<unknown>) {
  const { t } = useTranslation();
  const prefs = usePreferences();
  const [opened, setOpened] = useState<Opened | null>(null);
  const [asking, setAsking] = useState<Opened | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  // The item shown full screen; null while only the sheet of thumbnails is up.
  const [at, setAt] = useState<number | null>(null);
  // Each item counts one view per opening of the album.
  const viewed = useRef(new Set<string>());
  const posters = useVideoPosters(api, opened?.detail ?? null);

  const show = useCallback(
    (o: Opened) => {
      viewed.current = new Set();
      setOpened(o);
      setAt(prefs.openAlbumAsBottomSheet ? null : 0);
    },
    [prefs.openAlbumAsBottomSheet],
  );

  const close = () => {
    setOpened(null);
    setAt(null);
  };

  const open = useCallback(
    async (m: AlbumMessage) => {
      const albumId = albumIdOf(m.body);
      if (!albumId) return;
      const owner = m.body?.ownerProfileId !== undefined && m.body.ownerProfileId !== null ? String(m.body.ownerProfileId) : m.senderId;
      const mine = owner === me;
      try {
        if (!mine) await api.openShared(albumId);
        const detail = await api.detail(albumId);
        if (detail.items.length === 0) {
          showToast(t("settings_albums.no_media_in_this_album"), "info");
          return;
        }
        const next = { detail, mine, message: m };
        if (!mine && detail.sensitive) setAsking(next);
        else show(next);
      } catch (e) {
        showToast(e instanceof AlbumGoneError ? e.message : errorText(e, t("settings_albums.failed_to_open_album")), "error");
      }
    },
    [api, me, t, show],
  );

  const stopSharing = async (o: Opened) => {
    if (!partner) return;
    try {
      await api.removeShare(o.detail.id, partner);
      showToast(t("settings_albums.album_share_stopped"), "success");
      close();
    } catch (e) {
      showToast(errorText(e, t("api.errors.remove_album_share")), "error");
    }
  };

  const ownButtons = (o: Opened) =>
    o.mine ? (
      <>
        {partner && (
          <Button variant="danger" onClick={() => void stopSharing(o)}>
            {t("settings_albums.stop_sharing")}
          </Button>
        )}
        <Button
          variant="secondary"
          onClick={() => {
            setEditing(o.detail.id);
            close();
          }}
        >
          {t("settings_albums.edit_album")}
        </Button>
      </>
    ) : undefined;

  const items = (o: Opened): ViewerItem[] =>
    o.detail.items.map((item, i) => ({
      key: item.id,
      src: item.rejected || item.processing || !item.url ? null : proxiedAddress(item.url, isVideo(item) ? { as: "video" } : undefined),
      video: isVideo(item),
      poster: isVideo(item) ? (posters[item.id] ?? null) : undefined,
      alt: `${o.detail.name} ${i + 1}`,
      note: item.rejected ? t("settings_albums.rejected") : item.processing ? t("settings_albums.processing") : undefined,
      about: o.mine ? undefined : { kind: "album", albumId: o.detail.id, itemId: item.id, contentType: item.contentType },
    }));

  const view = (
    <>
      {opened && at === null && (
        <Dialog
          open
          onOpenChange={(o) => !o && close()}
          title={opened.detail.name || t("settings_albums.albums")}
          size="lg"
          className="album-viewer sheet"
          footer={ownButtons(opened)}
        >
          <ul className="album-items" aria-label={opened.detail.name}>
            {opened.detail.items.map((item, i) => (
              <li key={item.id} className="album-item">
                {item.rejected ? (
                  <span className="album-item-state">{t("settings_albums.rejected")}</span>
                ) : item.processing ? (
                  <span className="album-item-state">{t("settings_albums.processing")}</span>
                ) : item.url ? (
                  <button type="button" className="album-item-open" onClick={() => setAt(i)}>
                    <AlbumItemPicture api={api} albumId={opened.detail.id} item={item} alt={`${opened.detail.name} ${i + 1}`} />
                  </button>
                ) : null}
              </li>
            ))}
          </ul>
        </Dialog>
      )}
      {opened && at !== null && (
        <MediaViewer
          title={opened.detail.name || t("settings_albums.albums")}
          items={items(opened)}
          start={at}
          me={me}
          send={opened.mine ? undefined : send}
          rule={opened.mine ? "off" : "album"}
          onShow={(item) => {
            if (opened.mine || item.src === null || viewed.current.has(item.key)) return;
            viewed.current.add(item.key);
            void api.viewItem(opened.detail.id, item.key);
          }}
          extra={ownButtons(opened)}
          onClose={() => (prefs.openAlbumAsBottomSheet ? setAt(null) : close())}
        />
      )}
      {editing && <AlbumEditorSheet api={api} albumId={editing} open onOpenChange={(o) => !o && setEditing(null)} />}
      <ConfirmDialog
        open={asking !== null}
        onOpenChange={(o) => !o && setAsking(null)}
        title={t("settings_albums.sensitive_content")}
        description={t("settings_albums.this_album_could_contain_sensitive_content")}
        confirmLabel={t("settings_albums.view_album")}
        cancelLabel={t("chat.cancel")}
        onConfirm={() => {
          if (asking) show(asking);
          setAsking(null);
        }}
      />
    </>
  );

  return { open, view };
}
