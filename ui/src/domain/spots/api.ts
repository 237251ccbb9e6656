import { z } from "zod";
import { makeCaller, record, type ServiceDeps } from "../../net/domain";

// Cruising spots: the spots around, one spot's detail, suggestions, votes, check-ins and
// arrivals, photos, chat requests to anonymous people, and the auto check-in preference.
// Every call fails with the same text; the sheets turn a refusal's `reason` into their own.

const FAILURE = "cruising.errors.generic";
const when = z.number().nullish();
const spotId = z.union([z.string(), z.number()]).transform(String);

export const spotSchema = z.looseObject({
  id: spotId,
  name: z.string(),
  category: z.string().nullish(),
  description: z.string().nullish(),
  lat: z.number(),
  lon: z.number(),
  status: z.enum(["pending", "approved", "rejected"]),
  reviewNote: z.string().nullish(),
  confirmations: z.number().nullish(),
  rejections: z.number().nullish(),
  myVote: z.enum(["confirm", "reject"]).nullish(),
  mine: z.boolean().nullish(),
  photoUrl: z.string().nullish(),
  photoThumbUrl: z.string().nullish(),
  photoMine: z.boolean().nullish(),
  checkInCount: z.number().nullish(),
  arrivingCount: z.number().nullish(),
});
export type Spot = z.output<typeof spotSchema>;

const checkInSchema = z.looseObject({
  spotId,
  checkedInAt: when,
  expiresAt: when,
  anonymous: z.boolean().nullish(),
  note: z.string().nullish(),
});
export type CheckIn = z.output<typeof checkInSchema>;

const arrivalSchema = z.looseObject({
  spotId,
  minutes: z.number().nullish(),
  arrivesAt: when,
  anonymous: z.boolean().nullish(),
  note: z.string().nullish(),
});
export type Arrival = z.output<typeof arrivalSchema>;

const spotListSchema = z.looseObject({
  items: z.array(spotSchema),
  checkIn: checkInSchema.nullish().transform((c) => c ?? null),
  arrival: arrivalSchema.nullish().transform((a) => a ?? null),
});
export type SpotList = z.output<typeof spotListSchema>;

const anonymousPerson = z.looseObject({
  handle: z.string().nullish(),
  checkedInAt: when,
  arrivesAt: when,
  me: z.boolean().nullish(),
  request: z.string().nullish(),
  note: z.string().nullish(),
  revealed: z.boolean().nullish(),
});
export type AnonymousPerson = z.output<typeof anonymousPerson>;

const visiblePerson = z.looseObject({
  profileId: spotId,
  displayName: z.string().nullish(),
  checkedInAt: when,
  arrivesAt: when,
  note: z.string().nullish(),
});
export type VisiblePerson = z.output<typeof visiblePerson>;

// People who were at the spot a while ago: visible ones with their profile, anonymous ones
// as a person without a way to reach them (older answers give only the time they left).
const recentPerson = visiblePerson.extend({ leftAt: when });
export type RecentPerson = z.output<typeof recentPerson>;
const anonymousRecent = z.union([
  z.looseObject({ handle: z.string().nullish(), checkedInAt: when, leftAt: when, note: z.string().nullish(), me: z.boolean().nullish() }),
  z.number().transform((leftAt) => ({ handle: null, checkedInAt: null, leftAt, note: null, me: null })),
]);
export type AnonymousRecentPerson = z.output<typeof anonymousRecent>;

export const rulesSchema = z
  .looseObject({
    checkInRadiusMeters: z.number().nullish(),
    voteRadiusMeters: z.number().nullish(),
    confirmationsNeeded: z.number().nullish(),
    rejectionsNeeded: z.number().nullish(),
    arrivalMaxMinutes: z.number().nullish(),
    canAddPhoto: z.boolean().nullish(),
  })
  .nullish()
  .transform((r) => ({
    checkInRadiusMeters: r?.checkInRadiusMeters ?? 300,
    voteRadiusMeters: r?.voteRadiusMeters ?? 2000,
    confirmationsNeeded: r?.confirmationsNeeded ?? 3,
    rejectionsNeeded: r?.rejectionsNeeded ?? 3,
    arrivalMaxMinutes: r?.arrivalMaxMinutes ?? 0,
    canAddPhoto: r?.canAddPhoto ?? true,
  }));
export type SpotRules = z.output<typeof rulesSchema>;

const timeList = z
  .array(z.number())
  .nullish()
  .transform((l) => l ?? []);

