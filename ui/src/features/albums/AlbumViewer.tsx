import { useCallback, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, ConfirmDialog, Dialog, showToast } from "../../kit";
import { proxiedAddress } from "../../media/addresses";
import { errorText } from "../../net/errors";
import { usePreferences } from "../../prefs/PreferencesProvider";
import type { AlbumDetail, AlbumsApi } from "./api";
import { AlbumGoneError } from "./api";
import { albumIdOf } from "./model";
import { AlbumEditorSheet } from "./AlbumEditorSheet";
import "./albums.css";

// Opening an album message: my own album straight away, someone else's after the service
// counts the view (403: no longer shared) and, for a sensitive album, after asking.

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

export function useAlbumViewer(api: AlbumsApi, me: string, partner: string | null) {
  const { t } = useTranslation();
  const prefs = usePreferences();
  const [opened, setOpened] = useState<Opened | null>(null);
  const [asking, setAsking] = useState<Opened | null>(null);
  const [editing, setEditing] = useState<string | null>(null);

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
        else setOpened(next);
      } catch (e) {
        showToast(e instanceof AlbumGoneError ? e.message : errorText(e, t("settings_albums.failed_to_open_album")), "error");
      }
    },
    [api, me, t],
  );

  const stopSharing = async (o: Opened) => {
    if (!partner) return;
    try {
      await api.removeShare(o.detail.id, partner);
      showToast(t("settings_albums.album_share_stopped"), "success");
      setOpened(null);
    } catch (e) {
      showToast(errorText(e, t("settings_albums.failed_to_remove_share")), "error");
    }
  };

  const view = (
    <>
      {opened && (
        <Dialog
          open
          onOpenChange={(o) => !o && setOpened(null)}
          title={opened.detail.name || t("settings_albums.albums")}
          size="lg"
          className={prefs.openAlbumAsBottomSheet ? "album-viewer sheet" : "album-viewer"}
          footer={
            opened.mine ? (
              <>
                {partner && (
                  <Button variant="danger" onClick={() => void stopSharing(opened)}>
                    {t("settings_albums.stop_sharing")}
                  </Button>
                )}
                <Button
                  variant="secondary"
                  onClick={() => {
                    setEditing(opened.detail.id);
                    setOpened(null);
                  }}
                >
                  {t("settings_albums.edit_album")}
                </Button>
              </>
            ) : undefined
          }
        >
          <ul className="album-items" aria-label={opened.detail.name}>
            {opened.detail.items.map((item, i) => (
              <li key={item.id} className="album-item">
                {item.rejected ? (
                  <span className="album-item-state">{t("settings_albums.rejected")}</span>
                ) : item.processing ? (
                  <span className="album-item-state">{t("settings_albums.processing")}</span>
                ) : item.url ? (
                  <img
                    src={proxiedAddress(item.thumbUrl ?? item.url)}
                    alt={`${opened.detail.name} ${i + 1}`}
                    onLoad={() => {
                      if (!opened.mine) void api.viewItem(opened.detail.id, item.id);
                    }}
                  />
                ) : null}
              </li>
            ))}
          </ul>
        </Dialog>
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
          setOpened(asking);
          setAsking(null);
        }}
      />
    </>
  );

  return { open, view };
}
