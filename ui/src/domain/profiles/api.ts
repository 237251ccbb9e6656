import { queryOptions } from "@tanstack/react-query";
import { z } from "zod";
import { profileDb, saveProfileSnapshot } from "../../db";
import { makeCaller, record, type ServiceDeps } from "../../net/domain";
import { BannedTermsError, isProblem } from "../../net/errors";
import { preloadProfileImages } from "../../media/preload";

// Profiles: browsing, one profile's detail, the own profile with its media, trips and
// songs, and the catalogues of genders, pronouns and tags.

const id = z.union([z.string(), z.number()]).transform(String);

// Cards and details are read whole by their screens, which give every absent field its
// default; only the id a card is useless without is required here.
const cardSchema = z.looseObject({ id });
export type BrowseCard = z.output<typeof cardSchema>;

const browseSchema = z.looseObject({
  items: z.array(cardSchema),
  nextCursor: z
    .string()
    .nullish()
    .transform((c) => c ?? null),
  self: cardSchema.nullish().transform((s) => s ?? null),
});
export type BrowsePage = z.output<typeof browseSchema>;

type QueryValue = string | number | boolean | null | undefined;

export interface BrowseRequest {
  // The filters already as query keys and values (the grid maps its selection).
  filters?: Record<string, QueryValue>;
  // The service's sort name; "distance" is its default and is not sent.
  sort?: string;
  // Browsing another place; the own position is then not sent.
  exploreGeohash?: string | null;
  geohash?: string | null;
  // Whether the own position was set by hand.
  manual?: boolean;
  cursor?: string | null;
}

const mediaItem = z.looseObject({ hash: z.string() });

export const profileDetailSchema = z.looseObject({
  id,
  primaryMediaHash: z.string().nullish(),
  media: z.array(mediaItem).nullish(),
});
export type ProfileDetail = z.output<typeof profileDetailSchema>;

const travelPlansSchema = z.looseObject({ travelPlans: z.array(record).nullish().transform((p) => p ?? []) });
export type TravelPlan = z.output<typeof record>;

const ownMediaSchema = z.looseObject({
  items: z.array(z.looseObject({ hash: z.string(), type: z.string().nullish(), state: z.string().nullish() })),
});
export type OwnMedia = z.output<typeof ownMediaSchema>["items"][number];

const catalogEntry = z.looseObject({ id: z.union([z.string(), z.number()]) });
const catalogsSchema = z.looseObject({
  genders: z.array(catalogEntry),
  pronouns: z.array(catalogEntry),
  tagCategories: z.array(record),
});
export type Catalogs = z.output<typeof catalogsSchema>;

const hashAnswer = z.looseObject({ hash: z.string().min(1) });

export interface UploadOptions {
  contentType: string;
  // Taken with the app's own camera: the request is sent signed.
  takenInApp?: boolean;
  onUploadProgress?: (fraction: number) => void;
}

export type VideoPhase = "preparing" | "uploading";

export interface VideoUpload {
  bytes: Uint8Array;
  contentType: string;
  // The native staged upload: the new hash, or null when this installation has none.
  staged?: () => Promise<string | null>;
  onProgress?: (phase: VideoPhase, fraction: number) => void;
}

// What reading a profile leaves behind: a snapshot for offline starts, and the first
// images fetched ahead of the screen that shows them.
export interface DetailSinks {
  saveSnapshot(profileId: string, detail: ProfileDetail): Promise<void>;
  prefetchImages(hashes: string[]): void;
}

export const pageDetailSinks: DetailSinks = {
  saveSnapshot: (profileId, detail) => saveProfileSnapshot(profileDb(), profileId, detail),
  prefetchImages: preloadProfileImages,
};

const prefetchedImages = 3;

// Field name to the words found; anything else in the answer is left out.
function bannedTerms(terms: unknown): Record<string, string[]> {
  const parsed = z.record(z.string(), z.array(z.unknown())).safeParse(terms);
  if (!parsed.success) return {};
  return Object.fromEntries(
    Object.entries(parsed.data).map(([field, words]) => [field, words.filter((w): w is string => typeof w === "string")]),
  );
}

