import { ApiProblem } from "../../net/errors";
import type { Spot, SpotRules } from "./api";

// The spot sheets' rules without React: distances and ranges, the arrival choices, the
// note's form, busy hours in local time and the texts of the service's refusals.

export const CATEGORIES = ["park", "woods", "beach", "restroom", "parking", "rest_area", "sauna", "gym", "bar", "club", "cinema", "other"] as const;
export type Category = (typeof CATEGORIES)[number];
export const ARRIVAL_CHOICES = [5, 10, 15, 20, 30, 45, 60, 90, 120] as const;
export const NAME_LIMIT = 60;
export const DESCRIPTION_LIMIT = 500;
export const NOTE_LIMIT = 140;
export const ANONYMOUS_KEY = "tz-cruising-anonymous";

const EARTH_RADIUS_M = 6_371_008.8;

export interface Point {
  lat: number;
  lon: number;
}

export function distanceMeters(a: Point, b: Point): number {
  const rad = Math.PI / 180;
  const dLat = (b.lat - a.lat) * rad;
  const dLon = (b.lon - a.lon) * rad;
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(a.lat * rad) * Math.cos(b.lat * rad) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_RADIUS_M * Math.asin(Math.min(1, Math.sqrt(h)));
}

export function inCheckInRange(distance: number, rules: Pick<SpotRules, "checkInRadiusMeters">): boolean {
  return distance <= rules.checkInRadiusMeters;
}

export function canVote(distance: number, rules: Pick<SpotRules, "voteRadiusMeters">): boolean {
  return rules.voteRadiusMeters <= 0 || distance <= rules.voteRadiusMeters;
}

export function arrivalChoices(maxMinutes: number): number[] {
  return ARRIVAL_CHOICES.filter((m) => m <= maxMinutes);
}

// Runs of white space become one blank; nothing left is no note.
export function cleanNote(note: string): string | null {
  const clean = note.replace(/\s+/g, " ").trim();
  return clean === "" ? null : clean;
}

// Voting the same choice again takes the vote back.
export function nextVote(current: Spot["myVote"], choice: "confirm" | "reject"): "confirm" | "reject" | null {
  return current === choice ? null : choice;
}

export type BusyLevel = "quiet" | "a_little" | "busy" | "very_busy";

export function busyLevel(value: number, max: number): BusyLevel {
  const share = max > 0 ? value / max : 0;
  if (share < 0.1) return "quiet";
  if (share < 0.4) return "a_little";
  if (share < 0.75) return "busy";
  return "very_busy";
}

export interface BusyDay {
  // 0 Monday … 6 Sunday
  weekday: number;
  hours: number[];
}

// The week's 168 UTC hours (Monday 00:00 first) in local time: shifted by the offset from
// UTC in whole hours, as seven days from the locale's first day of the week (1 Monday …
// 7 Sunday).
export function busyWeek(activity: number[], offsetMinutes: number, firstDay = 1): BusyDay[] {
  const shift = Math.round(offsetMinutes / 60);
  const local = new Array<number>(168).fill(0);
  for (let h = 0; h < 168; h++) local[(((h + shift) % 168) + 168) % 168] = activity[h] ?? 0;
  const first = (((firstDay - 1) % 7) + 7) % 7;
  return Array.from({ length: 7 }, (_, r) => {
    const weekday = (first + r) % 7;
    return { weekday, hours: local.slice(weekday * 24, weekday * 24 + 24) };
  });
}

// The locale's first day of the week, 1 Monday … 7 Sunday.
export function firstDayOfWeek(locale: string): number {
  try {
    const l = new Intl.Locale(locale) as Intl.Locale & { getWeekInfo?: () => { firstDay: number }; weekInfo?: { firstDay: number } };
    return l.getWeekInfo?.().firstDay ?? l.weekInfo?.firstDay ?? 1;
  } catch {
    return 1;
  }
}

// Monday 0 … Sunday 6 of a date in local time.
export const mondayFirstDay = (d: Date) => (d.getDay() + 6) % 7;

const reasonKeys: Record<string, string> = {
  too_far_to_vote: "cruising.errors.too_far_to_vote",
  location_required: "cruising.errors.location_required",
  incognito: "cruising.you_cant_check_in_while_incognito",
  duplicate: "cruising.errors.duplicate",
  too_many_pending: "cruising.errors.too_many_pending",
  spot_not_found: "cruising.errors.spot_not_found",
  already_approved: "cruising.errors.already_approved",
  own_spot: "cruising.errors.own_spot",
  photo_explicit: "cruising.errors.photo_explicit",
  photo_people: "cruising.errors.photo_people",
  photo_exists: "cruising.errors.photo_exists",
  photo_rejected: "cruising.errors.photo_rejected",
  not_your_photo: "cruising.errors.not_your_photo",
  not_your_spot: "cruising.errors.not_your_spot",
  already_requested: "cruising.errors.already_requested",
  person_not_found: "cruising.errors.person_not_found",
};

type T = (key: string, options?: Record<string, unknown>) => string;

// The text of a failed spot action, by the refusal's reason.
export function reasonText(error: unknown, t: T, checkInRadius = 300): string {
  const reason = error instanceof ApiProblem && typeof error.problem.reason === "string" ? error.problem.reason : null;
  if (reason === "too_far") return t("cruising.youre_too_far_away_you_can", { distance: checkInRadius });
  if (reason && reasonKeys[reason]) return t(reasonKeys[reason]);
  if (error instanceof Error && error.message !== "" && !(error instanceof ApiProblem)) return error.message;
  return t("cruising.that_didnt_work_please_try_again");
}

export interface PhotoRights {
  add: boolean;
  replace: boolean;
  remove: boolean;
  report: boolean;
  edit: boolean;
}

// Who may do what with a spot's photo, and who may change the spot: its suggester, or whoever
// added the photo (replacing it only while still there).
export function photoRights(spot: Pick<Spot, "photoUrl" | "mine" | "photoMine">, inRange: boolean, canAddPhoto: boolean): PhotoRights {
  const mine = spot.mine === true;
  const photoMine = spot.photoMine === true;
  const has = Boolean(spot.photoUrl);
  return {
    add: !has && canAddPhoto && (mine || inRange),
    replace: has && (mine || (photoMine && inRange)),
    remove: has && (mine || photoMine),
    report: has && !mine && !photoMine,
    edit: mine || (has && photoMine),
  };
}

// The confirmed spot the person is at: the nearest one within the check-in radius.
export function confirmedSpotAt(spots: readonly Spot[], here: Point | null, radius = 300): Spot | null {
  if (!here) return null;
  let best: { spot: Spot; d: number } | null = null;
  for (const spot of spots) {
    if (spot.status !== "approved") continue;
    const d = distanceMeters(here, spot);
    if (d <= radius && (!best || d < best.d)) best = { spot, d };
  }
  return best?.spot ?? null;
}

export interface Stay {
  spotId: string;
  since: number;
}

// One look at where the person is: how long they have stayed at the spot, and the spot to
// check in at once they have stayed long enough (never the one they are checked in at).
export function autoCheckInStep(stay: Stay | null, atSpot: string | null, now: number, minutes: number, checkedInAt: string | null): { stay: Stay | null; checkIn: string | null } {
  if (atSpot === null) return { stay: null, checkIn: null };
  const next = stay && stay.spotId === atSpot ? stay : { spotId: atSpot, since: now };
  const due = now - next.since >= Math.max(0, minutes) * 60_000 && checkedInAt !== atSpot;
  return { stay: next, checkIn: due ? atSpot : null };
}
