import { z } from "zod";
import { makeCaller, record, unlessProblem, type ServiceDeps } from "../../net/domain";
import { ApiProblem, isProblem } from "../../net/errors";

// Now posts: the feed, the own post, requests to meet or join, group sessions and their
// attendance, reports and the post's photo.

const id = z.union([z.string(), z.number()]);
const when = z.number().nullish();

const mediaSchema = z.looseObject({
  mediaId: z.union([z.string(), z.number()]).transform(String),
  url: z.string().nullish(),
  thumbnailUrl: z.string().nullish(),
  explicit: z.boolean().nullish(),
});

const pointSchema = z.looseObject({ lat: z.number(), lon: z.number() });

export const postSchema = z.looseObject({
  id: z.number(),
  author: z
    .looseObject({
      profileId: id.transform(String),
      displayName: z.string().nullish(),
      primaryMediaHash: z.string().nullish(),
      onlineUntil: when,
    })
    .nullish(),
  text: z.string().nullish(),
  pendingText: z.looseObject({ text: z.string() }).nullish(),
  media: z
    .array(mediaSchema)
    .nullish()
    .transform((m) => m ?? []),
  hosting: z.boolean().nullish(),
  status: z.string().nullish(),
  postedAt: when,
  startedAt: when,
  startsAt: when,
  expiresAt: z.number(),
  shareLocation: z.string().nullish(),
  venue: pointSchema.nullish(),
  position: pointSchema.nullish(),
  distanceMeters: z.number().nullish(),
  discreet: z.boolean().nullish(),
  sharedFields: z.array(z.string()).nullish(),
  revealed: z.boolean().nullish(),
  group: z
    .looseObject({
      open: z.boolean().nullish(),
      here: z.number().nullish(),
      onTheWay: z.number().nullish(),
      joinMode: z.string().nullish(),
      privateDetails: z.string().nullish(),
    })
    .nullish(),
  spot: z
    .looseObject({ id, name: z.string().nullish(), handle: z.string().nullish(), mine: z.boolean().nullish(), request: z.string().nullish(), arrivesAt: when })
    .nullish(),
});
export type NowPost = z.output<typeof postSchema>;

const feedSchema = z.looseObject({ items: z.array(postSchema) });

export const requestSchema = z.looseObject({
  id: z.number(),
  postId: z.number(),
  status: z.string(),
  createdAt: when,
  updatedAt: when,
  profile: record.nullish(),
  arrivesAt: when,
  arrivedAt: when,
});
export type NowRequest = z.output<typeof requestSchema>;

export const groupSchema = z.looseObject({
  startsAt: when,
  privateDetails: z.string().nullish(),
  guests: z.array(record).nullish(),
  me: z.looseObject({ arrivesAt: when, arrivedAt: when }).nullish(),
});
export type NowGroup = z.output<typeof groupSchema>;

export type ShareLocation = "NONE" | "DISTANCE_ONLY" | "DISTANCE_AND_MAP";
export type SharedField = "AGE" | "HEIGHT" | "WEIGHT" | "POSITION" | "GENITALS" | "CIRCUMCISED" | "DICK_SIZE";

export interface NewPost {
  text: string;
  shareLocation: ShareLocation;
  mediaIds: string[];
  hosting: boolean;
  group: boolean;
  privateDetails: string | null;
  joinMode?: "open" | "approval";
  venue?: { lat: number; lon: number };
  startsAt?: number;
  durationHours?: number;
}

export interface Discretion {
  sharedFields: SharedField[];
}

export type Attendance = "ON_THE_WAY" | "HERE" | "NONE";

export type QueryValue = string | number | boolean | null | undefined;

export interface FeedRequest {
  filters?: Record<string, QueryValue>;
  // The service's sort spelling; none for its default.
  sort?: "newest" | "distance";
  geohash: string;
  manual?: boolean;
  post?: number | null;
  // Incognito: the own position is not moved before the feed is asked for.
  incognito?: boolean;
}

