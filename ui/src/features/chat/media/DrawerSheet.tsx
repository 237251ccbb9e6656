import { Camera, Film, ImagePlus, Trash2, Video, Clapperboard } from "lucide-react";
import { useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ChangeEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Banner, Button, CameraDialog, ConfirmDialog, EmptyState, ErrorState, IconButton, RadioGroup, Sheet, Skeleton, Switch, Tab, TabList, TabPanel, Tabs, VideoPoster, VirtualGrid, Picture, showToast } from "../../../kit";
import { listedVideoPictures } from "../../../media/posters";
import { profileDb, removeMediaFromDrawerCollections } from "../../../db";
import { AddToAlbumDialog } from "./AddToAlbumDialog";
import { DrawerCollections } from "./DrawerCollections";
import { DrawerAlbums, type DrawerAlbumsProps } from "./DrawerAlbums";
import { DrawerUploadRefused, uploadToDrawer } from "../../../domain/chat/media/drawerUploads";
import { UploadTiles, useUploadTiles } from "../../../domain/media-upload/UploadTiles";
import { errorText } from "../../../net/errors";
import { usePreferences } from "../../../prefs/PreferencesProvider";
import type { ChatApi } from "../../../domain/chat/api";
import type { ThreadMessage } from "../../../domain/chat/messages";
import { earliestExpiry } from "../../../media/chatMedia";
import { collectionMediaId, drawerPollMs, expiryReloadIn, firstScreenPictures, drawerTileGap, drawerTileMin, isVideoItem, knownEmptyKey, listedFor, skeletonCountsKey, skeletonTiles, withSkeletonCount, orderDrawer, sendSelection, tileAddress, type DrawerItem, type VideoViews } from "./drawer";
import type { ThreadSide } from "../../../domain/chat/media/useChatMedia";
import { proxiedAddress } from "../../../media/addresses";

// The drawer beside the conversation: media kept on the service, picked in order and sent
// one message each.

// The drawer of a chat as the query cache holds it.
const drawerKey = (conversationId: string) => ["chat-drawer", conversationId] as const;

function drawerQuery(api: Pick<ChatApi, "getDrawerMedia">, conversationId: string) {
  return {
    queryKey: drawerKey(conversationId),
    queryFn: async () => {
      const answer = await api.getDrawerMedia(conversationId);
      // Page storage may be unavailable: the markers are then simply not kept.
      try {
        localStorage.setItem(knownEmptyKey, String(answer.length === 0));
        localStorage.setItem(skeletonCountsKey, withSkeletonCount(localStorage.getItem(skeletonCountsKey), "media", answer.length));
      } catch {
        /* ignored */
      }
      return answer;
    },
  };
}

// A prefetched drawer counts as current this long: going back and forth between chats
// asks for it once. Opening it always asks again behind what it shows.
const prefetchFreshMs = 60_000;

// The drawer of the open chat, asked for as soon as the chat can use it: a drawer may hold
// thousands of media, a few hundred KiB to fetch and check, which its first opening would
// otherwise wait for. Null while the chat can't use the drawer (no message yet, archived).
export function usePrefetchedDrawer(api: Pick<ChatApi, "getDrawerMedia">, conversationId: string | null): void {
  const client = useQueryClient();
  useEffect(() => {
    if (conversationId) void client.prefetchQuery({ ...drawerQuery(api, conversationId), staleTime: prefetchFreshMs });
  }, [client, api, conversationId]);
}

// Whether the page holds the chat's drawer list (prefetched or from an earlier opening).
export function useDrawerHeld(conversationId: string): boolean {
  const client = useQueryClient();
  return useSyncExternalStore(
    (changed) => client.getQueryCache().subscribe(changed),
    () => client.getQueryData(drawerKey(conversationId)) !== undefined,
  );
}

// About a screenful of tiles in the sheet (three columns), and a row to spare.
const firstScreenTiles = 24;

// Asks for the pictures of the drawer's first screen, as far as its list is known. Called
// when the drawer is chosen, before the sheet is drawn: they come in while it renders
// instead of being asked for only once it has been drawn.
export function preloadDrawerPictures(client: QueryClient, conversationId: string, byFrequency: boolean): void {
  const list = client.getQueryData<DrawerItem[]>(drawerKey(conversationId));
  if (!list) return;
  for (const address of firstScreenPictures(list, byFrequency, firstScreenTiles)) {
    const picture = new Image();
    picture.decoding = "async";
    picture.src = proxiedAddress(address);
  }
}

