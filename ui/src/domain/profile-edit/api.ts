import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { makeCaller, type ServiceDeps } from "../../net/domain";
import type { OwnMedium } from "./slots";

// The editor's own calls: the media list with its moderation states, and the favourite
// songs' catalogue. The music service is reached through the service, which holds the
// music service's client credentials and its token: neither ever reaches the page.

export interface FavoriteSong {
  id: string;
  name: string;
  artists: string[];
  albumName: string;
  // The last, smallest album image.
  albumImageUrl: string | null;
  previewUrl: string | null;
  externalUrl: string | null;
  durationMs: number;
}

const trackSchema = z.looseObject({
  id: z.string(),
  name: z.string(),
  artists: z.array(z.looseObject({ name: z.string() })).catch([]),
  album: z
    .looseObject({ name: z.string().catch(""), images: z.array(z.looseObject({ url: z.string() })).catch([]) })
    .nullish(),
  preview_url: z.string().nullish(),
  external_urls: z.looseObject({ spotify: z.string().nullish() }).nullish(),
  duration_ms: z.number().catch(0),
});

export function songOf(track: z.output<typeof trackSchema>): FavoriteSong {
  const images = track.album?.images ?? [];
  return {
    id: track.id,
    name: track.name,
    artists: track.artists.map((a) => a.name),
    albumName: track.album?.name ?? "",
    albumImageUrl: images.length > 0 ? images[images.length - 1].url : null,
    previewUrl: track.preview_url ?? null,
    externalUrl: track.external_urls?.spotify ?? null,
    durationMs: track.duration_ms,
  };
}

const searchSchema = z.looseObject({ tracks: z.looseObject({ items: z.array(trackSchema) }) });
const tracksSchema = z.looseObject({ tracks: z.array(trackSchema.nullable()) });

const mediaSchema = z.looseObject({
  items: z.array(
    z.looseObject({
      hash: z.string().min(1),
      type: z.enum(["image", "video"]).catch("image"),
      state: z.enum(["processing", "ready", "rejected"]).catch("ready"),
      rejectionReason: z.string().nullish(),
    }),
  ),
});

export const songBatch = 50;
export const searchLimit = 20;

export function makeProfileEditApi(deps: ServiceDeps) {
  const { read } = makeCaller(deps);
  return {
    getOwnMedia: async (): Promise<OwnMedium[]> =>
      (await read(mediaSchema, "GET /me/profile/media", { failure: "profile_editor.failed_to_update_your_profile_photos" })).items,

    searchSongs: async (q: string): Promise<FavoriteSong[]> =>
      (
        await read(searchSchema, "GET /music/search", {
          query: { q, type: "track", limit: searchLimit },
          failure: "profile_details.spotify.load_failed",
        })
      ).tracks.items.map(songOf),

    // In batches of 50, the order of `ids` kept; ids the catalogue no longer has are left out.
    getSongs: async (ids: readonly string[]): Promise<FavoriteSong[]> => {
      const out: FavoriteSong[] = [];
      for (let i = 0; i < ids.length; i += songBatch) {
        const batch = ids.slice(i, i + songBatch);
        const answer = await read(tracksSchema, "GET /music/tracks", {
          query: { ids: batch.join(",") },
          failure: "profile_details.spotify.load_failed",
        });
        for (const t of answer.tracks) if (t) out.push(songOf(t));
      }
      return out;
    },
  };
}

export type ProfileEditApi = ReturnType<typeof makeProfileEditApi>;

export const profileEditKeys = {
  ownMedia: () => ["profile-edit", "own-media"] as const,
  songs: (ids: readonly string[]) => ["profile-edit", "songs", ...ids] as const,
  search: (q: string) => ["profile-edit", "song-search", q] as const,
};

export const profileEditQueries = {
  songs: (api: Pick<ProfileEditApi, "getSongs">, ids: readonly string[]) =>
    queryOptions({ queryKey: profileEditKeys.songs(ids), queryFn: () => api.getSongs(ids), staleTime: 30 * 60_000 }),
  search: (api: Pick<ProfileEditApi, "searchSongs">, q: string) =>
    queryOptions({ queryKey: profileEditKeys.search(q), queryFn: () => api.searchSongs(q), staleTime: 5 * 60_000, enabled: q.trim() !== "" }),
};
