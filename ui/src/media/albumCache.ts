import { useEffect, useSyncExternalStore } from "react";
import { getAlbum, getAlbumItem, noteAlbumSeen, profileDb, saveAlbumCover, saveAlbumItem, type ProfileDb } from "../db";
import { proxiedAddress } from "./addresses";
import { mediaFiles, type MediaFiles } from "./files";

// Covers and item thumbnails of the albums seen in chats, kept in the profile's media
// folder so an album message shows its cover straight from the device, with the media
// host slow or gone. A cover is known by the address it came from without its query (the
// service signs its addresses anew), and is fetched again only when a newer message of the
// album names another. Each address is tried once per page life; a failed one again with
// the next message that names it. Replaced files are left to the sweep.

export function coverSource(address: string): string {
  const cut = address.search(/[?#]/);
  return cut < 0 ? address : address.slice(0, cut);
}

export interface CoverSighting {
  albumId: string;
  coverUrl: string | null;
  ownerProfileId: string | null;
  albumName: string | null;
  conversationId: string | null;
  messageId: string | null;
  // The message's time: an older message never replaces what a newer one brought.
  sentAt: number;
}

export interface ItemSighting {
  albumId: string;
  contentId: string;
  contentType: string | null;
  // The item's preview address; for a video without one, `poster` asks the service.
  address: string | null;
  poster?: () => Promise<string | null>;
  remainingViews?: number | null;
  isViewable?: boolean | null;
}

type Files = Pick<MediaFiles, "download" | "local">;

export class AlbumCache {
  private readonly covers = new Map<string, string>();
  private readonly thumbs = new Map<string, string>();
  // Albums whose kept cover was read this page life.
  private readonly read = new Map<string, Promise<void>>();
  // albumId|source pairs fetched or being fetched; a failure takes its pair out again.
  private readonly tried = new Set<string>();
  private readonly newest = new Map<string, number>();
  // One capture at a time per album, in the order the messages came.
  private readonly queue = new Map<string, Promise<unknown>>();
  private readonly pendingThumbs = new Map<string, Promise<string | null>>();
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly files: Files = mediaFiles(),
    private readonly db: () => ProfileDb = profileDb,
    private readonly log: Pick<Console, "warn"> = console,
  ) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private changed(): void {
    for (const listener of this.listeners) listener();
  }

  cover(albumId: string): string | undefined {
    return this.covers.get(albumId);
  }

  thumb(contentId: string): string | undefined {
    return this.thumbs.get(contentId);
  }

  // The kept cover of an album, read from the database once per page life.
  load(albumId: string): Promise<void> {
    let done = this.read.get(albumId);
    if (!done) {
      done = (async () => {
        try {
          const row = await getAlbum(this.db(), albumId);
          if (row?.previewCoverFile && !this.covers.has(albumId)) {
            this.covers.set(albumId, this.files.local(row.previewCoverFile, row.previewCoverMimeType, "image"));
            this.changed();
          }
        } catch (error) {
          this.log.warn("[album-cache] cover not read", error);
        }
      })();
      this.read.set(albumId, done);
    }
    return done;
  }

  // An album message was seen: its album is noted and its cover kept when it is new.
  see(s: CoverSighting): Promise<void> {
    const previous = this.queue.get(s.albumId) ?? Promise.resolve();
    const next = previous.then(() => this.keepCover(s)).catch((error: unknown) => this.log.warn("[album-cache] cover not kept", error));
    this.queue.set(s.albumId, next);
    return next;
  }

  private async keepCover(s: CoverSighting): Promise<void> {
    await this.load(s.albumId);
    if ((this.newest.get(s.albumId) ?? -Infinity) > s.sentAt) return;
    this.newest.set(s.albumId, s.sentAt);
    const db = this.db();
    await noteAlbumSeen(db, s);
    if (!s.coverUrl) return;
    const source = coverSource(s.coverUrl);
    const row = await getAlbum(db, s.albumId);
    if (row?.previewCoverFile && row.previewCoverSource === source) return;
    const key = `${s.albumId}|${source}`;
    if (this.tried.has(key)) return;
    this.tried.add(key);
    const address = await this.files.download(s.coverUrl, async (f) => {
      await saveAlbumCover(db, s.albumId, f.file, f.mimeType, source);
      return this.files.local(f.file, f.mimeType, "image");
    });
    if (!address) {
      this.tried.delete(key);
      return;
    }
    this.covers.set(s.albumId, address);
    this.changed();
  }

  // An item's thumbnail: the kept one, else fetched from its address (or its poster) and
  // kept with the item's view state. Null when it can't be had.
  captureThumb(s: ItemSighting): Promise<string | null> {
    const known = this.thumbs.get(s.contentId);
    if (known) return Promise.resolve(known);
    let work = this.pendingThumbs.get(s.contentId);
    if (!work) {
      work = this.keepThumb(s)
        .catch((error: unknown) => {
          this.log.warn("[album-cache] thumbnail not kept", error);
          return null;
        })
        .finally(() => this.pendingThumbs.delete(s.contentId));
      this.pendingThumbs.set(s.contentId, work);
    }
    return work;
  }

  private async keepThumb(s: ItemSighting): Promise<string | null> {
    const db = this.db();
    const row = await getAlbumItem(db, s.contentId).catch(() => null);
    let address = row?.thumbFile ? this.files.local(row.thumbFile, row.thumbMimeType, "image") : null;
    if (!address) {
      const remote = s.address ?? (s.poster ? await s.poster() : null);
      if (!remote) return null;
      address = await this.files.download(remote, async (f) => {
        await saveAlbumItem(db, {
          contentId: s.contentId,
          albumId: s.albumId,
          contentType: s.contentType,
          thumbFile: f.file,
          thumbMimeType: f.mimeType,
          remainingViews: s.remainingViews ?? row?.remainingViews ?? null,
          isViewable: s.isViewable ?? row?.isViewable ?? null,
          position: row?.position ?? null,
        });
        return this.files.local(f.file, f.mimeType, "image");
      });
    }
    if (!address) return null;
    this.thumbs.set(s.contentId, address);
    this.changed();
    return address;
  }
}

let cache: AlbumCache | null = null;

export function albumCache(): AlbumCache {
  cache ??= new AlbumCache();
  return cache;
}

// An album's cover as an <img> shows it: the kept file once read, else the message's own
// address through the proxy; the message is noted and its cover kept meanwhile.
export function useAlbumCover(sighting: CoverSighting | null): string | null {
  const c = albumCache();
  const albumId = sighting?.albumId ?? null;
  const kept = useSyncExternalStore(c.subscribe, () => (albumId ? c.cover(albumId) : undefined));
  const coverUrl = sighting?.coverUrl ?? null;
  useEffect(() => {
    if (!sighting) return;
    void c.see(sighting);
    // A sighting is the same while these are.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [c, albumId, coverUrl, sighting?.sentAt, sighting?.messageId]);
  if (kept) return kept;
  return coverUrl ? proxiedAddress(coverUrl) : null;
}

// The kept cover of an album the page knows only by id (no message at hand).
export function useKeptCover(albumId: string | null): string | null {
  const c = albumCache();
  const kept = useSyncExternalStore(c.subscribe, () => (albumId ? c.cover(albumId) : undefined));
  useEffect(() => {
    if (albumId) void c.load(albumId);
  }, [c, albumId]);
  return kept ?? null;
}

// An album item's thumbnail: kept, else its address through the proxy while it is kept.
export function useAlbumItemThumb(sighting: ItemSighting | null): string | null {
  const c = albumCache();
  const contentId = sighting?.contentId ?? null;
  const kept = useSyncExternalStore(c.subscribe, () => (contentId ? c.thumb(contentId) : undefined));
  useEffect(() => {
    if (sighting && !kept) void c.captureThumb(sighting);
    // A sighting is the same while these are.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [c, contentId, kept, sighting?.address]);
  if (kept) return kept;
  return sighting?.address ? proxiedAddress(sighting.address) : null;
}
