import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { invoke } from "../../bridge/shell";
import { appendCall, describeBody, entryId } from "../../net/callLog";
import { makeCaller, type ServiceDeps } from "../../net/domain";
import { ApiFunctionError } from "../../net/errors";
import type { OwnMedium } from "./slots";

// The editor's own calls: the media list with its moderation states, and the favourite
// songs' catalogue. The music service's Web API is asked by the native side, which holds
// its client credentials and the token they buy: the page names the endpoint and the
// query and gets the answer, never a credential.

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

// One call of the music service's Web API through the native side: {status, body}.
export type MusicCall = (endpoint: "search" | "tracks", query: Record<string, string>) => Promise<{ status: number; body: unknown }>;

// Logged for the developers' inspector like any command, but not taken as word from the
// service: a third party's answer says nothing of the service being reachable or in maintenance.
export const nativeMusicCall: MusicCall = async (endpoint, query) => {
  const args = { endpoint, query };
  const started = Date.now();
  const entry = { id: entryId(started), kind: "command" as const, timestamp: started, method: "INVOKE", path: "music_request" };
  try {
    const answer = await invoke("music_request", args);
    appendCall({ ...entry, durationMs: Date.now() - started, status: answer.status, success: true, requestBody: describeBody(args, "sent"), responseBody: describeBody(answer) });
    return answer;
  } catch (error) {
    appendCall({ ...entry, durationMs: Date.now() - started, status: null, success: false, requestBody: describeBody(args, "sent"), error: describeBody(error) });
    throw error;
  }
};

// Whether the app was configured with the music service's credentials; outside the app
// (or when it cannot tell) there are no songs.
export const songsAvailable = (): Promise<boolean> =>
  invoke("get_music_config").then(
    (answer) => answer.available === true,
    () => false,
  );

export function makeProfileEditApi(deps: ServiceDeps, music: MusicCall = nativeMusicCall) {
  const { read, text } = makeCaller(deps);
  const askMusic = async <S extends z.ZodType>(schema: S, endpoint: "search" | "tracks", query: Record<string, string>) => {
    const failure = text("profile_details.spotify.load_failed");
    const answer = await music(endpoint, query);
    if (answer.status < 200 || answer.status > 299) throw new ApiFunctionError(failure, answer.status, answer.body);
    const parsed = schema.safeParse(answer.body);
    if (!parsed.success) throw new ApiFunctionError(failure, answer.status, answer.body);
    return parsed.data as z.output<S>;
  };
  return {
    getOwnMedia: async (): Promise<OwnMedium[]> =>
      (await read(mediaSchema, "GET /me/profile/media", { failure: "profile_editor.failed_to_update_your_profile_photos" })).items,

    searchSongs: async (q: string): Promise<FavoriteSong[]> =>
      (await askMusic(searchSchema, "search", { q, type: "track", limit: String(searchLimit) })).tracks.items.map(songOf),

    // In batches of 50, the order of `ids` kept; ids the catalogue no longer has are left out.
    getSongs: async (ids: readonly string[]): Promise<FavoriteSong[]> => {
      const out: FavoriteSong[] = [];
      for (let i = 0; i < ids.length; i += songBatch) {
        const answer = await askMusic(tracksSchema, "tracks", { ids: ids.slice(i, i + songBatch).join(",") });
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
  available: () => ["profile-edit", "songs-available"] as const,
};

export const profileEditQueries = {
  songs: (api: Pick<ProfileEditApi, "getSongs">, ids: readonly string[]) =>
    queryOptions({ queryKey: profileEditKeys.songs(ids), queryFn: () => api.getSongs(ids), staleTime: 30 * 60_000 }),
  search: (api: Pick<ProfileEditApi, "searchSongs">, q: string) =>
    queryOptions({ queryKey: profileEditKeys.search(q), queryFn: () => api.searchSongs(q), staleTime: 5 * 60_000, enabled: q.trim() !== "" }),
  // Fixed for the run (the settings are read once when the app starts), and only for it:
  // never kept for the next start, which may be configured otherwise.
  available: () =>
    queryOptions({ queryKey: profileEditKeys.available(), queryFn: songsAvailable, staleTime: Infinity, meta: { persist: false } }),
};
