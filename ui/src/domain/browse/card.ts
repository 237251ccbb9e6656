// One card of the grid as the screen reads it, every absent field at its default, and
// the two lines a card writes: how far away and how recently online.

export interface Card {
  id: string;
  displayName: string | null;
  age: number | null;
  primaryMediaHash: string | null;
  primaryExplicit: boolean;
  imageUrl: string | null;
  onlineUntil: number | null;
  lastSeenAt: number | null;
  distanceMeters: number | null;
  distanceApproximate: boolean;
  locationSource: string | null;
  isNew: boolean;
  favorite: boolean;
  isPopular: boolean;
  verified: boolean;
  rightNow: "hosting" | "not_hosting" | null;
  unreadCount: number;
  lastChatAt: number | null;
  media: { hash: string }[];
  mapPosition: { lat: number; lon: number } | null;
}

const text = (v: unknown) => (typeof v === "string" ? v : null);
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
const flag = (v: unknown) => v === true;

export function readCard(raw: Record<string, unknown>): Card {
  const pos = raw.mapPosition as { lat?: unknown; lon?: unknown } | null | undefined;
  const lat = num(pos?.lat);
  const lon = num(pos?.lon);
  return {
    id: String(raw.id),
    displayName: text(raw.displayName),
    age: num(raw.age),
    primaryMediaHash: text(raw.primaryMediaHash),
    primaryExplicit: flag(raw.primaryExplicit),
    imageUrl: text(raw.imageUrl),
    onlineUntil: num(raw.onlineUntil),
    lastSeenAt: num(raw.lastSeenAt),
    distanceMeters: num(raw.distanceMeters),
    distanceApproximate: flag(raw.distanceApproximate),
    locationSource: text(raw.locationSource),
    isNew: flag(raw.isNew),
    favorite: flag(raw.favorite),
    isPopular: flag(raw.isPopular),
    verified: flag(raw.verified),
    rightNow: raw.rightNow === "hosting" || raw.rightNow === "not_hosting" ? raw.rightNow : null,
    unreadCount: num(raw.unreadCount) ?? 0,
    lastChatAt: num(raw.lastChatAt),
    media: Array.isArray(raw.media) ? raw.media.filter((m): m is { hash: string } => typeof m?.hash === "string") : [],
    mapPosition: lat !== null && lon !== null ? { lat, lon } : null,
  };
}

// Whether two readings of a card say the same: a card sent again unchanged keeps the object
// already held, so its tile is not drawn again.
export function sameCard(a: Card, b: Card): boolean {
  for (const key of Object.keys(b) as (keyof Card)[]) {
    const x = a[key];
    const y = b[key];
    if (x === y) continue;
    if ((key === "media" || key === "mapPosition") && JSON.stringify(x) === JSON.stringify(y)) continue;
    return false;
  }
  return true;
}

// The new list, each card that did not change being the one already held.
export function keepUnchanged(held: readonly Card[], next: Card[]): Card[] {
  if (held.length === 0) return next;
  const byId = new Map(held.map((c) => [c.id, c]));
  return next.map((c) => {
    const old = byId.get(c.id);
    return old !== undefined && sameCard(old, c) ? old : c;
  });
}

export { distanceText, type Units } from "../../lib/formats";

export type OnlineState =
  | { kind: "online"; endingSoon: boolean }
  | { kind: "ago"; unit: "minutes" | "hours" | "days"; count: number }
  | { kind: "offline" };

const minute = 60_000;

export function onlineState(card: Pick<Card, "onlineUntil" | "lastSeenAt">, now: number): OnlineState {
  if (card.onlineUntil !== null && card.onlineUntil > now) return { kind: "online", endingSoon: card.onlineUntil - now <= 5 * minute };
  const seen = card.lastSeenAt ?? card.onlineUntil;
  if (seen === null) return { kind: "offline" };
  const minutes = Math.max(0, now - seen) / minute;
  if (minutes < 60) return { kind: "ago", unit: "minutes", count: Math.max(1, Math.floor(minutes)) };
  if (minutes < 24 * 60) return { kind: "ago", unit: "hours", count: Math.max(1, Math.floor(minutes / 60)) };
  return { kind: "ago", unit: "days", count: Math.max(1, Math.floor(minutes / (24 * 60))) };
}

// The tap mark a card wears: whether a tap went to the profile, came from it, or both
// within the last 24 hours.
export type TapMark = "sent" | "received" | "mutual";
export const TAP_WINDOW_MS = 24 * 60 * 60 * 1000;

export interface TapTimes {
  // The newest tap sent to and received from each profile, in Unix milliseconds; a
  // received tap the service calls mutual counts as both.
  sent: ReadonlyMap<string, number>;
  received: ReadonlyMap<string, { at: number; mutual: boolean }>;
}

export function tapMark(id: string, taps: TapTimes, now: number): TapMark | null {
  const recent = (at: number | undefined) => at !== undefined && at <= now + 60_000 && now - at < TAP_WINDOW_MS;
  const received = taps.received.get(id);
  const gotOne = received !== undefined && recent(received.at);
  const sentOne = recent(taps.sent.get(id)) || (gotOne && received.mutual);
  if (gotOne && sentOne) return "mutual";
  if (gotOne) return "received";
  return sentOne ? "sent" : null;
}

// The taps of "GET /me/taps" as the grid needs them: the newest per profile.
export function tapTimesOf(received: readonly unknown[], sent: readonly unknown[]): TapTimes {
  const entries = (raw: readonly unknown[]) =>
    raw.flatMap((entry) => {
      const r = entry !== null && typeof entry === "object" ? (entry as Record<string, unknown>) : null;
      const profile = r?.profile !== null && typeof r?.profile === "object" ? (r.profile as Record<string, unknown>) : null;
      const id = profile?.id ?? profile?.profileId;
      const at = num(r?.at);
      if ((typeof id !== "string" || id === "") && typeof id !== "number") return [];
      return at === null ? [] : [{ id: String(id), at, mutual: r?.mutual === true }];
    });
  const sentTimes = new Map<string, number>();
  for (const e of entries(sent)) sentTimes.set(e.id, Math.max(e.at, sentTimes.get(e.id) ?? -Infinity));
  const receivedTimes = new Map<string, { at: number; mutual: boolean }>();
  for (const e of entries(received)) {
    const held = receivedTimes.get(e.id);
    if (!held || e.at > held.at) receivedTimes.set(e.id, { at: e.at, mutual: e.mutual });
  }
  return { sent: sentTimes, received: receivedTimes };
}
