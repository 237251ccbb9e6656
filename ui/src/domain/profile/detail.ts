import { isImageHash } from "../../media/addresses";

// One profile's record as the page reads it, and the rules the page applies to it: which
// photos it shows, what a tap may do, where closing goes and what a report sends.

export type Attributes = Record<string, unknown>;

export interface ProfileView {
  id: string;
  displayName: string | null;
  age: number | null;
  about: string | null;
  official: boolean;
  isNew: boolean;
  verified: boolean;
  createdAt: number | null;
  updatedAt: number | null;
  photos: string[];
  explicit: Set<string>;
  onlineUntil: number | null;
  lastSeenAt: number | null;
  distanceMeters: number | null;
  distanceApproximate: boolean;
  locationSource: string | null;
  mapPosition: { lat: number; lon: number } | null;
  attributes: Attributes;
  social: Record<string, string>;
  favorite: boolean;
  tapSent: number | null;
  tapReceivedAt: number | null;
  chatRequirement: "face" | "photo" | null;
  rightNow: Record<string, unknown> | null;
  rightNowUpcoming: UpcomingNowPost[];
  travelPlans: TravelPlan[];
  songIds: string[];
}

export interface TravelPlan {
  id: string;
  placeName: string | null;
  startsAt: number | null;
  endsAt: number | null;
  showOnProfile: boolean;
}

// The profile's trips it shows to others, soonest first; a trip that has ended is gone.
export function shownTravelPlans(plans: readonly TravelPlan[], now: number): TravelPlan[] {
  return plans.filter((p) => p.showOnProfile && (p.endsAt === null || p.endsAt >= now)).sort((a, b) => (a.startsAt ?? 0) - (b.startsAt ?? 0));
}

const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
const obj = (v: unknown) => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

// Some times come in seconds: anything below 10^12 is taken as seconds.
export function readTime(v: unknown): number | null {
  const n = num(v);
  if (n === null) return null;
  return n < 1e12 ? n * 1000 : n;
}

// The pictures: the valid hashes of the media in order, the primary one first when the
// list does not hold it.
export function photoHashes(raw: { media?: unknown; primaryMediaHash?: unknown }): string[] {
  const media = Array.isArray(raw.media) ? raw.media : [];
  const hashes = media.map((m) => obj(m)?.hash).filter(isImageHash);
  const primary = raw.primaryMediaHash;
  if (isImageHash(primary) && !hashes.includes(primary)) hashes.unshift(primary);
  return [...new Set(hashes)];
}

export interface UpcomingNowPost {
  key: string;
  startsAt: number;
  text: string | null;
  hosting: boolean;
}

// The planned Now posts shown beside the current one: those that start after it ends (without
// one, after now), soonest first.
export function laterNowPosts(current: Record<string, unknown> | null, upcoming: readonly UpcomingNowPost[], now: number): UpcomingNowPost[] {
  const currentEnd = current ? readTime(current.expiresAt) : null;
  const after = currentEnd ?? now;
  return upcoming.filter((p) => p.startsAt > after).sort((a, b) => a.startsAt - b.startsAt);
}

function readUpcoming(raw: unknown): UpcomingNowPost[] {
  return (Array.isArray(raw) ? raw : []).flatMap((p, i) => {
    const post = obj(p);
    const startsAt = readTime(post?.startsAt);
    if (!post || startsAt === null) return [];
    const id = post.postId ?? post.id;
    return [{ key: typeof id === "string" || typeof id === "number" ? String(id) : `at-${startsAt}-${i}`, startsAt, text: text(post.text), hosting: post.hosting === true }];
  });
}

