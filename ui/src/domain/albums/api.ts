import { z } from "zod";
import { makeCaller, type ServiceDeps } from "../../net/domain";
import { isProblem } from "../../net/errors";
import type { Expiration, SharedAlbumItem } from "./model";

// The album calls: my own albums, shares, and the albums others share with me.

const id = z.union([z.string(), z.number()]).transform(String);
const text = z.string().nullish().transform((v) => v ?? null);
const count = z.number().nullish().transform((v) => v ?? 0);

const itemSchema = z.looseObject({
  id,
  contentType: z.string().nullish().transform((v) => v ?? "image/jpeg"),
  url: text,
  thumbUrl: text,
  processing: z.boolean().nullish().transform((v) => v ?? false),
  rejected: z.boolean().nullish().transform((v) => v ?? false),
});
export type AlbumItem = z.output<typeof itemSchema>;

const detailSchema = z.looseObject({
  id,
  name: z.string().nullish().transform((v) => v ?? ""),
  sensitive: z.boolean().nullish().transform((v) => v ?? false),
  items: z.array(itemSchema).nullish().transform((v) => v ?? []),
});
export type AlbumDetail = z.output<typeof detailSchema>;

const summarySchema = z.looseObject({
  id,
  name: z.string().nullish().transform((v) => v ?? ""),
  coverUrl: text,
  imageCount: count,
  videoCount: count,
  hasFace: z.boolean().nullish().transform((v) => v ?? false),
});
export type OwnAlbum = z.output<typeof summarySchema>;

const sharedSchema = z.looseObject({
  album: z.looseObject({
    id,
    name: z.string().nullish().transform((v) => v ?? ""),
    viewable: z.boolean().nullish().transform((v) => v ?? true),
    expiresAt: z.number().nullish().transform((v) => v ?? null),
    expiration: z.unknown(),
    coverUrl: text,
    imageCount: count,
    videoCount: count,
  }),
  owner: z.looseObject({
    profileId: id,
    displayName: text,
    onlineUntil: z.number().nullish().transform((v) => v ?? null),
    distanceKm: z.number().nullish().transform((v) => v ?? null),
  }),
});

export class AlbumGoneError extends Error {}

export interface SharedFilters {
  favorites?: boolean;
  online?: boolean;
  videoOnly?: boolean;
}

export function makeAlbumsApi(deps: ServiceDeps) {
  const { read, send, text: tr } = makeCaller(deps);
  const p = (albumId: string) => ({ id: albumId });
  return {
    listOwn: async () =>
      (await read(z.looseObject({ items: z.array(summarySchema) }), "GET /me/albums", { failure: "api.errors.load_albums" })).items,
    detail: (albumId: string) =>
      read(detailSchema, "GET /albums/{id}", { params: p(albumId), failure: "api.errors.load_album_details" }),
    create: async (name: string) =>
      (await read(z.looseObject({ id }), "POST /albums", { body: { name }, failure: "api.errors.create_album" })).id,
    rename: (albumId: string, name: string) =>
      send("PATCH /albums/{id}", { params: p(albumId), body: { name }, failure: "api.errors.rename_album" }),
    remove: (albumId: string) => send("DELETE /albums/{id}", { params: p(albumId), failure: "api.errors.delete_album" }),
    // Only numeric item ids can be ordered.
    reorder: (albumId: string, itemIds: string[]) => {
      if (!itemIds.every((i) => /^\d+$/.test(i))) return Promise.reject(new Error(tr("settings_albums.cannot_reorder_this_album_due_to")));
      return send("PUT /albums/{id}/items/order", {
        params: p(albumId),
        body: { itemIds: itemIds.map(Number) },
        failure: "api.errors.reorder_content",
      });
    },
    // Drawer media the service copies into the album itself (photos: a video goes up again).
    addFromMedia: (albumId: string, mediaIds: readonly string[], announce: boolean) =>
      send("POST /albums/{id}/items/from-media", {
        params: p(albumId),
        body: { mediaIds: mediaIds.map((m) => (/^\d{1,15}$/.test(m) ? Number(m) : m)), announce },
        failure: "api.errors.add_album_content_by_ids",
      }),
    removeItem: (albumId: string, itemId: string) =>
      send("DELETE /albums/{id}/items/{itemId}", { params: { id: albumId, itemId }, failure: "api.errors.delete_content" }),
    shareWith: (albumId: string, profileId: string, expiration: Expiration) =>
      send("PUT /albums/{id}/shares", {
        params: p(albumId),
        body: { profiles: [{ profileId, expiration }] },
        failure: "chat.errors.album_share_failed",
      }),
    shareToGroup: (groupId: string, albumId: string, expiration: Expiration) =>
      send("PUT /groups/{id}/albums/{albumId}", {
        params: { id: groupId, albumId },
        body: { expiration },
        failure: "chat.errors.album_share_failed",
      }),
    sharedWith: async (albumId: string) =>
      (
        await read(z.looseObject({ profileIds: z.array(id) }), "GET /albums/{id}/shares", {
          params: p(albumId),
          failure: "api.errors.load_album_shares",
        })
      ).profileIds,
    removeShare: (albumId: string, profileId: string) =>
      send("DELETE /albums/{id}/shares/{profileId}", {
        params: { id: albumId, profileId },
        failure: "api.errors.remove_album_share",
      }),
    listShared: async (filters: SharedFilters = {}): Promise<SharedAlbumItem[]> =>
      (
        await read(z.looseObject({ items: z.array(sharedSchema) }), "GET /albums/shared", {
          query: {
            favorites: filters.favorites ? "true" : undefined,
            online: filters.online ? "true" : undefined,
            videoOnly: filters.videoOnly ? "true" : undefined,
          },
          failure: "api.errors.load_shared_albums",
        })
      ).items,
    // Opening someone else's album; a 403 means it can no longer be opened.
    openShared: async (albumId: string) => {
      try {
        await send("POST /albums/{id}/views", { params: p(albumId), failure: "api.errors.open_shared_album" });
      } catch (e) {
        if (isProblem(e) && e.status === 403) throw new AlbumGoneError(tr("settings_albums.this_album_cant_be_opened_anymore"));
        throw e;
      }
    },
    // A video item's poster picture, where the item names no thumbnail of its own.
    poster: async (albumId: string, itemId: string): Promise<string | null> => {
      const answer = await read(z.looseObject({ url: text, posterUrl: text, thumbnailUrl: text }), "GET /albums/{id}/items/{itemId}/poster", {
        params: { id: albumId, itemId },
        failure: "api.errors.load_album_poster",
      });
      return answer.url ?? answer.posterUrl ?? answer.thumbnailUrl;
    },
    viewItem: (albumId: string, itemId: string) =>
      send("POST /albums/{id}/items/{itemId}/views", { params: { id: albumId, itemId } }).catch((e: unknown) =>
        console.warn("[albums] item view not counted", e),
      ),
  };
}

export type AlbumsApi = ReturnType<typeof makeAlbumsApi>;
