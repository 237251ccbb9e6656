import { readCard, type Card } from "../../domain/browse/card";

// The user's own card, first in the grid: as the service shows it to others when it sent
// it, else built from the id as online for the next hour at distance 0; the own name and
// photo as the user's profile has them.

export const OWN_ONLINE_MS = 60 * 60_000;

// The own running Now post as the card needs it.
export interface OwnNowPost {
  hosting?: boolean | null;
  discreet?: boolean | null;
  status?: string | null;
  startedAt?: number | null;
  startsAt?: number | null;
  expiresAt: number;
}

// Others see the own Now marker only for a post that runs, shows who posted it and has begun:
// a planned post marks the card from its start on, a discreet one never.
export function ownNowMarker(post: OwnNowPost | null | undefined, now: number): Card["rightNow"] {
  if (!post || post.discreet) return null;
  if (post.status && post.status !== "ACTIVE") return null;
  const begins = post.startsAt ?? post.startedAt ?? null;
  if ((begins !== null && begins > now) || post.expiresAt <= now) return null;
  return post.hosting ? "hosting" : "not_hosting";
}

export function ownCard(
  self: Card | null,
  userId: string,
  own: { displayName: string | null; primaryMediaHash: string | null } | null,
  now: number,
  nowPost: OwnNowPost | null = null,
  // The clock the Now marker is judged by, when it differs from the card's start.
  clock: number = now,
): Card {
  const sent = self ?? readCard({ id: userId, onlineUntil: now + OWN_ONLINE_MS, distanceMeters: 0 });
  // The person browsing is online: a card sent without any presence time is not "Offline".
  const base = sent.onlineUntil === null && sent.lastSeenAt === null ? { ...sent, onlineUntil: now + OWN_ONLINE_MS } : sent;
  return {
    ...base,
    id: userId,
    displayName: own?.displayName ?? base.displayName,
    primaryMediaHash: own?.primaryMediaHash ?? base.primaryMediaHash,
    rightNow: ownNowMarker(nowPost, clock),
  };
}

// The grid's list with the own card first, and never twice; a list with nobody else stays empty.
export function withOwnCard(cards: readonly Card[], own: Card | null): Card[] {
  if (!own || cards.length === 0) return [...cards];
  return [own, ...cards.filter((c) => c.id !== own.id)];
}
