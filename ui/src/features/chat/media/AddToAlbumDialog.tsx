import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Images } from "lucide-react";
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Dialog, EmptyState, ErrorState, Skeleton, showToast } from "../../../kit";
import { proxiedAddress } from "../../../media/addresses";
import { pageServiceDeps } from "../../../net/domain";
import { errorText } from "../../../net/errors";
import { usePreferences } from "../../../prefs/PreferencesProvider";
import { makeAlbumsApi, type OwnAlbum } from "../../../domain/albums/api";
import { uploadAlbumVideo } from "../../../domain/media-upload";
import { isVideoItem, type DrawerItem } from "./drawer";

// Chosen drawer media into one of my albums: the photos in one call the service copies
// itself, each video fetched from the drawer and uploaded again like a picked file.

const ownAlbumsKey = ["albums", "own"] as const;

export interface AddToAlbumDialogProps {
  items: readonly DrawerItem[];
  onClose(): void;
  onAdded(): void;
}

async function drawerVideo(item: DrawerItem): Promise<File> {
  const answer = await fetch(proxiedAddress(item.url, { as: "video" }));
  if (!answer.ok) throw new Error(`drawer video ${item.mediaId}: ${answer.status}`);
  const type = item.contentType || "video/mp4";
  return new File([await answer.blob()], `drawer-${item.mediaId}.${type.split("/")[1] ?? "mp4"}`, { type });
}

export function AddToAlbumDialog({ items, onClose, onAdded }: AddToAlbumDialogProps) {
  const { t } = useTranslation();
  const prefs = usePreferences();
  const client = useQueryClient();
  const api = useMemo(() => makeAlbumsApi(pageServiceDeps), []);
  const albums = useQuery({ queryKey: ownAlbumsKey, queryFn: () => api.listOwn() });
  const [busy, setBusy] = useState<string | null>(null);

  const add = async (album: OwnAlbum) => {
    setBusy(album.id);
    const announce = prefs.notifyAlbumUpdates;
    try {
      const photos = items.filter((i) => !isVideoItem(i)).map((i) => i.mediaId);
      if (photos.length > 0) await api.addFromMedia(album.id, photos, announce);
      for (const video of items.filter(isVideoItem)) {
        let file: File;
        try {
          file = await drawerVideo(video);
        } catch (error) {
          console.warn("[drawer] video not fetched for the album", error);
          showToast(t("settings_albums.couldnt_load_a_video_from_your"), "error");
          continue;
        }
        await uploadAlbumVideo(album.id, file, { announce });
      }
      showToast(t("chat_drawer.added_to_album", { album: album.name }), "success");
      onAdded();
    } catch (error) {
      showToast(errorText(error, t("api.errors.add_album_content_by_ids")), "error");
    } finally {
      setBusy(null);
      // Every change to my albums leaves their lists stale.
      void client.invalidateQueries({ queryKey: ["albums"] });
    }
  };

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()} title={t("chat_drawer.add_to_album")}>
      {albums.isPending ? (
        <Skeleton height={48} />
      ) : albums.isError ? (
        <ErrorState title={errorText(albums.error, t("api.errors.load_albums"))} onRetry={() => void albums.refetch()} retrying={albums.isFetching} />
      ) : albums.data.length === 0 ? (
        <EmptyState icon={<Images />} title={t("chat_drawer.no_albums_yet")} />
      ) : (
        <ul className="chat-drawer-albums" aria-label={t("chat.albums")}>
          {albums.data.map((album) => (
            <li key={album.id}>
              <Button fullWidth variant="ghost" loading={busy === album.id} disabled={busy !== null} onClick={() => void add(album)}>
                {album.name}
              </Button>
            </li>
          ))}
        </ul>
      )}
    </Dialog>
  );
}