export interface DrawerSheetProps {
  api: ChatApi;
  thread: ThreadSide;
  replyTo: ThreadMessage | null;
  // The partner only accepts photos that show a face.
  faceOnly: boolean;
  // Sharing my albums into this chat from the Albums tab.
  albums: Omit<DrawerAlbumsProps, "faceOnly">;
  onClose(): void;
  onSent(): void;
}

export function DrawerSheet({ api, thread, replyTo, faceOnly, albums, onClose, onSent }: DrawerSheetProps) {
  const { t } = useTranslation();
  const prefs = usePreferences();
  const [selected, setSelected] = useState<string[]>([]);
  const [expiring, setExpiring] = useState(prefs.defaultExpiringPhotos);
  const [videoViews, setVideoViews] = useState<VideoViews>("unlimited");
  const [sending, setSending] = useState(false);
  const [deleting, setDeleting] = useState<DrawerItem | null>(null);
  const [addingToAlbum, setAddingToAlbum] = useState(false);
  // A drawer known to be empty shows no skeleton while it is asked again.
  const [knownEmpty] = useState(() => localStorage.getItem(knownEmptyKey) === "true");
  const [placeholders] = useState(() => skeletonTiles(localStorage.getItem(skeletonCountsKey), "media"));

  const client = useQueryClient();
  // What the cache holds shows at once; it is asked for again once the page is idle, so
  // checking the fresh answer never holds up the first pictures.
  const [held] = useState(() => client.getQueryData(drawerKey(thread.conversationId)) !== undefined);
  const drawer = useQuery({
    ...drawerQuery(api, thread.conversationId),
    refetchOnMount: false,
    // Quietly again every 3 s while anything is still being processed.
    refetchInterval: (q) => (q.state.data?.some((i) => i.state === "processing") ? drawerPollMs : false),
    retry: false,
  });
  const { refetch } = drawer;
  useEffect(() => {
    if (!held) return;
    const idle = requestIdleCallback(() => void refetch(), { timeout: 1000 });
    return () => cancelIdleCallback(idle);
  }, [held, refetch]);
  const list = drawer.data ?? null;
  // Signed addresses stop working: the drawer is asked again shortly before the earliest does.
  const lastExpiryReload = useRef(0);
  useEffect(() => {
    const wait = expiryReloadIn(earliestExpiry((list ?? []).flatMap((i) => [i.url, i.thumbnailUrl])), lastExpiryReload.current, Date.now());
    if (wait === null) return;
    const timer = setTimeout(() => {
      lastExpiryReload.current = Date.now();
      void refetch();
    }, wait);
    return () => clearTimeout(timer);
  }, [list, refetch]);
  const error = drawer.error ? errorText(drawer.error, t("chat.errors.load_drawer_media")) : null;
  const load = () => void drawer.refetch();

  const shown = useMemo(
    () => listedFor(orderDrawer(list ?? [], prefs.sortDrawerMediaByFrequency), faceOnly),
    [list, prefs.sortDrawerMediaByFrequency, faceOnly],
  );
  const byId = useMemo(() => new Map((list ?? []).map((i) => [i.mediaId, i])), [list]);
  const chosen = selected.map((id) => byId.get(id)).filter((i): i is DrawerItem => i !== undefined && i.state === "ready");
  const onlyVideos = chosen.length > 0 && chosen.every(isVideoItem);
  const anyVideo = chosen.some(isVideoItem);

  const toggle = (item: DrawerItem) => {
    if (item.state !== "ready") return;
    if (faceOnly && !item.hasFace) {
      showToast(t("chat.no_face_was_found_on_it"), "info");
      return;
    }
    const next = selected.includes(item.mediaId) ? selected.filter((x) => x !== item.mediaId) : [...selected, item.mediaId];
    const picked = next.map((id) => byId.get(id)).filter((i): i is DrawerItem => i !== undefined);
    // Only videos chosen: they start at one view.
    if (picked.length > 0 && picked.every(isVideoItem)) setVideoViews("once");
    setSelected(next);
  };

  const send = async (items: readonly DrawerItem[] = chosen) => {
    if (items.length === 0 || sending) return;
    setSending(true);
    const { local } = thread;
    try {
      await sendSelection(
        items,
        { expiringPhotos: expiring, videoViews, replyTo },
        { conversationId: thread.conversationId, me: thread.me },
        { show: local.place, send: thread.sendInput, replace: local.settle, remove: local.drop },
      );
      setSelected([]);
      onSent();
    } catch (e) {
      showToast(errorText(e, t("chat.failed_to_send_media_from_drawer")), "error");
    } finally {
      setSending(false);
      load();
    }
  };

  // Gone from the service, the medium also leaves every collection (an emptied one goes too).
  const remove = async (item: DrawerItem) => {
    try {
      await api.deleteDrawerMedia(item.mediaId);
    } catch (e) {
      showToast(errorText(e, t("chat.failed_to_delete")), "error");
      return;
    }
    setSelected((s) => s.filter((x) => x !== item.mediaId));
    const id = collectionMediaId(item);
    if (id !== null)
      try {
        await removeMediaFromDrawerCollections(profileDb(), id);
      } catch (e) {
        console.warn("[drawer] collections not updated", e);
      }
    load();
  };

  // Files added from the drawer itself go up one after another as tiles; each that arrives
  // is chosen, ready to send.
  const uploads = useUploadTiles();
  const photoPicker = useRef<HTMLInputElement>(null);
  const videoPicker = useRef<HTMLInputElement>(null);
  const [camera, setCamera] = useState<"photo" | "video" | null>(null);
  const addFiles = (files: readonly File[]) => {
    for (const file of files)
      void uploads.run(file.name, (onProgress) => uploadToDrawer(api, file, onProgress)).then(
        async (mediaId) => {
          await refetch();
          setSelected((s) => (s.includes(mediaId) ? s : [...s, mediaId]));
        },
        (e: unknown) => showToast(e instanceof DrawerUploadRefused ? t(e.key) : errorText(e, t("chat.failed_to_upload_media")), "error"),
      );
  };
  const picked = (e: ChangeEvent<HTMLInputElement>) => {
    const files = [...(e.target.files ?? [])];
    e.target.value = "";
    addFiles(files);
  };

  const itemName = (item: DrawerItem) => t(isVideoItem(item) ? "chat.media_side.drawer_video" : "chat.media_side.drawer_photo", { id: item.mediaId });
  const split = prefs.splitDrawerCategories;
  const mediaPanel: ReactNode = (
    <>
      {faceOnly && <Banner tone="info">{t("chat.only_photos_videos_and_albums_that")}</Banner>}
      <UploadTiles tiles={uploads.tiles} className="upload-tiles chat-drawer-uploads" />
      {error && list === null ? (
        <ErrorState title={t("chat.errors.load_drawer_media")} description={error} onRetry={load} />
      ) : list === null && !knownEmpty ? (
        <div className="chat-drawer-grid" aria-busy="true">
          {Array.from({ length: placeholders }, (_, i) => (
            <Skeleton key={i} height={96} />
          ))}
        </div>
      ) : shown.length === 0 ? (
        <EmptyState title={t("chat.media_side.drawer_empty")} />
      ) : (
        // Thousands of items: only the rows in view are drawn.
        <VirtualGrid
          className="chat-drawer-grid chat-drawer-tiles"
          aria-label={t("chat.drawer")}
          items={shown}
          getKey={(item) => item.mediaId}
          minColumnWidth={drawerTileMin}
          gap={drawerTileGap}
          renderItem={(item) => {
            const order = selected.indexOf(item.mediaId);
            const name = itemName(item);
            return (
              <div className="chat-drawer-tile">
                <button
                  type="button"
                  className="chat-drawer-item"
                  aria-pressed={order >= 0}
                  // The order drawn over a chosen item (beside the button, not in it) is part of its name.
                  aria-label={`${name}${order >= 0 ? ` (${order + 1})` : ""}`}
                  disabled={item.state !== "ready"}
                  data-state={item.state}
                  onClick={() => toggle(item)}
                >
                  {/* Only tiles in view are drawn, so their pictures load at once rather than lazily. */}
                  {isVideoItem(item) ? <VideoPoster {...listedVideoPictures(item)} rule="chat" /> : <Picture rule="chat" src={proxiedAddress(tileAddress(item))} alt="" decoding="async" />}
                  {isVideoItem(item) && <Film className="chat-drawer-kind" size={16} aria-hidden />}
                </button>
                {order >= 0 && (
                  <span className="chat-drawer-order" aria-hidden>
                    {order + 1}
                  </span>
                )}
                <IconButton
                  size="sm"
                  className="chat-drawer-delete"
                  label={t("chat_drawer.delete_from_drawer_item", { name })}
                  icon={<Trash2 />}
                  onClick={() => setDeleting(item)}
                />
              </div>
            );
          }}
        />
      )}
    </>
  );
  const collectionsPanel: ReactNode = <DrawerCollections drawer={list ?? []} sending={sending} onSend={(items) => void send(items)} />;
  const albumsPanel: ReactNode = <DrawerAlbums {...albums} faceOnly={faceOnly} />;
  const count = chosen.length;
  return (
    <Sheet
      open
      onOpenChange={(open) => !open && onClose()}
      title={t("chat.drawer")}
      className="chat-drawer"
      footer={
        <div className="chat-drawer-footer">
          {!onlyVideos && <Switch label={t("chat.expiring_10s")} checked={expiring} onCheckedChange={setExpiring} />}
          {anyVideo && (
            <RadioGroup
              label={t("chat.video_views")}
              value={videoViews}
              onValueChange={(v) => setVideoViews(v as VideoViews)}
              options={[
                { value: "unlimited", label: t("chat.unlimited"), description: t("chat.can_be_watched_as_often_as") },
                { value: "once", label: t("chat.once"), description: t("chat.can_be_watched_one_time") },
                { value: "repeat", label: t("chat.repeat"), description: t("chat.can_be_watched_twice") },
              ]}
            />
          )}
          <Button disabled={count === 0 || sending} onClick={() => setAddingToAlbum(true)}>
            {t("chat_drawer.add_to_album")}
          </Button>
          <Button variant="primary" disabled={count === 0 || sending} onClick={() => void send(chosen)}>
            {expiring && !onlyVideos ? t("chat.send_expiring_count", { count }) : t("chat.send_count", { count })}
          </Button>
        </div>
      }
    >
      {/* Adding sits beside the layout switch, in the row that switch takes anyway. */}
      <div className="chat-drawer-top">
        <div className="chat-drawer-add">
          <input ref={photoPicker} type="file" accept="image/*" multiple hidden aria-label={t("chat.add_photo")} onChange={picked} />
          <input ref={videoPicker} type="file" accept="video/*" multiple hidden aria-label={t("chat.add_video")} onChange={picked} />
          <IconButton size="sm" label={t("chat.add_photo")} icon={<ImagePlus />} onClick={() => photoPicker.current?.click()} />
          <IconButton size="sm" label={t("chat.add_video")} icon={<Clapperboard />} onClick={() => videoPicker.current?.click()} />
          <IconButton size="sm" label={t("chat.take_photo")} icon={<Camera />} onClick={() => setCamera("photo")} />
          <IconButton size="sm" label={t("chat.record_video")} icon={<Video />} onClick={() => setCamera("video")} />
        </div>
        <Button variant="ghost" size="sm" className="chat-drawer-layout" onClick={() => void prefs.setPreferences({ splitDrawerCategories: !split })}>
          {split ? t("chat.show_all_on_one_page") : t("chat.split_into_categories")}
        </Button>
      </div>
      {split ? (
        <Tabs defaultValue="media" className="chat-drawer-tabs">
          <TabList aria-label={t("chat.drawer")}>
            <Tab value="media">{t("photo_viewer.media")}</Tab>
            <Tab value="albums">{t("chat.albums")}</Tab>
            <Tab value="collections">{t("chat.collections")}</Tab>
          </TabList>
          <TabPanel value="media" className="chat-drawer-panel">
            {mediaPanel}
          </TabPanel>
          <TabPanel value="albums" className="chat-drawer-panel">
            {albumsPanel}
          </TabPanel>
          <TabPanel value="collections" className="chat-drawer-panel">
            {collectionsPanel}
          </TabPanel>
        </Tabs>
      ) : (
        // One page: each category under its heading, one after the other.
        <div className="chat-drawer-one-page">
          <section className="chat-drawer-panel" aria-labelledby="chat-drawer-media">
            <h3 id="chat-drawer-media">{t("photo_viewer.media")}</h3>
            {mediaPanel}
          </section>
          <section className="chat-drawer-panel" aria-labelledby="chat-drawer-albums">
            <h3 id="chat-drawer-albums">{t("chat.albums")}</h3>
            {albumsPanel}
          </section>
          <section className="chat-drawer-panel" aria-labelledby="chat-drawer-collections">
            <h3 id="chat-drawer-collections">{t("chat.collections")}</h3>
            {collectionsPanel}
          </section>
        </div>
      )}
      {camera && (
        <CameraDialog
          mode={camera}
          onCancel={() => setCamera(null)}
          onTaken={(file) => {
            setCamera(null);
            addFiles([file]);
          }}
        />
      )}
      {addingToAlbum && (
        <AddToAlbumDialog
          items={chosen}
          onClose={() => setAddingToAlbum(false)}
          onAdded={() => {
            setAddingToAlbum(false);
            setSelected([]);
          }}
        />
      )}
      <ConfirmDialog
        open={deleting !== null}
        onOpenChange={(o) => !o && setDeleting(null)}
        title={t("chat.delete_from_drawer")}
        description={t("chat.this_removes_it_from_your_drawer")}
        confirmLabel={t("chat.delete")}
        cancelLabel={t("chat.cancel")}
        danger
        onConfirm={() => {
          if (deleting) void remove(deleting);
          setDeleting(null);
        }}
      />
    </Sheet>
  );
}
