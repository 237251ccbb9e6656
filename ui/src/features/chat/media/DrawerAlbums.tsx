import { useQueries, useQuery, useQueryClient } from "@tanstack/react-query";
import { FolderPlus, Images, Pencil, Trash2 } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, ConfirmDialog, Dialog, EmptyState, ErrorState, IconButton, Select, Skeleton, showToast } from "../../../kit";
import { AlbumCover } from "../../../domain/albums/AlbumCover";
import { AlbumEditorSheet, albumKeys } from "../../../domain/albums/AlbumEditorSheet";
import { ownAlbumKeys, shareAlbumInChat, type ShareTarget } from "../../../domain/albums/ShareAlbumDialog";
import { makeAlbumsApi, type OwnAlbum } from "../../../domain/albums/api";
import { expirationKeys, expirationOf, expirations, type Expiration } from "../../../domain/albums/model";
import { useDomainApi } from "../../../domain/useDomainApi";
import { errorText } from "../../../net/errors";
import { usePreferences } from "../../../prefs/PreferencesProvider";

// The drawer's albums: my albums with cover and counts, each shared into the open chat
// with a chosen expiration (or its share with the partner stopped), edited or deleted; a
// new one starts as "Album" and opens in the editor.

export interface DrawerAlbumsProps {
  target: ShareTarget;
  // The partner only accepts albums that show a face.
  faceOnly: boolean;
  // A group's slow mode holds me now.
  held: boolean;
  onShared(): void;
  onRefused?(error: unknown): string | null;
}

export function DrawerAlbums({ target, faceOnly, held, onShared, onRefused }: DrawerAlbumsProps) {
  const { t } = useTranslation();
  const prefs = usePreferences();
  const api = useDomainApi(makeAlbumsApi);
  const client = useQueryClient();
  const albums = useQuery({ queryKey: ownAlbumKeys.list, queryFn: () => api.listOwn() });
  const partner = target && "profileId" in target ? target.profileId : null;
  const listed = (albums.data ?? []).filter((a) => !faceOnly || a.hasFace);
  // Who each album is shared with, to offer stopping the share with this chat's partner.
  const shares = useQueries({
    queries: partner ? listed.map((a) => ({ queryKey: albumKeys.shares(a.id), queryFn: () => api.sharedWith(a.id) })) : [],
  });
  const sharedHere = (index: number) => partner !== null && (shares[index]?.data ?? []).includes(partner);

  const [sharing, setSharing] = useState<OwnAlbum | null>(null);
  const [expiration, setExpiration] = useState<Expiration>(() => expirationOf(prefs.defaultAlbumExpirationType));
  const [editing, setEditing] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<OwnAlbum | null>(null);
  const [creating, setCreating] = useState(false);
  const changed = () => client.invalidateQueries({ queryKey: albumKeys.all });

  const share = async (album: OwnAlbum) => {
    if (!(await shareAlbumInChat({ api, target, album, expiration, t, onRefused }))) return;
    void changed();
    onShared();
  };

  const stop = async (album: OwnAlbum) => {
    if (!partner) return;
    try {
      await api.removeShare(album.id, partner);
      showToast(t("settings_albums.album_share_stopped"), "success");
      void changed();
    } catch (e) {
      showToast(errorText(e, t("api.errors.remove_album_share")), "error");
    }
  };

  const create = async () => {
    setCreating(true);
    try {
      const id = await api.create(t("chat_drawer.album_default_name"));
      await changed();
      setEditing(id);
    } catch (e) {
      showToast(errorText(e, t("api.errors.create_album")), "error");
    } finally {
      setCreating(false);
    }
  };

  const remove = async (album: OwnAlbum) => {
    try {
      await api.remove(album.id);
      showToast(t("settings_albums.album_deleted"), "success");
      void changed();
    } catch (e) {
      showToast(errorText(e, t("api.errors.delete_album")), "error");
    }
  };

  let body;
  if (albums.isPending)
    body = (
      <div className="chat-drawer-albums-list" aria-busy="true">
        {[0, 1].map((i) => (
          <Skeleton key={i} height={64} />
        ))}
      </div>
    );
  else if (albums.isError)
    body = <ErrorState title={t("api.errors.load_albums")} description={errorText(albums.error, t("api.errors.load_albums"))} onRetry={() => void albums.refetch()} />;
  else if (listed.length === 0) body = <EmptyState icon={<Images />} title={t("chat_drawer.no_albums_yet")} />;
  else
    body = (
      <ul className="chat-drawer-albums-list" aria-label={t("chat.albums")}>
        {listed.map((album, i) => (
          <li key={album.id} className="chat-drawer-album" aria-label={album.name}>
            <AlbumCover albumId={album.id} coverUrl={album.coverUrl} className="chat-drawer-album-cover" iconClassName="chat-drawer-album-icon" />
            <span className="chat-drawer-album-text">
              <span className="chat-drawer-album-name">{album.name}</span>
              <span className="chat-drawer-album-counts">
                {t("chat_drawer.album_photos", { count: album.imageCount })} · {t("chat_drawer.album_videos", { count: album.videoCount })}
              </span>
            </span>
            <span className="chat-drawer-album-actions">
              {sharedHere(i) ? (
                <Button size="sm" variant="ghost" onClick={() => void stop(album)}>
                  {t("settings_albums.stop_sharing")}
                </Button>
              ) : (
                <Button size="sm" variant="secondary" disabled={held || target === null} onClick={() => setSharing(album)}>
                  {t("settings_albums.share_album")}
                </Button>
              )}
              <IconButton size="sm" label={t("chat_drawer.edit_name", { name: album.name })} icon={<Pencil />} onClick={() => setEditing(album.id)} />
              <IconButton size="sm" label={t("chat_drawer.delete_name", { name: album.name })} icon={<Trash2 />} onClick={() => setDeleting(album)} />
            </span>
          </li>
        ))}
      </ul>
    );

  return (
    <div className="chat-drawer-album-tab">
      <Button size="sm" variant="ghost" loading={creating} onClick={() => void create()}>
        <FolderPlus aria-hidden="true" /> {t("chat_drawer.new_album")}
      </Button>
      {body}
      {sharing && (
        <Dialog
          open
          onOpenChange={(open) => !open && setSharing(null)}
          title={t("settings_albums.share_album")}
          description={t("chat.confirm_share_album", { album: sharing.name })}
          footer={
            <>
              <Button variant="ghost" onClick={() => setSharing(null)}>
                {t("chat.cancel")}
              </Button>
              <Button
                variant="primary"
                onClick={() => {
                  const album = sharing;
                  setSharing(null);
                  void share(album);
                }}
              >
                {t("settings_albums.share_album")}
              </Button>
            </>
          }
        >
          <Select
            label={t("settings_albums.expiration")}
            value={expiration}
            onValueChange={(v) => setExpiration(expirationOf(v))}
            options={expirations.map((e) => ({ value: e, label: t(expirationKeys[e]) }))}
          />
        </Dialog>
      )}
      {editing && <AlbumEditorSheet api={api} albumId={editing} open onOpenChange={(open) => !open && setEditing(null)} onDeleted={() => setEditing(null)} />}
      <ConfirmDialog
        open={deleting !== null}
        onOpenChange={(o) => !o && setDeleting(null)}
        title={t("settings_albums.delete_album")}
        description={t("settings_albums.this_deletes_the_album_and_everything")}
        confirmLabel={t("settings_albums.delete")}
        cancelLabel={t("chat.cancel")}
        danger
        onConfirm={() => {
          const album = deleting;
          setDeleting(null);
          if (album) void remove(album);
        }}
      />
    </div>
  );
}