export function readProfile(raw: Record<string, unknown>): ProfileView {
  const viewer = obj(raw.viewer) ?? {};
  const pos = obj(raw.mapPosition);
  const lat = num(pos?.lat);
  const lon = num(pos?.lon);
  const social: Record<string, string> = {};
  for (const [k, v] of Object.entries(obj(raw.social) ?? {})) if (text(v)) social[k] = String(v).trim();
  const requirement = viewer.chatRequirement;
  const official = raw.official === true;
  const media = Array.isArray(raw.media) ? raw.media : [];
  return {
    id: String(raw.id),
    displayName: text(raw.displayName),
    age: num(raw.age),
    about: text(raw.about) ?? text(raw.aboutMe),
    official,
    isNew: raw.isNew === true,
    verified: raw.verified === true,
    createdAt: readTime(raw.createdAt),
    updatedAt: readTime(raw.updatedAt),
    // Official accounts show the app's logo instead of pictures.
    photos: official ? [] : photoHashes(raw),
    explicit: new Set(media.filter((m) => obj(m)?.explicit === true).map((m) => String(obj(m)?.hash))),
    onlineUntil: readTime(raw.onlineUntil),
    lastSeenAt: readTime(raw.lastSeenAt),
    distanceMeters: official ? null : num(raw.distanceMeters),
    distanceApproximate: raw.distanceApproximate === true,
    locationSource: text(raw.locationSource),
    mapPosition: !official && lat !== null && lon !== null ? { lat, lon } : null,
    attributes: obj(raw.attributes) ?? {},
    social,
    favorite: viewer.favorite === true,
    tapSent: num(viewer.tapSent) ?? (viewer.tapSent === true ? 0 : null),
    tapReceivedAt: readTime(viewer.tapReceivedAt),
    chatRequirement: requirement === "face" || requirement === "photo" ? requirement : null,
    rightNow: obj(raw.rightNow),
    rightNowUpcoming: readUpcoming(raw.rightNowUpcoming),
    travelPlans: (Array.isArray(raw.travelPlans) ? raw.travelPlans : []).flatMap((p) => {
      const plan = obj(p);
      return plan
        ? [{ id: String(plan.id), placeName: text(plan.placeName), startsAt: readTime(plan.startsAt), endsAt: readTime(plan.endsAt), showOnProfile: plan.showOnProfile !== false }]
        : [];
    }),
    songIds: Array.isArray(raw.songIds) ? raw.songIds.filter((s): s is string => typeof s === "string" && s !== "").slice(0, 5) : [],
  };
}

// ---- taps

const dayMs = 24 * 3600 * 1000;

export interface TapState {
  // A tap sent within the window cannot be sent again.
  blocked: boolean;
  sent: number | null;
  // The other side tapped within the window too.
  mutual: boolean;
}

export function tapState(
  view: Pick<ProfileView, "tapSent" | "tapReceivedAt">,
  sentAt: number | null,
  now: number,
): TapState {
  const received = view.tapReceivedAt !== null && now - view.tapReceivedAt < dayMs && now >= view.tapReceivedAt - dayMs;
  const sent = view.tapSent !== null && (sentAt === null || now - sentAt < dayMs);
  return { blocked: sent, sent: sent ? view.tapSent : null, mutual: sent && received };
}

export function receivedTapRecently(view: Pick<ProfileView, "tapReceivedAt">, now: number): boolean {
  return view.tapReceivedAt !== null && now - view.tapReceivedAt < dayMs;
}

// ---- where closing goes

// Only a path of this app: "//host" would leave it.
export function safeReturnTo(value: unknown): string {
  return typeof value === "string" && value.startsWith("/") && !value.startsWith("//") ? value : "/";
}

// ---- reports

export const reportReasons = [
  "SPAM",
  "HARASSMENT_BULLYING",
  "HATE_DISCRIMINATION",
  "NUDITY_PORNOGRAPHY",
  "UNDERAGE",
  "IMPERSONATION",
  "ILLEGAL_ACTIVITY",
  "SEXUAL_SOLICITATION",
  "SERIOUS_IN_PERSON_INCIDENT",
] as const;
export type ReportReason = (typeof reportReasons)[number];

export const reportLocations = ["PROFILE_PHOTO", "PROFILE_INFORMATION", "CHAT_MESSAGE", "ALBUM", "RIGHT_NOW_PHOTO", "RIGHT_NOW_TEXT"] as const;
export type ReportLocation = (typeof reportLocations)[number];
const nowLocations: ReportLocation[] = ["RIGHT_NOW_PHOTO", "RIGHT_NOW_TEXT"];

export interface ReportBody {
  reason: ReportReason;
  comment: string;
  locations: ReportLocation[];
  rightNowPostId?: string;
}

// Spam is always about chat messages and carries no comment, whatever was filled in.
export function reportBody(reason: ReportReason, details: string, locations: readonly ReportLocation[], rightNowPostId?: string | null): ReportBody {
  const body: ReportBody =
    reason === "SPAM"
      ? { reason, comment: "", locations: ["CHAT_MESSAGE"] }
      : { reason, comment: details.trim(), locations: reportLocations.filter((l) => locations.includes(l)) };
  const aboutNow = body.locations.some((l) => nowLocations.includes(l));
  if (rightNowPostId && aboutNow) body.rightNowPostId = rightNowPostId;
  return body;
}

// A report of a Now post alone names only the post's two parts, both when none was chosen.
export function nowPostReportBody(reason: ReportReason, details: string, locations: readonly ReportLocation[]): ReportBody {
  const chosen = nowLocations.filter((l) => locations.includes(l));
  return { reason, comment: reason === "SPAM" ? "" : details.trim(), locations: chosen.length > 0 ? chosen : [...nowLocations] };
}
