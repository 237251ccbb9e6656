import { Images } from "lucide-react";
import { useQuery } from "@tanstack/react-query";
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { conversationMessages, profileDb } from "../../../db";
import { EmptyState, ErrorState, Sheet, Skeleton, Tab, TabList, TabPanel, Tabs, VideoPoster, Picture } from "../../../kit";
import { listedVideoPictures } from "../../../media/posters";
import { proxiedAddress } from "../../../media/addresses";
import type { ChatApi } from "../../../domain/chat/api";
import { AlbumCover } from "../../albums/AlbumCover";
import { MediaViewer } from "./MediaViewer";
import { mergeSheet, storedMedia, type SheetMedia } from "./mediaSheet";

// A conversation's media: the albums the partner shares with me, and the pictures and
// videos received and sent, each opening full screen among the others of its side.

export interface SharedAlbum {
  id: string;
  name: string;
  coverUrl: string | null;
  imageCount: number;
  videoCount: number;
}

function readAlbum(raw: Record<string, unknown>): SharedAlbum | null {
  const id = typeof raw.id === "number" || typeof raw.id === "string" ? String(raw.id) : null;
  if (!id) return null;
  const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return {
    id,
    name: typeof raw.name === "string" ? raw.name : "",
    coverUrl: typeof raw.coverUrl === "string" ? raw.coverUrl : typeof raw.thumbnailUrl === "string" ? raw.thumbnailUrl : null,
    imageCount: count(raw.imageCount),
    videoCount: count(raw.videoCount),
  };
}

export interface MediaSheetProps {
  api: ChatApi;
  conversationId: string;
  me: string;
  // The other person of a direct chat, whose shared albums are listed.
  partner: string | null;
  partnerName: string;
  onOpenAlbum(albumId: string): void;
  onClose(): void;
}

type Side = "received" | "sent";

export function MediaSheet({ api, conversationId, me, partner, partnerName, onOpenAlbum, onClose }: MediaSheetProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState<{ side: Side; key: string } | null>(null);

  const albums = useQuery({
    queryKey: ["chat-media-sheet", "albums", partner],
    queryFn: async () => (partner ? (await api.getSharedAlbumsForProfile(partner)).map(readAlbum).filter((a): a is SharedAlbum => a !== null) : []),
    retry: false,
  });

  const media = useQuery({
    queryKey: ["chat-media-sheet", "media", conversationId],
    queryFn: async () => {
      // What the device keeps comes first; the service's lists only add to it.
      let stored: SheetMedia[] = [];
      try {
        stored = storedMedia(await conversationMessages(profileDb(), conversationId), me);
      } catch (error) {
        console.warn("[chat] stored media not read", error);
      }
      const [sent, received] = await Promise.all([
        api.getConversationMedia(conversationId, "sent"),
        api.getConversationMedia(conversationId, "received"),
      ]).catch((error: unknown) => {
        // The service's lists failing leaves what the device has; with nothing, the error shows.
        if (stored.length === 0) throw error;
        console.warn("[chat] conversation media not loaded", error);
        return [[], []];
      });
      return mergeSheet(stored, sent, received);
    },
    retry: false,
  });

  const alt = (m: SheetMedia) =>
    m.mine
      ? t(m.kind === "video" ? "photo_viewer.my_video" : "photo_viewer.my_photo")
      : t(m.kind === "video" ? "photo_viewer.video_from_name" : "photo_viewer.photo_from_name", { name: partnerName });

  const grid = (side: Side) => {
    if (media.isPending)
      return (
        <div className="chat-media-grid" aria-busy="true">
          {Array.from({ length: 6 }, (_, i) => (
            <Skeleton key={i} height={96} />
          ))}
        </div>
      );
    if (media.isError) return <ErrorState title={t("photo_viewer.load_failed")} onRetry={() => void media.refetch()} retrying={media.isFetching} />;
    const list = media.data[side];
    if (list.length === 0) return <EmptyState icon={<Images />} title={t(side === "received" ? "photo_viewer.nothing_received" : "photo_viewer.nothing_sent")} />;
    return (
      <ul className="chat-media-grid" aria-label={t(side === "received" ? "chat.received" : "chat.sent")}>
        {list.map((m) => (
          <li key={m.key}>
            <button type="button" className="chat-media-item" aria-label={alt(m)} onClick={() => setOpen({ side, key: m.key })}>
              {m.kind === "video" ? (
                <VideoPoster {...listedVideoPictures(m)} playMark />
              ) : (
                <Picture src={proxiedAddress(m.url)} alt="" loading="lazy" />
              )}
            </button>
          </li>
        ))}
      </ul>
    );
  };

  const viewing = useMemo(() => {
    if (!open || !media.data) return null;
    const list = media.data[open.side];
    return { list, start: Math.max(0, list.findIndex((m) => m.key === open.key)) };
  }, [open, media.data]);

  return (
    <>
      <Sheet open onOpenChange={(o) => !o && onClose()} side="end" title={t("photo_viewer.media")} className="chat-media-sheet">
        <Tabs defaultValue={partner ? "albums" : "received"}>
          <TabList aria-label={t("photo_viewer.media_of_name", { name: partnerName })}>
            {partner && <Tab value="albums">{t("chat.albums")}</Tab>}
            <Tab value="received">{t("chat.received")}</Tab>
            <Tab value="sent">{t("chat.sent")}</Tab>
          </TabList>
          {partner && (
            <TabPanel value="albums">
              {albums.isPending ? (
                <Skeleton height={72} />
              ) : !albums.data || albums.data.length === 0 ? (
                <EmptyState icon={<Images />} title={t("chat.no_albums_shared_yet")} />
              ) : (
                <ul className="chat-media-albums" aria-label={t("chat.albums")}>
                  {albums.data.map((a) => (
                    <li key={a.id}>
                      <button type="button" className="chat-media-album" onClick={() => onOpenAlbum(a.id)}>
                        <AlbumCover albumId={a.id} coverUrl={a.coverUrl} className="chat-media-album-picture" iconClassName="chat-media-album-cover" />
                        <span className="chat-media-album-text">
                          <strong>{a.name}</strong>
                          <span>{`${t("photo_viewer.photo_count", { count: a.imageCount })} · ${t("photo_viewer.video_count", { count: a.videoCount })}`}</span>
                        </span>
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </TabPanel>
          )}
          <TabPanel value="received">{grid("received")}</TabPanel>
          <TabPanel value="sent">{grid("sent")}</TabPanel>
        </Tabs>
      </Sheet>
      {viewing && (
        <MediaViewer
          title={t(open?.side === "sent" ? "chat.sent" : "chat.received")}
          me={me}
          start={viewing.start}
          items={viewing.list.map((m) => ({
            key: m.key,
            src: proxiedAddress(m.url, m.kind === "video" ? { as: "video" } : undefined),
            alt: alt(m),
            video: m.kind === "video",
            poster: m.kind === "video" ? listedVideoPictures(m).poster : undefined,
          }))}
          onClose={() => setOpen(null)}
        />
      )}
    </>
  );
}
