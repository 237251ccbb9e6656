import { readCard, type Card } from "./card";

// The user's own card, first in the grid: as the service shows it to others when it sent
// it, else built from the id as online for the next hour at distance 0; the own name and
// photo as the user's profile has them.

export const OWN_ONLINE_MS = 60 * 60_000;

export function ownCard(self: Card | null, userId: string, own: { displayName: string | null; primaryMediaHash: string | null } | null, now: number): Card {
  const base = self ?? readCard({ id: userId, onlineUntil: now + OWN_ONLINE_MS, distanceMeters: 0 });
  return {
    ...base,
    id: userId,
    displayName: own?.displayName ?? base.displayName,
    primaryMediaHash: own?.primaryMediaHash ?? base.primaryMediaHash,
  };
}

// The grid's list with the own card first, and never twice; a list with nobody else stays empty.
export function withOwnCard(cards: readonly Card[], own: Card | null): Card[] {
  if (!own || cards.length === 0) return [...cards];
  return [own, ...cards.filter((c) => c.id !== own.id)];
}
