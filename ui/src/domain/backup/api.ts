import { z } from "zod";
import { makeCaller, record, type ServiceDeps } from "../../net/domain";

// The service calls of backing up and of bringing restored data back: the favourites
// with their notes and the block list.

const favoriteSchema = z.looseObject({
  profileId: z.union([z.string(), z.number()]).transform(String),
  displayName: z.string().nullish(),
  note: z.string().nullish(),
  phoneNumber: z.string().nullish(),
});
export type Favorite = z.output<typeof favoriteSchema>;

const dataExportSchema = z.looseObject({
  state: z.enum(["none", "pending", "ready", "failed"]),
  validHours: z.number().nullish(),
  expiresAt: z.union([z.string(), z.number()]).nullish(),
  mailedTo: z.string().nullish(),
  password: z.string().nullish(),
  downloadUrl: z.string().nullish(),
});
export type DataExport = z.output<typeof dataExportSchema>;

const idList = z.looseObject({ items: z.array(z.looseObject({ profileId: z.union([z.string(), z.number()]).transform(String) })) });

export function makeBackupApi(deps: ServiceDeps) {
  const { read, send } = makeCaller(deps);
  return {
    getFavorites: async (): Promise<Favorite[]> =>
      (await read(z.looseObject({ items: z.array(favoriteSchema) }), "GET /me/favorites", { failure: "favorites.get_notes_failed" }))
        .items,
    addFavorite: (profileId: string) =>
      send("PUT /profiles/{id}/favorite", { params: { id: profileId }, body: {}, failure: "favorites.add_failed" }),
    setFavoriteNote: (profileId: string, note: string | null, phoneNumber: string | null) =>
      send("PUT /profiles/{id}/favorite", {
        params: { id: profileId },
        body: { note, phoneNumber },
        failure: "favorites.save_note_failed",
      }),
    getBlockedIds: async (): Promise<string[]> =>
      (await read(idList, "GET /me/blocks", { failure: "profile_details.block_failed" })).items.map((b) => b.profileId),
    // The service's own archive of the account, which it prepares and mails on request.
    getDataExport: () => read(dataExportSchema, "GET /me/data-export", { failure: "data_export.request_failed" }),
    requestDataExport: () =>
      read(dataExportSchema, "POST /me/data-export", {
        failure: "data_export.request_failed",
        codes: { rate_limited: "data_backup.youve_requested_your_data_several_times" },
      }),
    deleteDataExport: () => send("DELETE /me/data-export", { failure: "data_export.request_failed" }),
    // The own profile, as a restored copy is compared with it and applied to it.
    getOwnProfile: () => read(record, "GET /me/profile", { failure: "api.errors.load_profile" }),
    patchOwnProfile: (change: Record<string, unknown>) =>
      send("PATCH /me/profile", { body: change, failure: "api.errors.save_profile" }),
    setSongs: (songIds: readonly string[]) =>
      send("PUT /me/songs", { body: { songIds }, failure: "profile_details.spotify.save_failed" }),
    addTrip: (trip: Record<string, unknown>) =>
      send("POST /me/travel-plans", { body: trip, failure: "api.errors.save_travel_plan" }),
    setProfilePhotos: (hashes: readonly string[]) =>
      send("PUT /me/profile/media", { body: { hashes }, failure: "api.errors.update_photos" }),
    blockProfile: (profileId: string) =>
      send("PUT /profiles/{id}/block", { params: { id: profileId }, failure: "profile_details.block_failed" }),
  };
}
export type BackupApi = ReturnType<typeof makeBackupApi>;
