import type { NowPost, NowRequest, SharedField, ShareLocation } from "../../domain/right-now/api";

// The Now screen's rules without React: stored filters, the sort spellings, which posts
// the feed shows and in what order, the schedule window and what an edit sends.

export const FILTERS_KEY = "open-vemble:right-now-filters";
export const TEXT_LIMIT = 140;
export const MINUTE = 60_000;
export const HOUR = 60 * MINUTE;
export const SCHEDULE_AHEAD_MS = 7 * 24 * HOUR;
export const SCHEDULE_GRACE_MS = MINUTE;
export const DURATIONS = [1, 2, 3, 4, 5, 6, 7, 8] as const;
export const ARRIVAL_MINUTES = [5, 10, 15, 20, 30, 45, 60, 90, 120] as const;

export type NowSort = "DISTANCE" | "NEWEST" | "STARTING_SOON";
export type ViewMode = "list" | "map";

export interface NowFilters {
  sort: NowSort;
  viewMode: ViewMode;
  showUpcoming: boolean;
  hostingOnly: boolean;
  favoritesOnly: boolean;
  ageMin: number | null;
  ageMax: number | null;
  positionFilter: string | null;
}

export const defaultFilters: NowFilters = {
  sort: "DISTANCE",
  viewMode: "list",
  showUpcoming: true,
  hostingOnly: false,
  favoritesOnly: false,
  ageMin: null,
  ageMax: null,
  positionFilter: null,
};

// The one place the screen's sort names meet the service's.
const serviceSorts: Record<NowSort, "distance" | "newest" | undefined> = {
  DISTANCE: "distance",
  NEWEST: "newest",
  STARTING_SOON: undefined,
};
export const serviceSort = (sort: NowSort) => serviceSorts[sort];

// Earlier versions stored the newest-first order under another name.
const storedSorts: Record<string, NowSort> = { DISTANCE: "DISTANCE", NEWEST: "NEWEST", RECENCY: "NEWEST", STARTING_SOON: "STARTING_SOON" };

const clampAge = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? Math.min(99, Math.max(18, Math.round(v))) : null);

export function readFilters(stored: string | null): NowFilters {
  let raw: Record<string, unknown> = {};
  try {
    const parsed: unknown = stored ? JSON.parse(stored) : {};
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) raw = parsed as Record<string, unknown>;
  } catch {
    raw = {};
  }
  const bool = (v: unknown, d: boolean) => (typeof v === "boolean" ? v : d);
  const ageMin = clampAge(raw.ageMin);
  let ageMax = clampAge(raw.ageMax);
  if (ageMin !== null && ageMax !== null && ageMax < ageMin) ageMax = ageMin;
  return {
    sort: (typeof raw.sort === "string" && storedSorts[raw.sort]) || defaultFilters.sort,
    viewMode: raw.viewMode === "map" ? "map" : "list",
    showUpcoming: bool(raw.showUpcoming, true),
    hostingOnly: bool(raw.hostingOnly, false),
    favoritesOnly: bool(raw.favoritesOnly, false),
    ageMin,
    ageMax,
    positionFilter: typeof raw.positionFilter === "string" ? raw.positionFilter : null,
  };
}

// The query keys of the feed request that the local filters add.
export function filterQuery(filters: NowFilters): Record<string, string | number | undefined> {
  return {
    hosting: filters.hostingOnly ? "true" : undefined,
    favorites: filters.favoritesOnly ? "true" : undefined,
    ageMin: filters.ageMin ?? undefined,
    ageMax: filters.ageMax ?? undefined,
    sexualPositions: filters.positionFilter ?? undefined,
  };
}

export function postKey(post: Pick<NowPost, "id" | "author">): string {
  return post.author ? `${post.id}-${post.author.profileId}` : `discreet-${post.id}`;
}

