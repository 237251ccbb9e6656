import { describe, expect, it } from "vitest";
import { layoutMarkers } from "./cluster";
import { nowPriority, PopIn, PROFILE_PRIORITY, ringOf, SELF_PRIORITY, stackOrder } from "./nowMarkers";

const MIN = 60_000;
const T = 1_800_000_000_000;

describe("remaining-time ring", () => {
  // A one-hour session that started at T.
  const hour = { postedAt: T, startedAt: T, expiresAt: T + 60 * MIN };
  it.each([
    ["just started", hour, T, { share: 1, state: "fresh" }],
    ["still fresh at 4:59", hour, T + 5 * MIN - 1000, { state: "fresh" }],
    ["running from 5:00", hour, T + 5 * MIN, { state: "running" }],
    ["half left", hour, T + 30 * MIN, { share: 0.5, state: "running" }],
    ["15 % left is not low yet", hour, T + 51 * MIN, { share: 0.15, state: "running" }],
    ["under 15 % left is low", hour, T + 52 * MIN, { state: "low" }],
    // A short session is low before it stops being fresh: fresh wins while it is new.
    ["a four-minute session's last minute", { postedAt: T, expiresAt: T + 4 * MIN }, T + 3.5 * MIN, { state: "fresh" }],
    ["without a start, counted from its posting", { postedAt: T - 40 * MIN, expiresAt: T + 20 * MIN }, T, { share: 1 / 3, state: "running" }],
  ])("%s", (_, post, now, want) => {
    const ring = ringOf(post, now);
    expect(ring).toMatchObject(want.state ? { state: want.state } : {});
    if ("share" in want) expect(ring!.share).toBeCloseTo(want.share as number);
  });

  it.each([
    ["ended", { ...hour }, T + 60 * MIN],
    ["planned, not begun", { postedAt: T, startsAt: T + 90 * MIN, expiresAt: T + 150 * MIN }, T],
  ])("has no ring when %s", (_, post, now) => {
    expect(ringOf(post, now)).toBeNull();
  });
});

describe("pop-in", () => {
  it("lets new markers in 45 ms apart, never more than 600 ms late", () => {
    const pop = new PopIn();
    const delays = Array.from({ length: 16 }, () => pop.next(T));
    expect(delays.slice(0, 4)).toEqual([0, 45, 90, 135]);
    expect(delays.at(-1)).toBe(600);
    expect(Math.max(...delays)).toBe(600);
    // Later arrivals queue behind the ones still waiting, then start afresh once they are in.
    const later = new PopIn();
    expect([later.next(T), later.next(T + 10), later.next(T + 1000)]).toEqual([0, 35, 0]);
  });
});

describe("priorities", () => {
  const profile = { id: "p", lat: 52.52, lon: 13.405, priority: PROFILE_PRIORITY };
  const self = { id: "me", lat: 52.52, lon: 13.405, priority: SELF_PRIORITY };
  const older = { id: "old", lat: 52.52, lon: 13.405, priority: nowPriority({ postedAt: T - 10 * MIN }) };
  const newer = { id: "new", lat: 52.52, lon: 13.405, priority: nowPriority({ postedAt: T }) };

  it("draws the newer post over the older, any post over a profile, the user lowest", () => {
    expect(stackOrder([self.priority, newer.priority, profile.priority, older.priority])).toEqual([1, 4, 2, 3]);
    // A post without a posting time still outranks every profile.
    expect(nowPriority({ postedAt: null })).toBeGreaterThan(PROFILE_PRIORITY);
  });

  it("gathers a cluster around the newest post, not around a profile met first", () => {
    const far = { ...profile, id: "far", lon: 13.4058 };
    const { clusters } = layoutMarkers([far, profile, older, newer], 12, undefined, 512);
    expect(clusters).toHaveLength(1);
    expect(clusters[0].members[0].id).toBe("new");
  });
});