// The six refusals screens tell apart by class.
export class RightNowPostAlreadyRunningError extends Error {
  constructor() {
    super("A Now post is already running");
    this.name = "RightNowPostAlreadyRunningError";
  }
}
export class RightNowLocationMissingError extends Error {
  constructor() {
    super("Now needs your location");
    this.name = "RightNowLocationMissingError";
  }
}
export class RightNowSessionEndedError extends Error {
  constructor() {
    super("The Now session has ended");
    this.name = "RightNowSessionEndedError";
  }
}
export class RightNowDiscreetSetupError extends Error {
  readonly post: { id: number; status?: string | null };
  override readonly cause: unknown;
  constructor(post: { id: number; status?: string | null }, cause: unknown) {
    super("The Now post was created hidden but couldn't be made discreet");
    this.name = "RightNowDiscreetSetupError";
    this.post = post;
    this.cause = cause;
  }
}
export class RightNowRequestAlreadySentError extends Error {
  constructor() {
    super("A request for this post was already sent");
    this.name = "RightNowRequestAlreadySentError";
  }
}
export class RightNowPostGoneError extends Error {
  constructor() {
    super("The Now post is no longer available");
    this.name = "RightNowPostGoneError";
  }
}

export interface ImageBox {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

// The thumbnail of a Now photo: the chosen box kept inside the image, each edge rounded,
// or the centred square when none was chosen.
export function thumbnailBox(width: number, height: number, box?: ImageBox | null): ImageBox {
  if (!box) {
    const side = Math.min(width, height);
    const left = Math.round((width - side) / 2);
    const top = Math.round((height - side) / 2);
    return { top, bottom: top + side, left, right: left + side };
  }
  const clamp = (v: number, max: number) => Math.min(max, Math.max(0, Math.round(v)));
  return { top: clamp(box.top, height), bottom: clamp(box.bottom, height), left: clamp(box.left, width), right: clamp(box.right, width) };
}

export function uploadQuery(width: number, height: number, box?: ImageBox | null) {
  const t = thumbnailBox(width, height, box);
  return {
    cropTop: 0,
    cropBottom: height,
    cropLeft: 0,
    cropRight: width,
    thumbnailTop: t.top,
    thumbnailBottom: t.bottom,
    thumbnailLeft: t.left,
    thumbnailRight: t.right,
    rotate: "0",
    flipVertical: "false",
  };
}

const createdSchema = z.looseObject({ id: z.number(), status: z.string().nullish() });
const activeSchema = z.looseObject({ post: postSchema.nullish().transform((p) => p ?? null) });
const requestsSchema = z.looseObject({ items: z.array(requestSchema) });
const uploadSchema = z.looseObject({ mediaId: z.union([z.string(), z.number()]).transform(String), thumbnailUrl: z.string().nullish() });

export function makeRightNowApi(deps: ServiceDeps) {
  const { read, send, text } = makeCaller(deps);

  const getActiveRightNowPost = async () =>
    (await read(activeSchema, "GET /me/rightnow/post", { failure: "api.errors.load_right_now" })).post;

  // A PATCH refused because the post is over tells the screen so by class.
  const patch = async (postId: number, body: Record<string, unknown>) => {
    try {
      return await read(record, "PATCH /rightnow/posts/{id}", { params: { id: postId }, body, failure: "api.errors.update_right_now" });
    } catch (error) {
      if (isProblem(error, "action_not_allowed", "not_found")) throw new RightNowSessionEndedError();
      throw error;
    }
  };

  return {
    uploadRightNowMedia: (bytes: Uint8Array, contentType: string, width: number, height: number, box?: ImageBox | null) =>
      read(uploadSchema, "POST /media/rightnow", { body: bytes, contentType, query: uploadQuery(width, height, box), failure: "api.errors.upload_image" }),

    getRightNowFeed: async (request: FeedRequest) => {
      if (!request.incognito)
        await send("PUT /me/location", { body: request.manual === undefined ? { geohash: request.geohash } : { geohash: request.geohash, manual: request.manual } }).catch(
          (error: unknown) => console.warn("moving my position for the Now feed failed", error),
        );
      return read(feedSchema, "GET /rightnow/posts", {
        query: { ...request.filters, geohash: request.geohash, sort: request.sort, spots: "true", post: request.post ?? undefined },
        failure: "api.errors.load_right_now",
      });
    },

    // Posts it (hidden when it is to be discreet), then makes it discreet right away.
    createRightNowPost: async (post: NewPost, discretion?: Discretion | null) => {
      let created: z.output<typeof createdSchema>;
      try {
        created = await read(createdSchema, "POST /rightnow/posts", {
          body: discretion ? { ...post, hidden: true } : post,
          failure: "api.errors.session_right_now",
        });
      } catch (error) {
        if (!isProblem(error, "action_not_allowed")) throw error;
        const running = await getActiveRightNowPost().catch(() => null);
        throw running ? new RightNowPostAlreadyRunningError() : new RightNowLocationMissingError();
      }
      if (!discretion) return created;
      try {
        await patch(created.id, { discreet: true, sharedFields: discretion.sharedFields, hidden: false });
      } catch (cause) {
        throw new RightNowDiscreetSetupError(created, cause);
      }
      return created;
    },

    getActiveRightNowPost,

    getUpcomingRightNowPosts: async () =>
      (await read(feedSchema, "GET /me/rightnow/upcoming", { failure: "api.errors.load_right_now" })).items,

    cancelRightNowPost: (postId: number) =>
      send("POST /rightnow/posts/{id}/cancel", { params: { id: postId }, failure: "api.errors.update_right_now" }),

    updateRightNowPost: (postId: number, changes: Record<string, unknown>) => patch(postId, changes),

    setRightNowPostHidden: (postId: number, hidden: boolean) => patch(postId, { hidden }),

    getReceivedRightNowRequests: async () =>
      (await read(requestsSchema, "GET /me/rightnow/requests", { query: { direction: "received" }, failure: "api.errors.load_right_now" })).items,

    getSentRightNowRequests: async () =>
      (await read(requestsSchema, "GET /me/rightnow/requests", { query: { direction: "sent" }, failure: "api.errors.load_right_now" })).items,

    sendRightNowRequest: async (postId: number) => {
      try {
        await send("POST /rightnow/posts/{id}/requests", { params: { id: postId }, failure: "api.errors.send_right_now_request" });
      } catch (error) {
        if (isProblem(error, "conflict")) throw new RightNowRequestAlreadySentError();
        if (isProblem(error, "not_found")) throw new RightNowPostGoneError();
        if (error instanceof ApiProblem && error.code === "profile_photo_required") {
          const key = error.problem.reason === "face" ? "chat.photo_required.request_face" : "chat.photo_required.request_photo";
          throw new ApiProblem(text(key), error.status, error.problem);
        }
        throw error;
      }
    },

    respondToRightNowRequest: async (requestId: number, status: "ACCEPTED" | "REJECTED") => {
      try {
        await send("PUT /rightnow/requests/{id}", { params: { id: requestId }, body: { status }, failure: "api.errors.update_right_now_request" });
      } catch (error) {
        if (isProblem(error, "not_found")) throw new RightNowPostGoneError();
        throw error;
      }
    },

    getRightNowGroup: (postId: number) =>
      unlessProblem(read(groupSchema, "GET /rightnow/posts/{id}/group", { params: { id: postId } }), ["not_found"], null),

    leaveRightNowGroup: (postId: number) =>
      send("POST /rightnow/posts/{id}/leave", { params: { id: postId }, failure: "api.errors.update_right_now" }),

    setRightNowAttendance: (postId: number, state: Attendance, minutes?: number, geohash?: string) =>
      read(groupSchema, "PUT /rightnow/posts/{id}/attendance", {
        params: { id: postId },
        body: { state, minutes, ...(state === "HERE" ? { geohash } : {}) },
        failure: "api.errors.update_right_now",
      }),

    reportRightNowPost: (postId: number, report: Record<string, unknown>) =>
      read(record, "PUT /rightnow/posts/{id}/report", { params: { id: postId }, body: report, failure: "profile_details.report.failed" }),

    getRightNowPostReport: (postId: number) =>
      unlessProblem(read(record, "GET /rightnow/posts/{id}/report", { params: { id: postId }, failure: "profile_details.report.failed" }), ["not_found"], null),
  };
}

export type RightNowApi = ReturnType<typeof makeRightNowApi>;

// Whether an attendance refusal means the guest is not at the session yet.
export function isTooFar(error: unknown): boolean {
  return error instanceof ApiProblem && error.problem.reason === "too_far";
}

export const rightNowKeys = {
  feed: (profileId: string, key: string) => ["right-now-feed", profileId, key] as const,
  active: (profileId: string) => ["right-now-active", profileId] as const,
  upcoming: (profileId: string) => ["right-now-upcoming", profileId] as const,
  sent: (profileId: string) => ["right-now-sent", profileId] as const,
  received: (profileId: string) => ["right-now-received", profileId] as const,
  group: (profileId: string, postId: number) => ["right-now-group", profileId, postId] as const,
};