export function withoutDuplicates(posts: NowPost[]): NowPost[] {
  const seen = new Set<string>();
  return posts.filter((p) => {
    const key = postKey(p);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

export const isPlanned = (post: NowPost, now: number) => typeof post.startsAt === "number" && post.startsAt > now;

export interface FeedContext {
  now: number;
  ownProfileId: string | null;
  ownPostIds: number[];
  openedPostId: number | null;
  showUpcoming: boolean;
  sort: NowSort;
  showExplicit: boolean;
  hiddenAuthors: Set<string>;
}

// What the feed shows, in its order.
export function visiblePosts(posts: NowPost[], c: FeedContext): NowPost[] {
  const own = (p: NowPost) => c.ownPostIds.includes(p.id) || (c.ownProfileId !== null && p.author?.profileId === c.ownProfileId);
  const shown = withoutDuplicates(posts)
    .filter((p) => p.expiresAt > c.now)
    .filter((p) => {
      if (own(p) || p.id === c.openedPostId) return true;
      if (p.author && c.hiddenAuthors.has(p.author.profileId)) return false;
      return c.showUpcoming || !isPlanned(p, c.now);
    })
    .map((p) => (c.showExplicit ? p : { ...p, media: p.media.filter((m) => !m.explicit) }));
  if (c.sort !== "STARTING_SOON") return shown;
  const planned = shown.filter((p) => isPlanned(p, c.now)).sort((a, b) => (a.startsAt ?? 0) - (b.startsAt ?? 0));
  return [...planned, ...shown.filter((p) => !isPlanned(p, c.now))];
}

// When the list must be looked at again: the next expiry.
export function nextExpiry(posts: NowPost[], now: number): number | null {
  const later = posts.map((p) => p.expiresAt).filter((t) => t > now);
  return later.length > 0 ? Math.min(...later) : null;
}

// The service does not say why it refuses a session that clashes with the person's own planned ones,
// so the composer checks before sending: a clash in time first, then a second planned session.
export type PlanConflict = "overlap" | "already_planned" | null;
export function planConflict(session: { startsAt: number; durationHours: number; planned: boolean }, upcoming: NowPost[]): PlanConflict {
  const end = session.startsAt + session.durationHours * HOUR;
  const windowOf = (p: NowPost) => [p.startsAt ?? p.startedAt ?? p.expiresAt - HOUR, p.expiresAt] as const;
  if (upcoming.some((p) => {
    const [from, to] = windowOf(p);
    return session.startsAt < to && from < end;
  }))
    return "overlap";
  return session.planned && upcoming.length > 0 ? "already_planned" : null;
}

// A planned start may lie a minute in the past (the form took a while) up to a week ahead.
export function startAllowed(startsAt: number, now: number): boolean {
  return startsAt >= now - SCHEDULE_GRACE_MS && startsAt <= now + SCHEDULE_AHEAD_MS;
}

// The next full hour at least one hour ahead.
export function defaultStart(now: number): number {
  const d = new Date(now + HOUR);
  if (d.getMinutes() !== 0 || d.getSeconds() !== 0 || d.getMilliseconds() !== 0) {
    d.setMinutes(0, 0, 0);
    d.setHours(d.getHours() + 1);
  }
  return d.getTime();
}

// The sender is not told of a refusal.
export function shownRequestStatus(request: Pick<NowRequest, "status">): string {
  return request.status === "REJECTED" ? "PENDING" : request.status;
}

export type RequestAction = "send" | "sent" | "accepted";
export function requestAction(request: Pick<NowRequest, "status"> | undefined): RequestAction {
  if (!request) return "send";
  const status = shownRequestStatus(request);
  return status === "ACCEPTED" ? "accepted" : "sent";
}

export interface EditState {
  shareLocation: ShareLocation;
  venue: { lat: number; lon: number } | null;
  anonymous: boolean;
  sharedFields: SharedField[];
  hidden: boolean;
}

const sameFields = (a: SharedField[], b: SharedField[]) => a.length === b.length && [...a].sort().join() === [...b].sort().join();

// Only what changed; anonymity is not undone while the post runs.
export function editChanges(before: EditState, after: EditState): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (after.shareLocation !== before.shareLocation) out.shareLocation = after.shareLocation;
  if (JSON.stringify(after.venue) !== JSON.stringify(before.venue)) out.venue = after.venue;
  if (after.anonymous && !before.anonymous) out.discreet = true;
  if ((after.anonymous || before.anonymous) && !sameFields(after.sharedFields, before.sharedFields)) out.sharedFields = after.sharedFields;
  if (after.hidden !== before.hidden) out.hidden = after.hidden;
  return out;
}

// The share of the session still to run, 0 to 1.
export function remainingShare(post: Pick<NowPost, "startedAt" | "postedAt" | "expiresAt">, now: number): number {
  const start = post.startedAt ?? post.postedAt ?? post.expiresAt - HOUR;
  const total = post.expiresAt - start;
  if (total <= 0) return 0;
  return Math.min(1, Math.max(0, (post.expiresAt - now) / total));
}

// Minutes left of the own running post; without an expiry a session counts as one hour.
export function remainingMinutes(expiresAt: number | null, startedAt: number, now: number): number {
  const end = expiresAt ?? startedAt + HOUR;
  return Math.max(0, Math.ceil((end - now) / MINUTE));
}

export const QUICK_UPCOMING_ADDED_KEY = "rightnow-quick-filters-added-v2";

// Once per device the "upcoming" chip joins the stored chips when it is missing; null when
// nothing changes.
export function withUpcomingChip(chips: string[], alreadyAdded: boolean): string[] | null {
  if (alreadyAdded || chips.includes("upcoming")) return null;
  return [...chips, "upcoming"];
}

// Where the feed was left, kept for this window only: coming back within five minutes
// finds the same place, unless posts newer than the ones seen then have arrived.
export const SCROLL_KEY = "rightnow-scroll";
export const SCROLL_LIFE_MS = 5 * MINUTE;
export interface FeedScroll {
  top: number;
  newest: number;
  timestamp: number;
}

export const newestPost = (posts: Pick<NowPost, "postedAt" | "startedAt">[]): number =>
  posts.reduce((m, p) => Math.max(m, p.postedAt ?? p.startedAt ?? 0), 0);

export function restoredFeedScroll(stored: string | null, now: number, newest: number): number | null {
  let record: unknown;
  try {
    record = JSON.parse(stored ?? "null");
  } catch {
    return null;
  }
  if (typeof record !== "object" || record === null) return null;
  const { top, newest: seen, timestamp } = record as Partial<Record<keyof FeedScroll, unknown>>;
  const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
  if (!finite(top) || !finite(seen) || !finite(timestamp) || top < 0) return null;
  if (now - timestamp >= SCROLL_LIFE_MS || now < timestamp || newest > seen) return null;
  return top;
}