const detailSchema = z
  .looseObject({
    spot: spotSchema,
    checkIn: checkInSchema.nullish().transform((c) => c ?? null),
    arrival: arrivalSchema.nullish().transform((a) => a ?? null),
    checkedIn: z
      .array(visiblePerson)
      .nullish()
      .transform((l) => l ?? []),
    arriving: z
      .array(visiblePerson)
      .nullish()
      .transform((l) => l ?? []),
    anonymousPeople: z.array(anonymousPerson).nullish(),
    recentlyHere: z
      .array(recentPerson)
      .nullish()
      .transform((l) => l ?? []),
    anonymousRecentlyHere: z
      .array(anonymousRecent)
      .nullish()
      .transform((l) => l ?? []),
    // Older answers: only the times of anonymous people.
    anonymousCheckedIn: timeList,
    anonymousArriving: timeList,
    activity: z
      .array(z.number())
      .nullish()
      .transform((a) => a ?? []),
    rules: rulesSchema,
  })
  .transform(({ anonymousCheckedIn, anonymousArriving, anonymousPeople, ...rest }) => ({
    ...rest,
    anonymousPeople:
      anonymousPeople ??
      [
        ...anonymousCheckedIn.map((at) => ({ handle: null, checkedInAt: at, arrivesAt: null }) as AnonymousPerson),
        ...anonymousArriving.map((at) => ({ handle: null, checkedInAt: null, arrivesAt: at }) as AnonymousPerson),
      ],
  }));
export type SpotDetail = z.output<typeof detailSchema>;

export interface SpotSuggestion {
  name: string;
  description: string;
  category: string;
  lat: number;
  lon: number;
}

export interface Presence {
  spotId: string;
  anonymous: boolean;
  note: string | null;
}

export function makeSpotsApi(deps: ServiceDeps) {
  const { read, send } = makeCaller(deps);
  const failure = FAILURE;
  return {
    getCruisingSpots: (geohash: string) => read(spotListSchema, "GET /cruising/spots", { query: { geohash }, failure }),
    getCruisingSpot: (id: string) => read(detailSchema, "GET /cruising/spots/{id}", { params: { id }, failure }),
    suggestCruisingSpot: (spot: SpotSuggestion) => read(spotSchema, "POST /cruising/spots", { body: spot, failure }),
    withdrawCruisingSpot: (id: string) => send("DELETE /cruising/spots/{id}", { params: { id }, failure }),
    editCruisingSpot: (id: string, change: { name: string; description: string; geohash: string }) =>
      read(spotSchema, "PATCH /cruising/spots/{id}", { params: { id }, body: change, failure }),
    voteOnCruisingSpot: (id: string, vote: "confirm" | "reject" | null, geohash: string) =>
      read(spotSchema, "PUT /cruising/spots/{id}/vote", { params: { id }, body: { vote, geohash }, failure }),
    uploadCruisingSpotPhoto: (id: string, bytes: Uint8Array, contentType: string, geohash: string) =>
      read(record, "POST /cruising/spots/{id}/photo", { params: { id }, body: bytes, contentType, query: { geohash }, failure }),
    removeCruisingSpotPhoto: (id: string) => send("DELETE /cruising/spots/{id}/photo", { params: { id }, failure }),
    reportCruisingSpotPhoto: (id: string) => send("PUT /cruising/spots/{id}/photo/report", { params: { id }, body: {}, failure }),
    requestCruisingChat: (id: string, handle: string) =>
      send("POST /cruising/spots/{id}/requests", { params: { id }, body: { handle }, failure }),
    checkInAtCruisingSpot: async ({ spotId, anonymous = false, note = null, geohash }: Partial<Presence> & { spotId: string; geohash: string }) =>
      (await read(z.looseObject({ checkIn: checkInSchema }), "PUT /me/cruising/check-in", { body: { spotId, geohash, anonymous, note }, failure })).checkIn,
    checkOutOfCruisingSpot: () => send("DELETE /me/cruising/check-in", { failure }),
    announceCruisingArrival: async ({ spotId, anonymous, note, minutes }: Presence & { minutes: number }) =>
      (await read(z.looseObject({ arrival: arrivalSchema }), "PUT /me/cruising/arrival", { body: { spotId, minutes, anonymous, note }, failure })).arrival,
    cancelCruisingArrival: () => send("DELETE /me/cruising/arrival", { failure }),
    getCruisingPrefs: async () =>
      (await read(z.looseObject({ cruising: z.looseObject({ autoCheckIn: z.boolean().nullish(), autoCheckInMinutes: z.number().nullish() }).nullish() }), "GET /me/settings", { failure }))
        .cruising ?? {},
    setCruisingAutoCheckIn: (autoCheckIn: boolean) => read(record, "PATCH /me/settings", { body: { cruising: { autoCheckIn } }, failure }),
  };
}

export type SpotsApi = ReturnType<typeof makeSpotsApi>;

export const spotKeys = {
  list: (profileId: string, cell: string) => ["cruising-spots", profileId, cell] as const,
  detail: (profileId: string, id: string) => ["cruising-spot", profileId, id] as const,
};

// The spots around a 4-character cell, shared by the screen and the automatic check-in, so
// both read one answer and one poll.
export const spotListQuery = (api: Pick<SpotsApi, "getCruisingSpots">, profileId: string, cell: string) => ({
  queryKey: spotKeys.list(profileId, cell),
  queryFn: () => api.getCruisingSpots(cell),
  staleTime: 30_000,
  refetchInterval: 60_000,
  retry: 1,
});
