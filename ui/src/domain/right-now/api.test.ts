import { describe, expect, it } from "vitest";
import { catalogueTable } from "../../net/catalogueTable";
import { recordingService, type Reply } from "../../net/recordingService";
import {
  makeRightNowApi,
  RightNowDiscreetSetupError,
  RightNowLocationMissingError,
  RightNowPostAlreadyRunningError,
  RightNowPostGoneError,
  RightNowRequestAlreadySentError,
  RightNowSessionEndedError,
  isTooFar,
  thumbnailBox,
  type RightNowApi,
} from "./api";

const post = { id: 7, text: "hi", expiresAt: 2_000_000, media: [] };
const refusal = (status: number, code: string, extra: Record<string, unknown> = {}): Reply => ({ status, body: { code, title: "Refused", ...extra } });

describe("Now calls", () => {
  catalogueTable<RightNowApi>(makeRightNowApi, {
    getActiveRightNowPost: {
      run: (a) => a.getActiveRightNowPost(),
      sends: { method: "GET", path: "/api/v1/me/rightnow/post", query: {} },
      answer: { post: null },
      gives: null,
      failure: "api.errors.load_right_now",
    },
    getSentRightNowRequests: {
      run: (a) => a.getSentRightNowRequests(),
      sends: { method: "GET", path: "/api/v1/me/rightnow/requests", query: { direction: "sent" } },
      answer: { items: [{ id: 1, postId: 7, status: "REJECTED" }] },
      gives: [{ id: 1, postId: 7, status: "REJECTED" }],
      failure: "api.errors.load_right_now",
    },
    respondToRightNowRequest: {
      run: (a) => a.respondToRightNowRequest(4, "REJECTED"),
      sends: { method: "PUT", path: "/api/v1/rightnow/requests/4", query: {}, body: { status: "REJECTED" } },
      failure: "api.errors.update_right_now_request",
    },
    "setRightNowAttendance here": {
      run: (a) => a.setRightNowAttendance(7, "HERE", undefined, "u33dc0"),
      sends: { method: "PUT", path: "/api/v1/rightnow/posts/7/attendance", query: {}, body: { state: "HERE", geohash: "u33dc0" } },
      answer: {},
      failure: "api.errors.update_right_now",
    },
    "setRightNowAttendance on the way": {
      run: (a) => a.setRightNowAttendance(7, "ON_THE_WAY", 15, "u33dc0"),
      sends: { method: "PUT", path: "/api/v1/rightnow/posts/7/attendance", query: {}, body: { state: "ON_THE_WAY", minutes: 15 } },
      answer: {},
      failure: "api.errors.update_right_now",
    },
    cancelRightNowPost: {
      run: (a) => a.cancelRightNowPost(7),
      sends: { method: "POST", path: "/api/v1/rightnow/posts/7/cancel", query: {} },
      failure: "api.errors.update_right_now",
    },
    uploadRightNowMedia: {
      run: (a) => a.uploadRightNowMedia(new Uint8Array([1, 2]), "image/jpeg", 400, 300),
      sends: {
        method: "POST",
        path: "/api/v1/media/rightnow",
        query: {
          cropTop: "0",
          cropBottom: "300",
          cropLeft: "0",
          cropRight: "400",
          thumbnailTop: "0",
          thumbnailBottom: "300",
          thumbnailLeft: "50",
          thumbnailRight: "350",
          rotate: "0",
          flipVertical: "false",
        },
        raw: new Uint8Array([1, 2]),
        contentType: "image/jpeg",
      },
      answer: { mediaId: "m1", thumbnailUrl: "https://x/t.jpg" },
      gives: { mediaId: "m1", thumbnailUrl: "https://x/t.jpg" },
      failure: "api.errors.upload_image",
    },
  });

  it("moves the own position before the feed, unless incognito, and a failed move only logs", async () => {
    const { deps, requests } = recordingService((r) => (r.method === "PUT" ? refusal(500, "internal") : { status: 200, body: { items: [post] } }));
    const api = makeRightNowApi(deps);
    await api.getRightNowFeed({ geohash: "u33dc0", manual: true, sort: "newest", post: 7, filters: { hosting: "true" } });
    expect(requests.map((r) => `${r.method} ${r.path}`)).toEqual(["PUT /api/v1/me/location", "GET /api/v1/rightnow/posts"]);
    expect(requests[0]!.body).toEqual({ geohash: "u33dc0", manual: true });
    expect(requests[1]!.query).toEqual({ geohash: "u33dc0", sort: "newest", spots: "true", post: "7", hosting: "true" });

    requests.length = 0;
    await api.getRightNowFeed({ geohash: "u33dc0", incognito: true });
    expect(requests.map((r) => r.method)).toEqual(["GET"]);
    expect(requests[0]!.query.sort).toBeUndefined();
  });

  it("creates an anonymous post hidden, then makes it discreet", async () => {
    const { deps, requests } = recordingService((r) => ({ status: 200, body: r.method === "POST" ? { id: 9, status: "HIDDEN" } : post }));
    const created = await makeRightNowApi(deps).createRightNowPost(
      { text: "hi", shareLocation: "DISTANCE_ONLY", mediaIds: [], hosting: false, group: false, privateDetails: null },
      { sharedFields: ["AGE", "POSITION"] },
    );
    expect(created.id).toBe(9);
    expect(requests[0]!.body).toMatchObject({ hidden: true, text: "hi" });
    expect(requests[1]).toMatchObject({ method: "PATCH", path: "/api/v1/rightnow/posts/9", body: { discreet: true, sharedFields: ["AGE", "POSITION"], hidden: false } });
  });

  it("keeps the created post and the cause when it cannot be made discreet", async () => {
    const { deps } = recordingService((r) => (r.method === "POST" ? { status: 200, body: { id: 9, status: "HIDDEN" } } : refusal(500, "internal")));
    const error = await makeRightNowApi(deps)
      .createRightNowPost({ text: "hi", shareLocation: "NONE", mediaIds: [], hosting: false, group: false, privateDetails: null }, { sharedFields: [] })
      .catch((e: unknown) => e);
    expect(error).toBeInstanceOf(RightNowDiscreetSetupError);
    expect(error).toMatchObject({ name: "RightNowDiscreetSetupError", message: "The Now post was created hidden but couldn't be made discreet", post: { id: 9 } });
    expect((error as RightNowDiscreetSetupError).cause).toBeInstanceOf(Error);
  });

  const newPost = { text: "hi", shareLocation: "NONE" as const, mediaIds: [], hosting: false, group: false, privateDetails: null };
  it.each([
    ["a post already running", refusal(403, "action_not_allowed"), { post }, () => makeRightNowApi, RightNowPostAlreadyRunningError, "A Now post is already running"],
    ["no location", refusal(403, "action_not_allowed"), { post: null }, () => makeRightNowApi, RightNowLocationMissingError, "Now needs your location"],
  ])("tells a refused post apart: %s", async (_, answer, active, __, type, message) => {
    const { deps } = recordingService((r) => (r.method === "POST" ? answer : { status: 200, body: active }));
    const error = await makeRightNowApi(deps).createRightNowPost(newPost).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(type);
    expect((error as Error).message).toBe(message);
  });

  it.each([
    ["PATCH not_found", (a: RightNowApi) => a.setRightNowPostHidden(7, true), refusal(404, "not_found"), RightNowSessionEndedError, "The Now session has ended"],
    ["PATCH action_not_allowed", (a: RightNowApi) => a.updateRightNowPost(7, { text: "x" }), refusal(403, "action_not_allowed"), RightNowSessionEndedError, "The Now session has ended"],
    ["request conflict", (a: RightNowApi) => a.sendRightNowRequest(7), refusal(409, "conflict"), RightNowRequestAlreadySentError, "A request for this post was already sent"],
    ["request not_found", (a: RightNowApi) => a.sendRightNowRequest(7), refusal(404, "not_found"), RightNowPostGoneError, "The Now post is no longer available"],
    ["answer not_found", (a: RightNowApi) => a.respondToRightNowRequest(1, "ACCEPTED"), refusal(404, "not_found"), RightNowPostGoneError, "The Now post is no longer available"],
  ])("raises its fixed error class: %s", async (_, run, answer, type, message) => {
    const { deps } = recordingService(() => answer);
    const error = await run(makeRightNowApi(deps)).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(type);
    expect(error).toMatchObject({ name: type.name, message });
  });

  it.each([
    ["face", "chat.photo_required.request_face"],
    ["photo", "chat.photo_required.request_photo"],
  ])("a request refused for want of a %s photo says which", async (reason, key) => {
    const { deps } = recordingService(() => refusal(403, "profile_photo_required", { reason }));
    await expect(makeRightNowApi(deps).sendRightNowRequest(7)).rejects.toThrow(key);
  });

  it("tells an attendance refused for distance from other refusals", async () => {
    const refusedWith = async (reason?: string) => {
      const { deps } = recordingService(() => refusal(403, "action_not_allowed", reason ? { reason } : {}));
      return makeRightNowApi(deps)
        .setRightNowAttendance(7, "HERE", undefined, "u33dc0")
        .catch((e: unknown) => e);
    };
    expect(isTooFar(await refusedWith("too_far"))).toBe(true);
    expect(isTooFar(await refusedWith())).toBe(false);
  });

  it("reads a group that is not there as none", async () => {
    const { deps } = recordingService(() => refusal(404, "not_found"));
    await expect(makeRightNowApi(deps).getRightNowGroup(7)).resolves.toBeNull();
  });
});

describe("Now photo thumbnail", () => {
  it.each([
    ["none: the centred square of a wide image", 400, 300, null, { top: 0, bottom: 300, left: 50, right: 350 }],
    ["none: the centred square of a tall image", 300, 501, null, { top: 101, bottom: 401, left: 0, right: 300 }],
    ["a box spilling over the edges is clamped", 400, 300, { top: -5, bottom: 320.4, left: 10.6, right: 999 }, { top: 0, bottom: 300, left: 11, right: 400 }],
    ["a box inside is rounded", 400, 300, { top: 10.4, bottom: 110.5, left: 20, right: 120 }, { top: 10, bottom: 111, left: 20, right: 120 }],
  ])("%s", (_, width, height, box, expected) => {
    expect(thumbnailBox(width, height, box)).toEqual(expected);
  });
});
