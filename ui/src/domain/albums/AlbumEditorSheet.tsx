import { useQuery, useQueryClient } from "@tanstack/react-query";
import { ArrowDown, ArrowUp, ImagePlus, Trash2 } from "lucide-react";
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, ConfirmDialog, IconButton, Sheet, Skeleton, TextField, showToast, Picture } from "../../kit";
import { errorText } from "../../net/errors";
import { proxiedAddress } from "../../media/addresses";
import { usePreferences } from "../../prefs/PreferencesProvider";
import { uploadAlbumPhoto, uploadAlbumVideo } from "../media-upload";
import { UploadTiles, useUploadTiles } from "../media-upload/UploadTiles";
import { VideoTrimDialog } from "../media-upload/VideoTrimDialog";
import type { AlbumItem, AlbumsApi } from "./api";
import "./albums.css";

// The album editor: rename, order and remove items, see who has access and take it back,
// or delete the album. Every change clears the cached album answers.

export const albumKeys = {
  all: ["albums"] as const,
  detail: (albumId: string) => ["albums", "detail", albumId] as const,
  shares: (albumId: string) => ["albums", "shares", albumId] as const,
};

export interface AlbumEditorSheetProps {
  api: AlbumsApi;
  albumId: string;
  open: boolean;
  onOpenChange(open: boolean): void;
  onDeleted?(): void;
}

export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  if (to < 0 || to >= list.length) return [...list];
  const next = [...list];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

