import { describe, expect, it } from "vitest";
import { catalogueTable } from "../../net/catalogueTable";
import type { ServiceDeps } from "../../net/domain";
import { BannedTermsError } from "../../net/errors";
import { recordingService, type Reply } from "../../net/recordingService";
import { makeProfilesApi, type DetailSinks, type ProfilesApi } from "./api";

const v1 = (path: string) => `/api/v1${path}`;
const bytes = new Uint8Array([0xff, 0xd8, 0xff, 0x00]);
const detail = { id: 7, displayName: "Sam", media: [{ hash: "h1" }] };
const catalogs = { genders: [{ id: 1, name: "Man" }], pronouns: [{ id: "he" }], tagCategories: [{ key: "fun", tags: [] }] };

function sinks(): DetailSinks & { saved: [string, unknown][]; prefetched: string[][] } {
  const saved: [string, unknown][] = [];
  const prefetched: string[][] = [];
  return {
    saved,
    prefetched,
    saveSnapshot: async (id, d) => void saved.push([id, d]),
    prefetchImages: (hashes) => void prefetched.push(hashes),
  };
}

const make = (deps: ServiceDeps) => makeProfilesApi(deps, sinks());

describe("profile calls", () => {
  catalogueTable<ProfilesApi>(make, {
    getBrowseCards: {
      run: (a) =>
        a.getBrowseCards({ filters: { onlineOnly: true, ageMin: "", genders: "1,2" }, sort: "recent", geohash: "u4pruy", manual: false, cursor: "c2" }),
      sends: {
        method: "GET",
        path: v1("/profiles/nearby"),
        query: { onlineOnly: "true", genders: "1,2", sort: "recent", geohash: "u4pruy", manual: "false", cursor: "c2" },
      },
      answer: { items: [{ id: 5, age: 30 }] },
      gives: { items: [{ id: "5", age: 30 }], nextCursor: null, self: null },
      failure: "api.errors.load_browse_profiles",
    },
    "getBrowseCards exploring by distance": {
      run: (a) => a.getBrowseCards({ sort: "distance", exploreGeohash: "gcpvj0", geohash: "u4pruy", manual: true }),
      sends: { method: "GET", path: v1("/profiles/nearby"), query: { exploreGeohash: "gcpvj0" } },
      answer: { items: [], nextCursor: "n", self: { id: "1" } },
      gives: { items: [], nextCursor: "n", self: { id: "1" } },
      failure: "api.errors.load_browse_profiles",
    },
    getExploreHeatmap: {
      run: (a) => a.getExploreHeatmap(52.5, 13.4),
      sends: { method: "GET", path: v1("/profiles/heatmap"), query: { lat: "52.5", lon: "13.4", spanDegrees: "0.25" } },
      answer: { cells: [] },
      failure: "api.errors.load_explore_heatmap",
    },
    getExplorePlaces: {
      run: (a) => a.getExplorePlaces(),
      sends: { method: "GET", path: v1("/explore/places"), query: {} },
      answer: { items: [{ geohash: "gcpvj0" }] },
      gives: [{ geohash: "gcpvj0" }],
      failure: "api.errors.load_explore_locations",
    },
    getProfileDetail: {
      run: (a) => a.getProfileDetail("7"),
      sends: { method: "GET", path: v1("/profiles/7"), query: {} },
      answer: detail,
      gives: { ...detail, id: "7" },
      failure: "api.errors.load_profile_details",
    },
    getProfiles: {
      run: (a) => a.getProfiles(["1", 2, "3"]),
      sends: { method: "GET", path: v1("/profiles"), query: { ids: "1,2,3" } },
      answer: { items: [] },
      failure: "api.errors.load_profile",
    },
    recordProfileView: {
      run: (a) => a.recordProfileView("9"),
      sends: { method: "POST", path: v1("/profiles/9/views"), query: {} },
      failure: false,
    },
    getOwnProfile: {
      run: (a) => a.getOwnProfile(),
      sends: { method: "GET", path: v1("/me/profile"), query: {} },
      answer: { displayName: "Me" },
      gives: { displayName: "Me" },
      failure: "api.errors.load_profile",
    },
    patchOwnProfile: {
      run: (a) => a.patchOwnProfile({ visibility: { showDistance: false } }),
      sends: { method: "PATCH", path: v1("/me/profile"), query: {}, body: { visibility: { showDistance: false } } },
      answer: { displayName: "Me" },
      failure: "api.errors.save_profile",
    },
    completeProfileSetup: {
      run: (a) => a.completeProfileSetup(),
      sends: { method: "POST", path: v1("/me/profile/setup-done"), query: {} },
      failure: "api.errors.save_profile",
    },
    getUploadedProfileMedia: {
      run: (a) => a.getUploadedProfileMedia(),
      sends: { method: "GET", path: v1("/me/profile/media"), query: {} },
      answer: { items: [{ hash: "a", type: "photo", state: "ready" }] },
      gives: [{ hash: "a", type: "photo", state: "ready" }],
      failure: "api.errors.load_photos",
    },
    setProfileMedia: {
      run: (a) => a.setProfileMedia(["b", "a"]),
      sends: { method: "PUT", path: v1("/me/profile/media"), query: {}, body: { hashes: ["b", "a"] } },
      failure: "api.errors.update_photos",
    },
    deleteProfileMedia: {
      run: (a) => a.deleteProfileMedia(["a/b"]),
      sends: { method: "DELETE", path: v1("/me/profile/media/a%2Fb"), query: {} },
      failure: "api.errors.delete_photos",
    },
    uploadProfilePhoto: {
      run: (a) => a.uploadProfilePhoto(bytes, { contentType: "image/jpeg", takenInApp: true, thumbnail: "100,0,100,0" }),
      sends: {
        method: "POST",
        path: v1("/media/profile"),
        query: { thumbnail: "100,0,100,0" },
        raw: bytes,
        contentType: "image/jpeg",
        signed: true,
      },
      answer: { hash: "new" },
      gives: "new",
      failure: "api.errors.upload_image",
    },
    uploadProfileVideo: {
      run: (a) => a.uploadProfileVideo({ bytes, contentType: "video/mp4", staged: async () => null }),
      sends: { method: "POST", path: v1("/media/profile"), query: {}, raw: bytes, contentType: "video/mp4" },
      answer: { hash: "vid" },
      gives: "vid",
      failure: "api.errors.upload_video",
    },
    getTravelPlans: {
      run: (a) => a.getTravelPlans("7"),
      sends: { method: "GET", path: v1("/profiles/7"), query: {} },
      answer: { id: 7, travelPlans: [{ id: 1, geohash: "u33" }] },
      gives: [{ id: 1, geohash: "u33" }],
      failure: "api.errors.load_travel_plans",
    },
    createTravelPlan: {
      run: (a) => a.createTravelPlan({ geohash: "u33", from: "2027-05-03", to: "2027-05-03" }),
      sends: { method: "POST", path: v1("/me/travel-plans"), query: {}, body: { geohash: "u33", from: "2027-05-03", to: "2027-05-03" } },
      answer: { travelPlans: [] },
      gives: [],
      failure: "api.errors.save_travel_plan",
    },
    updateTravelPlan: {
      run: (a) => a.updateTravelPlan(4, { geohash: "u34" }),
      sends: { method: "PUT", path: v1("/me/travel-plans/4"), query: {}, body: { geohash: "u34" } },
      answer: { travelPlans: [{ id: 4 }] },
      gives: [{ id: 4 }],
      failure: "api.errors.save_travel_plan",
    },
    deleteTravelPlan: {
      run: (a) => a.deleteTravelPlan(4),
      sends: { method: "DELETE", path: v1("/me/travel-plans/4"), query: {} },
      answer: {},
      gives: [],
      failure: "api.errors.delete_travel_plan",
    },
    getSpotifyFavoriteSongIds: {
      run: (a) => a.getSpotifyFavoriteSongIds("7"),
      sends: { method: "GET", path: v1("/profiles/7"), query: {} },
      answer: { id: 7, songIds: ["s1", "s2"] },
      gives: ["s1", "s2"],
      failure: "profile_details.spotify.load_failed",
    },
    setSpotifyFavoriteSongIds: {
      run: (a) => a.setSpotifyFavoriteSongIds(["s1"]),
      sends: { method: "PUT", path: v1("/me/songs"), query: {}, body: { songIds: ["s1"] } },
      failure: "profile_details.spotify.save_failed",
    },
    getCatalogs: {
      run: (a) => a.getCatalogs(),
      sends: { method: "GET", path: v1("/catalogs"), query: {} },
      answer: catalogs,
      gives: catalogs,
      failure: "api.errors.load_genders",
    },
    getManagedGenders: {
      run: (a) => a.getManagedGenders(),
      sends: { method: "GET", path: v1("/catalogs"), query: {} },
      answer: catalogs,
      gives: catalogs.genders,
      failure: "api.errors.load_genders",
    },
    getManagedPronouns: {
      run: (a) => a.getManagedPronouns(),
      sends: { method: "GET", path: v1("/catalogs"), query: {} },
      answer: catalogs,
      gives: catalogs.pronouns,
      failure: "api.errors.load_pronouns",
    },
    getManagedTagCategories: {
      run: (a) => a.getManagedTagCategories(),
      sends: { method: "GET", path: v1("/catalogs"), query: {} },
      answer: catalogs,
      gives: catalogs.tagCategories,
      failure: "api.errors.load_tags",
    },
  });
});

