// A click on a desktop notification as an open event, and the screen it opens. The
// desktop may deliver one click more than once (and the user may click twice): the same
// open event within ten seconds is carried out once.

export const repeatWindowMs = 10_000;

export interface OpenEvent {
  event: string;
  action: string;
  conversationId: string | null;
  senderId: string | null;
  target: string | null;
}

export function clickedEvent(group: string): OpenEvent {
  return group === "taps"
    ? { event: "notification-clicked", action: "taps", conversationId: null, senderId: null, target: null }
    : { event: "notification-clicked", action: `chat:${group}`, conversationId: group, senderId: null, target: null };
}

export function routeOf(open: OpenEvent): string | null {
  if (open.conversationId) return `/chat/${encodeURIComponent(open.conversationId)}`;
  if (open.action === "taps") return "/interest";
  return null;
}

// Remembers the open events of the last ten seconds.
export class RepeatFilter {
  private readonly seen = new Map<string, number>();

  constructor(private readonly now: () => number = Date.now) {}

  // True the first time within the window; false for a repeat.
  admit(open: OpenEvent): boolean {
    const at = this.now();
    for (const [k, t] of this.seen) if (at - t >= repeatWindowMs) this.seen.delete(k);
    const key = JSON.stringify([open.event, open.action, open.conversationId, open.senderId, open.target]);
    if (this.seen.has(key)) return false;
    this.seen.set(key, at);
    return true;
  }
}