export function AlbumEditorSheet({ api, albumId, open, onOpenChange, onDeleted }: AlbumEditorSheetProps) {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const detail = useQuery({ queryKey: albumKeys.detail(albumId), queryFn: () => api.detail(albumId), enabled: open });
  const shares = useQuery({ queryKey: albumKeys.shares(albumId), queryFn: () => api.sharedWith(albumId), enabled: open });
  const [draft, setDraft] = useState<string | null>(null);
  const [order, setOrder] = useState<AlbumItem[] | null>(null);
  const [asking, setAsking] = useState<"delete" | "remove_all" | null>(null);
  const prefs = usePreferences();
  const picker = useRef<HTMLInputElement>(null);
  const uploads = useUploadTiles();
  // A picked video waits in the cutter; the promise answers with the file to send, or null.
  const [trimming, setTrimming] = useState<{ file: File; answer(kept: File | null): void } | null>(null);

  const items = order ?? detail.data?.items ?? [];
  const name = draft ?? detail.data?.name ?? "";
  const changed = () => queryClient.invalidateQueries({ queryKey: albumKeys.all });

  const attempt = async (work: () => Promise<unknown>, success: string | null, fallback: string) => {
    try {
      await work();
      if (success) showToast(t(success), "success");
      await changed();
      return true;
    } catch (e) {
      showToast(errorText(e, t(fallback)), "error");
      return false;
    }
  };

  const saveOrder = async (next: AlbumItem[]) => {
    setOrder(next);
    const ok = await attempt(
      () =>
        api.reorder(
          albumId,
          next.map((i) => i.id),
        ),
      "settings_albums.order_saved",
      "api.errors.reorder_content",
    );
    if (!ok) setOrder(null);
  };

  // Picked files go up one after another, each video first cut in the trimmer; the album
  // is read again once anything arrived.
  const addFiles = async (files: readonly File[]) => {
    const kept: File[] = [];
    for (const file of files) {
      if (file.type.startsWith("video/")) {
        const cut = await new Promise<File | null>((answer) => setTrimming({ file, answer }));
        if (cut) kept.push(cut);
      } else if (file.type.startsWith("image/")) kept.push(file);
    }
    const announce = prefs.notifyAlbumUpdates;
    const sent = await Promise.all(
      kept.map((file) =>
        uploads
          .run(file.name, (onProgress) => (file.type.startsWith("video/") ? uploadAlbumVideo : uploadAlbumPhoto)(albumId, file, { announce, onProgress }))
          .then(
            () => true,
            (e: unknown) => {
              showToast(errorText(e, t("settings_albums.failed_to_upload_media")), "error");
              return false;
            },
          ),
      ),
    );
    if (sent.some(Boolean)) {
      setOrder(null);
      await changed();
    }
  };

  const removeAll = async () => {
    for (const profileId of shares.data ?? []) {
      const ok = await attempt(() => api.removeShare(albumId, profileId), null, "api.errors.remove_album_share");
      if (!ok) return;
    }
    showToast(t("settings_albums.all_shares_removed"), "success");
  };

  return (
    <Sheet open={open} onOpenChange={onOpenChange} title={t("settings_albums.edit_album")}>
      <div className="album-editor" data-album={albumId}>
        {detail.isPending ? (
          <Skeleton height={120} />
        ) : (
          <>
            <form
              onSubmit={(e) => {
                e.preventDefault();
                const next = name.trim();
                if (next && next !== detail.data?.name)
                  void attempt(() => api.rename(albumId, next), null, "api.errors.rename_album").then((ok) => ok && setDraft(null));
              }}
            >
              <TextField
                label={t("settings_albums.album_name")}
                value={name}
                onChange={(e) => setDraft(e.target.value)}
                end={
                  <Button size="sm" type="submit" disabled={!name.trim() || name.trim() === detail.data?.name}>
                    {t("group_chat.save")}
                  </Button>
                }
              />
            </form>
            <input
              ref={picker}
              type="file"
              accept="image/*,video/*"
              multiple
              hidden
              aria-label={t("settings_albums.add_photos_or_videos")}
              onChange={(e) => {
                const files = [...(e.target.files ?? [])];
                e.target.value = "";
                if (files.length > 0) void addFiles(files);
              }}
            />
            <Button variant="secondary" onClick={() => picker.current?.click()}>
              <ImagePlus aria-hidden="true" /> {t("settings_albums.add_photos_or_videos")}
            </Button>
            <UploadTiles tiles={uploads.tiles} />
            <ol className="album-editor-items" aria-label={detail.data?.name ?? ""}>
              {items.map((item, i) => (
                <li key={item.id} className="album-editor-item">
                  {item.url ? <Picture src={proxiedAddress(item.thumbUrl ?? item.url)} alt={`${name} ${i + 1}`} /> : <span className="album-item-state" />}
                  <span className="album-editor-item-state">
                    {item.rejected ? t("settings_albums.rejected") : item.processing ? t("settings_albums.processing") : null}
                  </span>
                  <IconButton
                    size="sm"
                    label={t("settings_albums.move_up")}
                    icon={<ArrowUp />}
                    disabled={i === 0}
                    onClick={() => void saveOrder(moveItem(items, i, i - 1))}
                  />
                  <IconButton
                    size="sm"
                    label={t("settings_albums.move_down")}
                    icon={<ArrowDown />}
                    disabled={i === items.length - 1}
                    onClick={() => void saveOrder(moveItem(items, i, i + 1))}
                  />
                  <IconButton
                    size="sm"
                    label={t("settings_albums.delete")}
                    icon={<Trash2 />}
                    onClick={() =>
                      void attempt(() => api.removeItem(albumId, item.id), null, "api.errors.delete_content").then(
                        (ok) => ok && setOrder(null),
                      )
                    }
                  />
                </li>
              ))}
            </ol>
          </>
        )}
        <section className="album-editor-shares" aria-label={t("settings_albums.shared_with")}>
          <h3>{t("settings_albums.shared_with")}</h3>
          <ul>
            {(shares.data ?? []).map((profileId) => (
              <li key={profileId} className="album-editor-share">
                <span>{profileId}</span>
                <Button
                  size="sm"
                  variant="ghost"
                  onClick={() => void attempt(() => api.removeShare(albumId, profileId), "settings_albums.album_share_removed", "api.errors.remove_album_share")}
                >
                  {t("settings_albums.remove")}
                </Button>
              </li>
            ))}
          </ul>
          {(shares.data?.length ?? 0) > 0 && (
            <Button size="sm" variant="secondary" onClick={() => setAsking("remove_all")}>
              {t("settings_albums.remove_all")}
            </Button>
          )}
        </section>
        <Button variant="danger" className="album-editor-delete" onClick={() => setAsking("delete")}>
          {t("settings_albums.delete")}
        </Button>
      </div>
      {trimming && (
        <VideoTrimDialog
          file={trimming.file}
          onCancel={() => {
            trimming.answer(null);
            setTrimming(null);
          }}
          onConfirm={(kept) => {
            trimming.answer(kept);
            setTrimming(null);
          }}
        />
      )}
      <ConfirmDialog
        open={asking !== null}
        onOpenChange={(o) => !o && setAsking(null)}
        title={asking === "delete" ? t("settings_albums.delete") : t("settings_albums.remove_all")}
        description={asking === "delete" ? t("settings_albums.this_album_and_all_its_content") : t("settings_albums.this_will_remove_access_for_everyone")}
        confirmLabel={asking === "delete" ? t("settings_albums.delete") : t("settings_albums.remove_all")}
        cancelLabel={t("chat.cancel")}
        danger
        onConfirm={() => {
          const what = asking;
          setAsking(null);
          if (what === "remove_all") void removeAll();
          else if (what === "delete")
            void attempt(() => api.remove(albumId), "settings_albums.album_deleted", "api.errors.delete_album").then((ok) => {
              if (!ok) return;
              onOpenChange(false);
              onDeleted?.();
            });
        }}
      />
    </Sheet>
  );
}