export function makeProfilesApi(deps: ServiceDeps, sinks: DetailSinks = pageDetailSinks) {
  const { read, send, text } = makeCaller(deps);

  const detail = (profileId: string, failure: string) =>
    read(profileDetailSchema, "GET /profiles/{id}", { params: { id: profileId }, failure });

  const uploadMedia = async (bytes: Uint8Array, options: UploadOptions, failure: string, thumbnail?: string) =>
    (
      await read(hashAnswer, "POST /media/profile", {
        body: bytes,
        contentType: options.contentType,
        takenInApp: options.takenInApp,
        onUploadProgress: options.onUploadProgress,
        query: { thumbnail },
        failure,
      })
    ).hash;

  return {
    getBrowseCards: (request: BrowseRequest) =>
      read(browseSchema, "GET /profiles/nearby", {
        query: {
          ...request.filters,
          sort: request.sort === "distance" ? undefined : request.sort,
          ...(request.exploreGeohash
            ? { exploreGeohash: request.exploreGeohash }
            : { geohash: request.geohash, manual: request.manual === undefined ? undefined : String(request.manual) }),
          cursor: request.cursor,
        },
        failure: "api.errors.load_browse_profiles",
      }),

    getExploreHeatmap: (lat: number, lon: number, spanDegrees = 0.25) =>
      read(z.looseObject({ cells: z.array(z.unknown()) }), "GET /profiles/heatmap", {
        query: { lat, lon, spanDegrees },
        failure: "api.errors.load_explore_heatmap",
      }),

    getExplorePlaces: async () =>
      (await read(z.looseObject({ items: z.array(record) }), "GET /explore/places", { failure: "api.errors.load_explore_locations" }))
        .items,

    // The detail alone, for the grid's background reads that store it themselves.
    readProfileDetail: (profileId: string): Promise<ProfileDetail> => detail(profileId, "api.errors.load_profile_details"),

    // Keeps a snapshot and fetches the first images ahead; neither may fail the read.
    getProfileDetail: async (profileId: string): Promise<ProfileDetail> => {
      const profile = await detail(profileId, "api.errors.load_profile_details");
      sinks.saveSnapshot(profileId, profile).catch((error: unknown) => console.warn("[profile-snapshot] not saved", error));
      const hashes = (profile.media ?? []).map((m) => m.hash);
      if (hashes.length === 0 && profile.primaryMediaHash) hashes.push(profile.primaryMediaHash);
      if (hashes.length > 0) sinks.prefetchImages(hashes.slice(0, prefetchedImages));
      return profile;
    },

    getProfiles: (profileIds: readonly (string | number)[]) =>
      read(record, "GET /profiles", { query: { ids: profileIds.join(",") }, failure: "api.errors.load_profile" }),

    // A view that was not recorded is only in the call log.
    recordProfileView: (profileId: string) =>
      send("POST /profiles/{id}/views", { params: { id: profileId } }).catch(() => undefined),

    getOwnProfile: () => read(record, "GET /me/profile", { failure: "api.errors.load_profile" }),

    // Words the service refuses come back as a BannedTermsError naming them per field.
    patchOwnProfile: async (change: Record<string, unknown>) => {
      try {
        return await read(record, "PATCH /me/profile", { body: change, failure: "api.errors.save_profile" });
      } catch (error) {
        if (!isProblem(error, "banned_terms")) throw error;
        throw new BannedTermsError(
          text("api.your_profile_contains_words_that_arent", "Your profile contains words that aren't allowed. Nothing was saved."),
          bannedTerms(error.problem.terms),
          error.problem,
        );
      }
    },

    completeProfileSetup: () => send("POST /me/profile/setup-done", { failure: "api.errors.save_profile" }),

    getUploadedProfileMedia: async (): Promise<OwnMedia[]> =>
      (await read(ownMediaSchema, "GET /me/profile/media", { failure: "api.errors.load_photos" })).items,

    setProfileMedia: (hashes: readonly string[]) =>
      send("PUT /me/profile/media", { body: { hashes }, failure: "api.errors.update_photos" }),

    // One call per hash in order, stopping at the first that fails.
    deleteProfileMedia: async (hashes: readonly string[]): Promise<void> => {
      for (const hash of hashes) await send("DELETE /me/profile/media/{hash}", { params: { hash }, failure: "api.errors.delete_photos" });
    },

    // `thumbnail` is the square crop as "bottom,left,right,top" pixels.
    uploadProfilePhoto: (bytes: Uint8Array, options: UploadOptions & { thumbnail?: string }) =>
      uploadMedia(bytes, options, "api.errors.upload_image", options.thumbnail),

    uploadProfileVideo: async (video: VideoUpload): Promise<string> => {
      video.onProgress?.("preparing", 0);
      const staged = video.staged ? await video.staged() : null;
      if (staged !== null) return staged;
      video.onProgress?.("preparing", 1);
      const hash = await uploadMedia(
        video.bytes,
        { contentType: video.contentType, onUploadProgress: (f) => video.onProgress?.("uploading", f) },
        "api.errors.upload_video",
      );
      video.onProgress?.("uploading", 1);
      return hash;
    },

    getTravelPlans: async (profileId: string): Promise<TravelPlan[]> =>
      (await read(travelPlansSchema, "GET /profiles/{id}", { params: { id: profileId }, failure: "api.errors.load_travel_plans" }))
        .travelPlans,

    createTravelPlan: async (plan: Record<string, unknown>): Promise<TravelPlan[]> =>
      (await read(travelPlansSchema, "POST /me/travel-plans", { body: plan, failure: "api.errors.save_travel_plan" })).travelPlans,

    updateTravelPlan: async (planId: string | number, plan: Record<string, unknown>): Promise<TravelPlan[]> =>
      (
        await read(travelPlansSchema, "PUT /me/travel-plans/{id}", {
          params: { id: planId },
          body: plan,
          failure: "api.errors.save_travel_plan",
        })
      ).travelPlans,

    deleteTravelPlan: async (planId: string | number): Promise<TravelPlan[]> =>
      (await read(travelPlansSchema, "DELETE /me/travel-plans/{id}", { params: { id: planId }, failure: "api.errors.delete_travel_plan" }))
        .travelPlans,

    getSpotifyFavoriteSongIds: async (profileId: string): Promise<string[]> =>
      (
        await read(
          z.looseObject({
            songIds: z
              .array(z.string())
              .nullish()
              .transform((s) => s ?? []),
          }),
          "GET /profiles/{id}",
          { params: { id: profileId }, failure: "profile_details.spotify.load_failed" },
        )
      ).songIds,

    setSpotifyFavoriteSongIds: (songIds: readonly string[]) =>
      send("PUT /me/songs", { body: { songIds }, failure: "profile_details.spotify.save_failed" }),

    getCatalogs: () => read(catalogsSchema, "GET /catalogs", { failure: "api.errors.load_genders" }),

    getManagedGenders: async () => (await read(catalogsSchema, "GET /catalogs", { failure: "api.errors.load_genders" })).genders,

    getManagedPronouns: async () => (await read(catalogsSchema, "GET /catalogs", { failure: "api.errors.load_pronouns" })).pronouns,

    // The service answers in the language of the request's headers; the key names it.
    getManagedTagCategories: async () =>
      (await read(catalogsSchema, "GET /catalogs", { failure: "api.errors.load_tags" })).tagCategories,
  };
}

