import { describe, expect, it } from "vitest";
import { ApiProblem } from "../../net/errors";
import type { Spot } from "./api";
import {
  arrivalChoices,
  autoCheckInStep,
  busyLevel,
  busyWeek,
  canVote,
  cleanNote,
  confirmedSpotAt,
  distanceMeters,
  inCheckInRange,
  nextVote,
  photoRights,
  reasonText,
} from "./rules";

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

describe("photo rights", () => {
  const photo = "https://media.example/spot.jpg";
  it.each([
    ["no photo, suggester away", { photoUrl: null, mine: true, photoMine: false }, false, true, { add: true, replace: false, remove: false, report: false, edit: true }],
    ["no photo, someone there", { photoUrl: null, mine: false, photoMine: false }, true, true, { add: true, replace: false, remove: false, report: false, edit: false }],
    ["no photo, someone away", { photoUrl: null, mine: false, photoMine: false }, false, true, { add: false, replace: false, remove: false, report: false, edit: false }],
    ["no photo, photos not allowed", { photoUrl: null, mine: true, photoMine: false }, true, false, { add: false, replace: false, remove: false, report: false, edit: true }],
    ["own photo, there", { photoUrl: photo, mine: false, photoMine: true }, true, true, { add: false, replace: true, remove: true, report: false, edit: true }],
    ["own photo, away", { photoUrl: photo, mine: false, photoMine: true }, false, true, { add: false, replace: false, remove: true, report: false, edit: true }],
    ["someone else's photo", { photoUrl: photo, mine: false, photoMine: false }, true, true, { add: false, replace: false, remove: false, report: true, edit: false }],
    ["a photo on the own spot", { photoUrl: photo, mine: true, photoMine: false }, false, true, { add: false, replace: true, remove: true, report: false, edit: true }],
  ])("%s", (_, spot, inRange, canAdd, rights) => {
    expect(photoRights(spot, inRange, canAdd)).toEqual(rights);
  });
});

describe("auto check-in", () => {
  const at = (id: string, status: Spot["status"], metres: number) => ({ id, name: id, status, lat: 52.5 + metres * metre, lon: 13.4 }) as Spot;
  const here = { lat: 52.5, lon: 13.4 };

  it("picks the nearest confirmed spot within the radius", () => {
    expect(confirmedSpotAt([at("far", "approved", 301), at("near", "approved", 120), at("waiting", "pending", 10)], here)?.id).toBe("near");
    expect(confirmedSpotAt([at("far", "approved", 301), at("waiting", "pending", 10)], here)).toBeNull();
    expect(confirmedSpotAt([at("near", "approved", 10)], null)).toBeNull();
  });

  it("checks in once the stay at one spot lasts the set minutes, and starts over at another", () => {
    const minute = 60_000;
    let step = autoCheckInStep(null, "601", 0, 10, null);
    expect(step).toEqual({ stay: { spotId: "601", since: 0 }, checkIn: null });
    step = autoCheckInStep(step.stay, "601", 10 * minute - 1, 10, null);
    expect(step.checkIn).toBeNull();
    expect(autoCheckInStep(step.stay, "601", 10 * minute, 10, null).checkIn).toBe("601");
    // Already checked in there: nothing to do.
    expect(autoCheckInStep(step.stay, "601", 10 * minute, 10, "601").checkIn).toBeNull();
    // Moving on to another spot starts the clock again; leaving forgets the stay.
    expect(autoCheckInStep(step.stay, "602", 10 * minute, 10, null)).toEqual({ stay: { spotId: "602", since: 10 * minute }, checkIn: null });
    expect(autoCheckInStep(step.stay, null, 10 * minute, 10, null)).toEqual({ stay: null, checkIn: null });
  });
});
