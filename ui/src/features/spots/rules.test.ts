import { describe, expect, it } from "vitest";
import { ApiProblem } from "../../net/errors";
import { arrivalChoices, busyLevel, busyWeek, canVote, cleanNote, distanceMeters, inCheckInRange, nextVote, reasonText } from "./rules";

// One metre north along a meridian, in degrees.
const metre = 1 / ((6_371_008.8 * Math.PI) / 180);
const rules = { checkInRadiusMeters: 300, voteRadiusMeters: 2000 };
const t = (key: string, options?: Record<string, unknown>) => (options ? `${key} ${JSON.stringify(options)}` : key);

describe("spot distances", () => {
  it.each([
    [300, true],
    [301, false],
  ])("a spot %i m away: check-in allowed %s", (m, allowed) => {
    const d = distanceMeters({ lat: 52.5, lon: 13.4 }, { lat: 52.5 + m * metre, lon: 13.4 });
    expect(inCheckInRange(d, rules)).toBe(allowed);
  });

  it("votes anywhere with no vote radius, else within it", () => {
    expect(canVote(5000, { voteRadiusMeters: 0 })).toBe(true);
    expect(canVote(2000, rules)).toBe(true);
    expect(canVote(2001, rules)).toBe(false);
  });
});

describe("arrivals, notes and votes", () => {
  it.each([
    [30, [5, 10, 15, 20, 30]],
    [120, [5, 10, 15, 20, 30, 45, 60, 90, 120]],
    [0, []],
  ])("with a maximum of %i minutes the choices are %j", (max, choices) => {
    expect(arrivalChoices(max)).toEqual(choices);
  });

  it.each([
    ["  by the  big\t oak  ", "by the big oak"],
    ["   \n  ", null],
    ["", null],
  ])("the note %j is sent as %j", (note, sent) => {
    expect(cleanNote(note)).toBe(sent);
  });

  it.each([
    [null, "confirm", "confirm"],
    ["confirm", "confirm", null],
    ["reject", "confirm", "confirm"],
  ] as const)("a vote %s then %s sends %s", (current, choice, sent) => {
    expect(nextVote(current, choice)).toBe(sent);
  });
});

describe("busy times", () => {
  it("shows Monday 00:00 UTC at Monday 02:00 for UTC+2, and wraps Sunday's last hours to Monday", () => {
    const activity = Array.from({ length: 168 }, (_, h) => (h === 0 ? 9 : h === 167 ? 4 : 0));
    const week = busyWeek(activity, 120, 1);
    expect(week[0]!.weekday).toBe(0);
    expect(week[0]!.hours[2]).toBe(9);
    expect(week[0]!.hours[0]).toBe(0);
    expect(week[0]!.hours[1]).toBe(4);
  });

  it("starts the table on the locale's first day", () => {
    expect(busyWeek(new Array(168).fill(0), 0, 7).map((d) => d.weekday)).toEqual([6, 0, 1, 2, 3, 4, 5]);
  });

  it.each([
    [0, "quiet"],
    [9.9, "quiet"],
    [10, "a_little"],
    [39.9, "a_little"],
    [40, "busy"],
    [74.9, "busy"],
    [75, "very_busy"],
  ])("%d of a maximum of 100 is %s", (value, level) => {
    expect(busyLevel(value, 100)).toBe(level);
  });
});

describe("refusal texts", () => {
  const refused = (reason?: string) => new ApiProblem("Generic.", 403, { code: "action_not_allowed", reason });
  it.each([
    [refused("too_far"), 'cruising.youre_too_far_away_you_can {"distance":300}'],
    [refused("incognito"), "cruising.you_cant_check_in_while_incognito"],
    [refused("already_requested"), "cruising.errors.already_requested"],
    [refused("something_new"), "cruising.that_didnt_work_please_try_again"],
    [new Error("Offline"), "Offline"],
  ])("%s", (error, text) => {
    expect(reasonText(error, t)).toBe(text);
  });
});
