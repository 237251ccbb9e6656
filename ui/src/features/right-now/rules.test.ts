import { describe, expect, it } from "vitest";
import type { NowPost } from "../../domain/right-now/api";
import { defaultStart, newestPost, restoredFeedScroll, withUpcomingChip, editChanges, planConflict, readFilters, requestAction, serviceSort, startAllowed, visiblePosts, type EditState, type FeedContext } from "./rules";

const now = Date.UTC(2026, 5, 10, 12, 0, 0);

describe("stored Now filters", () => {
  it.each([
    ["nothing stored", null, { sort: "DISTANCE", viewMode: "list", showUpcoming: true, ageMin: null, ageMax: null }],
    ["the old newest-first name", '{"sort":"RECENCY"}', { sort: "NEWEST" }],
    ["an unknown sort", '{"sort":"POPULAR","viewMode":"globe"}', { sort: "DISTANCE", viewMode: "list" }],
    ["ages outside 18 to 99", '{"ageMin":10,"ageMax":120}', { ageMin: 18, ageMax: 99 }],
    ["a maximum below the minimum", '{"ageMin":40,"ageMax":30}', { ageMin: 40, ageMax: 40 }],
    ["not JSON", "{oops", { sort: "DISTANCE" }],
  ])("%s", (_, stored, expected) => {
    expect(readFilters(stored)).toMatchObject(expected);
  });

  it.each([
    ["DISTANCE", "distance"],
    ["NEWEST", "newest"],
    ["STARTING_SOON", undefined],
  ] as const)("the screen's %s is the service's %s", (screen, service) => {
    expect(serviceSort(screen)).toBe(service);
  });
});

describe("schedule window", () => {
  it.each([
    ["59 s ago", now - 59_000, true],
    ["61 s ago", now - 61_000, false],
    ["7 days ahead", now + 7 * 24 * 3_600_000, true],
    ["7 days and a second ahead", now + 7 * 24 * 3_600_000 + 1000, false],
  ])("a start %s", (_, start, allowed) => {
    expect(startAllowed(start, now)).toBe(allowed);
  });

  it("starts by default on the next full hour at least an hour ahead", () => {
    const at = new Date(2026, 5, 10, 12, 20).getTime();
    expect(new Date(defaultStart(at)).getHours()).toBe(14);
    expect(defaultStart(new Date(2026, 5, 10, 12, 0).getTime())).toBe(new Date(2026, 5, 10, 13, 0).getTime());
  });
});

const p = (id: number, extra: Partial<NowPost> = {}): NowPost => ({ id, expiresAt: now + 3_600_000, media: [], author: { profileId: `a${id}` }, ...extra }) as NowPost;

describe("the feed's posts", () => {
  const context: FeedContext = {
    now,
    ownProfileId: "me",
    ownPostIds: [],
    openedPostId: null,
    showUpcoming: true,
    sort: "DISTANCE",
    showExplicit: true,
    hiddenAuthors: new Set(),
  };
  const ids = (posts: NowPost[]) => posts.map((x) => x.id);

  it("lists a post delivered twice once, by id and author or as a discreet post", () => {
    const anonymous = p(3, { author: null });
    expect(ids(visiblePosts([p(1), anonymous, p(1), anonymous, p(1, { author: { profileId: "other" } })], context))).toEqual([1, 3, 1]);
  });

  it("drops expired posts, others' planned posts without Upcoming and hidden authors, and keeps the own ones", () => {
    const posts = [
      p(1, { expiresAt: now - 1 }),
      p(2, { startsAt: now + 3_600_000 }),
      p(3, { startsAt: now + 3_600_000, author: { profileId: "me" } }),
      p(4),
      p(5, { author: { profileId: "hidden" } }),
      p(6, { startsAt: now + 60_000 }),
    ];
    const shown = visiblePosts(posts, { ...context, showUpcoming: false, hiddenAuthors: new Set(["hidden"]), openedPostId: 6 });
    expect(ids(shown)).toEqual([3, 4, 6]);
  });

  it("puts planned posts first by start when sorting by starting soon", () => {
    const posts = [p(1), p(2, { startsAt: now + 7_200_000 }), p(3, { startsAt: now + 3_600_000 }), p(4)];
    expect(ids(visiblePosts(posts, { ...context, sort: "STARTING_SOON" }))).toEqual([3, 2, 1, 4]);
  });

  it("removes explicit media when explicit media is off", () => {
    const post = p(1, { media: [{ mediaId: "a", explicit: true }, { mediaId: "b", explicit: false }] as NowPost["media"] });
    expect(visiblePosts([post], { ...context, showExplicit: false })[0]!.media.map((m) => m.mediaId)).toEqual(["b"]);
  });
});

