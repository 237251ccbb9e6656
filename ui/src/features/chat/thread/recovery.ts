import { isViewLimited, type ThreadMessage } from "../../../domain/chat/messages";

// Media addresses of a loaded page: taken over from the stored copy while that is still
// good, asked of the service message by message, then looked up in the conversation's
// received media; what is left has expired. Addresses that carry an expiry schedule the
// next silent reload.

const mediaKinds = new Set(["Image", "Video", "NonExpiringVideo"]);

const hasAddress = (m: Pick<ThreadMessage, "body">) => typeof m.body?.url === "string" && m.body.url !== "";

// The moment (Unix ms) an address stops working, from its "Expires=" (seconds), or null.
export function addressExpiry(text: string): number | null {
  // Most texts are not addresses: the cheap look first, as a long thread has many.
  if (!text.includes("Expires=")) return null;
  const found = /[?&;]Expires=(\d{9,11})(?!\d)/.exec(text);
  return found ? Number(found[1]) * 1000 : null;
}

// A message whose media the thread must find an address for.
export function lacksAddress(m: ThreadMessage): boolean {
  return mediaKinds.has(m.type) && !m.unsent && !isViewLimited(m) && !hasAddress(m);
}

// The page's messages with the stored copies' addresses where they still hold.
export function withStoredAddresses(items: ThreadMessage[], stored: ReadonlyMap<string, ThreadMessage>, now = Date.now()): ThreadMessage[] {
  return items.map((m) => {
    if (hasAddress(m) || isViewLimited(m) || m.unsent) return m;
    const copy = stored.get(m.id);
    const url = copy?.body?.url;
    if (typeof url !== "string" || url === "") return m;
    const expiry = addressExpiry(url);
    if (expiry !== null && expiry <= now) return m;
    return { ...m, body: { ...m.body, url } };
  });
}

export interface AddressSources {
  getMessage(id: string): Promise<{ body?: Record<string, unknown> | null }>;
  receivedMedia(conversationId: string): Promise<Record<string, unknown>[]>;
}

// The messages that changed: with an address found, or marked expired.
export async function recoverAddresses(items: ThreadMessage[], conversationId: string, sources: AddressSources): Promise<ThreadMessage[]> {
  const missing = items.filter(lacksAddress);
  if (missing.length === 0) return [];
  const found = new Map<string, string>();
  for (const m of missing) {
    try {
      const fresh = await sources.getMessage(m.id);
      const url = fresh.body?.url;
      if (typeof url === "string" && url !== "") found.set(m.id, url);
    } catch (e) {
      console.warn("[chat] message refetch failed", e);
    }
  }
  const still = missing.filter((m) => !found.has(m.id));
  if (still.length > 0) {
    try {
      const media = await sources.receivedMedia(conversationId);
      const byMedia = new Map(media.filter((x) => typeof x.url === "string" && x.url !== "").map((x) => [String(x.mediaId), String(x.url)]));
      for (const m of still) {
        const url = m.body?.mediaId !== undefined && m.body.mediaId !== null ? byMedia.get(String(m.body.mediaId as string | number)) : undefined;
        if (url) found.set(m.id, url);
      }
    } catch (e) {
      console.warn("[chat] received media lookup failed", e);
    }
  }
  return missing.map((m) => {
    const url = found.get(m.id);
    if (url) return { ...m, body: { ...m.body, url }, _imageExpired: undefined, _videoExpired: undefined };
    return m.type === "Image" ? { ...m, _imageExpired: true } : { ...m, _videoExpired: true };
  });
}

// When the thread should reload its newest page: a little before the earliest expiry of
// an address it shows, or null.
// `known` keeps each message object's expiries between calls: a long thread asks again on
// every message that comes in, and most of its messages are the same objects as before.
export function reloadBefore(
  messages: readonly ThreadMessage[],
  now = Date.now(),
  leadMs = 60_000,
  known: WeakMap<ThreadMessage, readonly number[]> = new WeakMap(),
): number | null {
  let earliest: number | null = null;
  for (const m of messages) {
    let expiries = known.get(m);
    if (!expiries) {
      expiries = expiriesOf(m);
      known.set(m, expiries);
    }
    for (const at of expiries) if (at > now && (earliest === null || at < earliest)) earliest = at;
  }
  return earliest === null ? null : Math.max(now, earliest - leadMs);
}

const none: readonly number[] = [];

function expiriesOf(m: ThreadMessage): readonly number[] {
  const body = m.body;
  if (!body) return none;
  let out: number[] | null = null;
  for (const k in body) {
    const v = body[k];
    if (typeof v !== "string") continue;
    const at = addressExpiry(v);
    if (at !== null) (out ??= []).push(at);
  }
  return out ?? none;
}