describe("profile details, media and refusals", () => {
  it.each([
    ["its first three media", { id: 1, primaryMediaHash: "p", media: [{ hash: "a" }, { hash: "b" }, { hash: "c" }, { hash: "d" }] }, [["a", "b", "c"]]],
    ["its primary image when it lists no media", { id: 1, primaryMediaHash: "p", media: [] }, [["p"]]],
    ["nothing when it has no image", { id: 1 }, []],
  ])("a profile read keeps a snapshot and fetches ahead %s", async (_, answer, prefetched) => {
    const s = sinks();
    const api = makeProfilesApi(recordingService(() => ({ status: 200, body: answer })).deps, s);
    const read = await api.getProfileDetail("1");
    expect(s.saved).toEqual([["1", read]]);
    expect(s.prefetched).toEqual(prefetched);
  });

  it("still shows a profile whose snapshot could not be saved", async () => {
    const failing: DetailSinks = { saveSnapshot: () => Promise.reject(new Error("no database")), prefetchImages: () => {} };
    const api = makeProfilesApi(recordingService(() => ({ status: 200, body: detail })).deps, failing);
    await expect(api.getProfileDetail("7")).resolves.toMatchObject({ id: "7" });
  });

  it("stops deleting media at the first refusal", async () => {
    const replies: Reply[] = [{ status: 204 }, { status: 500, body: {} }, { status: 204 }];
    const { deps, requests } = recordingService((_, i) => replies[i]);
    await expect(make(deps).deleteProfileMedia(["a", "b", "c"])).rejects.toMatchObject({ message: "api.errors.delete_photos" });
    expect(requests.map((r) => r.path)).toEqual([v1("/me/profile/media/a"), v1("/me/profile/media/b")]);
  });

  it("turns banned words into an error naming them per field", async () => {
    const { deps } = recordingService(() => ({ status: 400, body: { code: "banned_terms", terms: { about: ["foo", 3, "bar"] } } }));
    const error = await make(deps)
      .patchOwnProfile({ about: "foo bar" })
      .catch((e: unknown) => e);
    expect(error).toBeInstanceOf(BannedTermsError);
    expect(error).toMatchObject({ status: 400, fields: { about: ["foo", "bar"] }, message: "api.your_profile_contains_words_that_arent" });
  });

  it("reports the phases of a video sent without native staging, and takes a staged one as it is", async () => {
    const phases: string[] = [];
    const { deps, requests } = recordingService(() => ({ status: 200, body: { hash: "v" } }));
    const api = make(deps);
    await api.uploadProfileVideo({ bytes, contentType: "video/mp4", onProgress: (p, f) => phases.push(`${p} ${f}`) });
    expect(phases).toEqual(["preparing 0", "preparing 1", "uploading 1"]);
    await expect(api.uploadProfileVideo({ bytes, contentType: "video/mp4", staged: async () => "staged-hash" })).resolves.toBe("staged-hash");
    expect(requests).toHaveLength(1);
  });

  it.each([
    ["a card without an id", (a: ProfilesApi) => a.getBrowseCards({}), { items: [{ age: 3 }] }, "api.errors.load_browse_profiles"],
    ["an upload answer without a hash", (a: ProfilesApi) => a.uploadProfilePhoto(bytes, { contentType: "image/png" }), {}, "api.errors.upload_image"],
    ["a catalogue without pronouns", (a: ProfilesApi) => a.getManagedPronouns(), { genders: [], tagCategories: [] }, "api.errors.load_pronouns"],
  ])("refuses %s with its failure text", async (_, run, answer, message) => {
    const api = make(recordingService(() => ({ status: 200, body: answer })).deps);
    await expect(run(api)).rejects.toMatchObject({ name: "MalformedAnswerError", message });
  });
});