describe("requests and edits", () => {
  it.each([
    [undefined, "send"],
    [{ status: "PENDING" }, "sent"],
    [{ status: "REJECTED" }, "sent"],
    [{ status: "ACCEPTED" }, "accepted"],
  ] as const)("a sent request %j shows as %s", (request, action) => {
    expect(requestAction(request)).toBe(action);
  });

  const before: EditState = { shareLocation: "DISTANCE_ONLY", venue: null, anonymous: false, sharedFields: ["AGE", "POSITION"], hidden: false };
  it.each([
    ["nothing changed", before, {}],
    ["made anonymous", { ...before, anonymous: true }, { discreet: true }],
    ["made anonymous with other fields", { ...before, anonymous: true, sharedFields: ["AGE"] }, { discreet: true, sharedFields: ["AGE"] }],
    ["hidden and on the map", { ...before, hidden: true, shareLocation: "DISTANCE_AND_MAP" }, { hidden: true, shareLocation: "DISTANCE_AND_MAP" }],
  ] as const)("an edit sends only what changed: %s", (_, after, expected) => {
    expect(editChanges(before, after as EditState)).toEqual(expected);
  });

  it("never sends anonymity undone", () => {
    expect(editChanges({ ...before, anonymous: true }, before)).toEqual({});
  });
});

describe("quick filter chips", () => {
  it.each([
    [["hosting"], false, ["hosting", "upcoming"]],
    [["hosting"], true, null],
    [["upcoming", "hosting"], false, null],
  ])("%j, added before %s, becomes %j", (chips, added, next) => {
    expect(withUpcomingChip(chips, added)).toEqual(next);
  });
});

describe("own sessions that clash", () => {
  const H = 3_600_000;
  // A planned session of the person's own from 14:00 to 16:00.
  const planned = { id: 7, startsAt: now + 2 * H, expiresAt: now + 4 * H, media: [] } as unknown as NowPost;
  it.each([
    ["nothing planned yet", { startsAt: now + 2 * H, durationHours: 2, planned: true }, [], null],
    ["a start now with nothing planned", { startsAt: now, durationHours: 1, planned: false }, [], null],
    ["a second one inside the first", { startsAt: now + 3 * H, durationHours: 1, planned: true }, [planned], "overlap"],
    ["a second one ending as the first starts", { startsAt: now, durationHours: 2, planned: true }, [planned], "already_planned"],
    ["a second one starting as the first ends", { startsAt: now + 4 * H, durationHours: 1, planned: true }, [planned], "already_planned"],
    ["a start now running into the planned one", { startsAt: now + H + 30 * 60_000, durationHours: 1, planned: false }, [planned], "overlap"],
    ["a start now ending before it", { startsAt: now, durationHours: 1, planned: false }, [planned], null],
  ] as const)("%s", (_, session, upcoming, expected) => {
    expect(planConflict(session, [...upcoming])).toBe(expected);
  });
});

describe("the remembered feed position", () => {
  const record = (r: object) => JSON.stringify({ top: 840, newest: 1000, timestamp: now - 60_000, ...r });
  it.each([
    ["a fresh record with nothing newer", record({}), 1000, 840],
    ["older posts only", record({}), 900, 840],
    ["a newer post arrived", record({}), 1001, null],
    ["five minutes old", record({ timestamp: now - 5 * 60_000 }), 1000, null],
    ["from the future", record({ timestamp: now + 1 }), 1000, null],
    ["a negative offset", record({ top: -5 }), 1000, null],
    ["a missing marker", JSON.stringify({ top: 10, timestamp: now }), 1000, null],
    ["not JSON", "{top", 1000, null],
    ["nothing stored", null, 1000, null],
  ])("%s", (_, stored, newest, expected) => {
    expect(restoredFeedScroll(stored, now, newest)).toBe(expected);
  });

  it("marks the feed by its newest post, started or posted", () => {
    expect(newestPost([{ postedAt: 5 }, { startedAt: 9 }, {}])).toBe(9);
    expect(newestPost([])).toBe(0);
  });
});