export type ProfilesApi = ReturnType<typeof makeProfilesApi>;

export const profileKeys = {
  detail: (profileId: string) => ["profile", profileId] as const,
  own: () => ["my-own-profile"] as const,
  ownMedia: (profileId: string | number) => ["my-profile-media", profileId] as const,
  travelPlans: (profileId: string) => ["travel-plans", profileId] as const,
  songs: (profileId: string) => ["spotify-favorites", profileId] as const,
  genders: () => ["managed-genders"] as const,
  pronouns: () => ["managed-pronouns"] as const,
  tagCategories: (language: string) => ["managed-tag-categories", language] as const,
  explorePlaces: () => ["explore-places"] as const,
  heatmap: (lat: number, lon: number) => ["explore-heatmap", lat, lon] as const,
};

const minutes = (n: number) => n * 60_000;

export const profileQueries = {
  detail: (api: Pick<ProfilesApi, "getProfileDetail">, profileId: string) =>
    queryOptions({ queryKey: profileKeys.detail(profileId), queryFn: () => api.getProfileDetail(profileId), staleTime: minutes(1) }),
  own: (api: Pick<ProfilesApi, "getOwnProfile">) =>
    queryOptions({ queryKey: profileKeys.own(), queryFn: () => api.getOwnProfile(), staleTime: minutes(5) }),
  travelPlans: (api: Pick<ProfilesApi, "getTravelPlans">, profileId: string) =>
    queryOptions({ queryKey: profileKeys.travelPlans(profileId), queryFn: () => api.getTravelPlans(profileId), staleTime: minutes(5) }),
  songs: (api: Pick<ProfilesApi, "getSpotifyFavoriteSongIds">, profileId: string) =>
    queryOptions({ queryKey: profileKeys.songs(profileId), queryFn: () => api.getSpotifyFavoriteSongIds(profileId), staleTime: minutes(5) }),
  genders: (api: Pick<ProfilesApi, "getManagedGenders">) =>
    queryOptions({ queryKey: profileKeys.genders(), queryFn: () => api.getManagedGenders(), staleTime: Infinity }),
  pronouns: (api: Pick<ProfilesApi, "getManagedPronouns">) =>
    queryOptions({ queryKey: profileKeys.pronouns(), queryFn: () => api.getManagedPronouns(), staleTime: Infinity }),
  tagCategories: (api: Pick<ProfilesApi, "getManagedTagCategories">, language: string) =>
    queryOptions({ queryKey: profileKeys.tagCategories(language), queryFn: () => api.getManagedTagCategories(), staleTime: Infinity }),
  explorePlaces: (api: Pick<ProfilesApi, "getExplorePlaces">) =>
    queryOptions({ queryKey: profileKeys.explorePlaces(), queryFn: () => api.getExplorePlaces(), staleTime: Infinity, gcTime: Infinity, retry: 1 }),
  heatmap: (api: Pick<ProfilesApi, "getExploreHeatmap">, lat: number, lon: number) =>
    // Fresh for ten minutes and never asked again on failure: the map simply goes without it.
    queryOptions({ queryKey: profileKeys.heatmap(lat, lon), queryFn: () => api.getExploreHeatmap(lat, lon), staleTime: minutes(10), retry: false }),
};
