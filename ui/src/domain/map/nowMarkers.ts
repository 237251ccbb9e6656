// How Now posts stand on the map, without the map: which marker wins a place, how much of
// a session is left on its ring, and when a new marker pops in.

export const RING_TICK_MS = 15_000;
const MINUTE = 60_000;
// A session's ring is fresh this long after it started…
export const FRESH_FOR_MS = 5 * MINUTE;
// …and low once less than this share of its time is left.
export const LOW_SHARE = 0.15;
export const POP_GAP_MS = 45;
export const POP_LATEST_MS = 600;

export interface NowTiming {
  postedAt?: number | null;
  startedAt?: number | null;
  startsAt?: number | null;
  expiresAt: number;
}

// The user −1, profiles 0, a Now post above every profile, the newer post first.
export const SELF_PRIORITY = -1;
export const PROFILE_PRIORITY = 0;
export function nowPriority(post: Pick<NowTiming, "postedAt">): number {
  return 1 + (post.postedAt ?? 0);
}

export type RingState = "fresh" | "low" | "running";

export interface Ring {
  // The share of the session still to run, 0 to 1.
  share: number;
  state: RingState;
}

// The remaining-time ring of a running post; null for a planned post that has not begun
// and for one that has ended (its marker goes).
export function ringOf(post: NowTiming, now: number): Ring | null {
  const start = post.startedAt ?? post.postedAt ?? post.expiresAt - 60 * MINUTE;
  if (post.startsAt != null && post.startsAt > now) return null;
  if (now >= post.expiresAt) return null;
  const total = post.expiresAt - start;
  const share = total > 0 ? Math.min(1, Math.max(0, (post.expiresAt - now) / total)) : 0;
  const state: RingState = now - start < FRESH_FOR_MS ? "fresh" : share < LOW_SHARE ? "low" : "running";
  return { share, state };
}

// New markers appear one after another: each 45 ms after the one before, but never more
// than 600 ms after it was asked for. Delays are in ms from `now`.
export class PopIn {
  private last = -Infinity;
  next(now: number): number {
    const at = Math.min(Math.max(now, this.last + POP_GAP_MS), now + POP_LATEST_MS);
    this.last = at;
    return at - now;
  }
}

// Stacking order of markers on the map (higher on top): by priority, so a newer Now post
// covers an older one, any post covers a profile, and the user's own face lies below.
export function stackOrder(priorities: readonly number[]): number[] {
  const ranked = priorities.map((p, i) => ({ p, i })).sort((a, b) => a.p - b.p || a.i - b.i);
  const order = new Array<number>(priorities.length);
  ranked.forEach(({ i }, rank) => (order[i] = rank + 1));
  return order;
}
