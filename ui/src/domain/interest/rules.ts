// The interest lists' pure rules: one item form for received taps, sent taps and views,
// the ids of views that cannot be opened, unseen counts, paging, and the scroll memory.

export type InterestTab = "taps" | "views" | "sent";
export const interestTabs: readonly InterestTab[] = ["taps", "views", "sent"];

export interface InterestItem {
  profileId: string;
  displayName: string | null;
  imageHash: string | null;
  timestamp: number;
  tapType: 0 | 1 | 2 | null;
  viewCount: number | null;
  canOpenProfile: boolean;
  isMutual: boolean;
  onlineUntil: number | null;
  rightNow: "HOSTING" | "NOT_HOSTING" | null;
  distanceMeters: number | null;
  locationSource: string | null;
  isFavorite: boolean;
  // Sent taps: whether the recipient saw it, null when the service does not say.
  seenByRecipient: boolean | null;
}

type Raw = Record<string, unknown>;
const obj = (v: unknown): Raw | null => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Raw) : null);
const str = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
const idOf = (v: unknown) => (typeof v === "string" && v !== "" ? v : typeof v === "number" ? String(v) : null);

function fromProfile(profile: Raw) {
  const rightNow = profile.rightNow === "hosting" ? "HOSTING" : profile.rightNow === "not_hosting" ? "NOT_HOSTING" : null;
  return {
    displayName: str(profile.displayName) ?? str(profile.name),
    imageHash: str(profile.primaryMediaHash) ?? str(profile.imageHash),
    onlineUntil: num(profile.onlineUntil),
    rightNow,
    distanceMeters: num(profile.distanceMeters),
    locationSource: str(profile.locationSource),
    isFavorite: profile.isFavorite === true || profile.favorite === true,
  } as const;
}

const tapType = (v: unknown): InterestItem["tapType"] => (v === 0 || v === 1 || v === 2 ? v : null);
const newestFirst = (items: InterestItem[]) => items.sort((a, b) => b.timestamp - a.timestamp);

export function tapItems(raw: readonly unknown[]): InterestItem[] {
  return newestFirst(
    raw.flatMap((entry) => {
      const r = obj(entry);
      const profile = obj(r?.profile);
      const profileId = idOf(profile?.id ?? profile?.profileId);
      if (!r || !profile || !profileId) return [];
      return [
        {
          profileId,
          ...fromProfile(profile),
          timestamp: num(r.at) ?? 0,
          tapType: tapType(r.type),
          viewCount: null,
          canOpenProfile: true,
          isMutual: r.mutual === true,
          seenByRecipient: typeof r.seen === "boolean" ? r.seen : num(r.seenAt) !== null ? true : null,
        },
      ];
    }),
  );
}

// Sent taps: one row per profile, showing the latest tap's type.
export function sentTapItems(raw: readonly unknown[]): InterestItem[] {
  const seen = new Set<string>();
  return tapItems(raw).filter((item) => !seen.has(item.profileId) && (seen.add(item.profileId), true));
}

export function viewItems(raw: readonly unknown[]): InterestItem[] {
  return newestFirst(
    raw.flatMap((entry, position) => {
      const r = obj(entry);
      if (!r) return [];
      const profile = obj(r.profile);
      const profileId = idOf(profile?.id ?? profile?.profileId);
      const viewedAt = num(r.viewedAt) ?? 0;
      const hash = str(r.primaryMediaHash);
      const openable = profileId !== null && r.locked !== true;
      const base = profile
        ? fromProfile(profile)
        : { displayName: null, imageHash: hash, onlineUntil: null, rightNow: null, distanceMeters: null, locationSource: null, isFavorite: false };
      return [
        {
          ...base,
          imageHash: base.imageHash ?? hash,
          profileId: openable ? profileId : `preview:${hash ?? position}:${viewedAt}`,
          timestamp: viewedAt,
          tapType: null,
          viewCount: num(r.viewCount) ?? 1,
          canOpenProfile: openable,
          isMutual: false,
          seenByRecipient: null,
        },
      ];
    }),
  );
}

// Profiles the user blocked or that blocked the user read as "Blocked", unless the
// device kept a snapshot of them from before.
export function blockedShown(item: InterestItem, blocked: ReadonlySet<string>, snapshots: ReadonlySet<string>): boolean {
  return item.canOpenProfile && blocked.has(item.profileId) && !snapshots.has(item.profileId);
}

// Items newer than the tab's last-seen time; none once the tab was opened in this visit.
export function unseenCount(items: readonly InterestItem[], lastSeen: number | null, openedThisVisit: boolean): number {
  if (openedThisVisit) return 0;
  return items.filter((i) => i.timestamp > (lastSeen ?? 0)).length;
}

export const pageSize = 30;

// How many items show after the list's end came into view `pages` times.
export const shownCount = (total: number, limit: number) => Math.min(total, limit);
export const nextLimit = (limit: number, total: number) => (limit >= total ? limit : limit + pageSize);

export interface ScrollMemory {
  top: number;
  limit: number;
  timestamp: number;
}

const scrollLife = 5 * 60_000;

// The stored position is used when it is younger than five minutes and nothing newer than
// the last visit arrived since; otherwise the list starts at the top.
export function restoredScroll(stored: unknown, now: number, newerArrived: boolean): ScrollMemory | null {
  const s = obj(stored);
  if (!s || newerArrived) return null;
  const top = num(s.top);
  const limit = num(s.limit);
  const timestamp = num(s.timestamp);
  if (top === null || limit === null || timestamp === null || now - timestamp >= scrollLife) return null;
  return { top, limit: Math.max(pageSize, limit), timestamp };
}

// The tab from the query, else the last tab, else the default one.
export type ViewsLayout = "list" | "grid";
export const viewsLayoutKey = "tz-interest-views-layout";
export const viewsLayout = (stored: string | null): ViewsLayout => (stored === "grid" ? "grid" : "list");

export function chosenTab(query: string | null, last: string | null, preferred: string | null): InterestTab {
  for (const candidate of [query, last, preferred]) if (interestTabs.includes(candidate as InterestTab)) return candidate as InterestTab;
  return "taps";
}

// A seen record with `field` moved on to `at`; never back, so a screen that saw older
// items later cannot hide what the navigation already counted as seen.
export function advancedSeen<K extends string, T extends Partial<Record<K, number>>>(current: T, field: K, at: number): T & Record<K, number> {
  const before: number | undefined = current[field];
  return { ...current, [field]: Math.max(before ?? 0, at) } as T & Record<K, number>;
}
