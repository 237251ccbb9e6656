import { isViewLimited } from "../../../domain/chat/messages";

// The conversation's media sheet: what the device keeps of a chat's pictures and videos,
// with the service's lists merged in, split into what I received and what I sent.

export type SheetKind = "image" | "video";

export interface SheetMedia {
  key: string;
  kind: SheetKind;
  url: string;
  mediaId: string | null;
  messageId: string | null;
  mine: boolean;
  // A video's poster as the service names it, when it does.
  thumbnailUrl?: string | null;
}

export interface StoredLike {
  id: string;
  senderId: string;
  type: string;
  unsent: boolean;
  localHistory?: boolean;
  body: Record<string, unknown> | null;
}

// The service's media hashes: the address's last path part (a file ending dropped).
export function hashFromAddress(url: string): string | null {
  let path: string;
  try {
    path = new URL(url).pathname;
  } catch {
    path = url.split(/[?#]/)[0];
  }
  const last = (path.split("/").filter(Boolean).at(-1) ?? "").replace(/\.[A-Za-z0-9]{2,5}$/, "");
  return /^[A-Za-z0-9_-]{16,}$/.test(last) ? last : null;
}

// One key per medium however it was learned: an image by its hash, else by its kind and
// media id; null when neither is known.
export function sheetKey(kind: SheetKind, url: string, mediaId: string | null): string | null {
  const hash = kind === "image" ? hashFromAddress(url) : null;
  if (hash) return `image:${hash}`;
  return mediaId ? `${kind}:media:${mediaId}` : null;
}

const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : typeof v === "number" ? String(v) : null);

// The live pictures and videos of the stored messages, newest first; view-limited media
// are never shown again.
export function storedMedia(messages: readonly StoredLike[], me: string): SheetMedia[] {
  const out: SheetMedia[] = [];
  for (const m of messages) {
    if (m.unsent || m.localHistory) continue;
    const kind: SheetKind | null = m.type === "Image" ? "image" : m.type === "Video" || m.type === "NonExpiringVideo" ? "video" : null;
    if (!kind || isViewLimited(m)) continue;
    const url = text(m.body?.url);
    if (!url) continue;
    const mediaId = text(m.body?.mediaId);
    const thumbnailUrl = text(m.body?.thumbnailUrl);
    out.push({ key: sheetKey(kind, url, mediaId) ?? `message:${m.id}`, kind, url, mediaId, messageId: m.id, mine: m.senderId === me, thumbnailUrl });
  }
  return out.reverse();
}

export interface ServiceMedia {
  mediaId?: unknown;
  messageId?: unknown;
  type?: unknown;
  url?: unknown;
  thumbnailUrl?: unknown;
}

function fromService(item: ServiceMedia, mine: boolean): SheetMedia | null {
  const kind: SheetKind | null = item.type === "image" ? "image" : item.type === "video" ? "video" : null;
  const url = text(item.url);
  if (!kind || !url) return null;
  const mediaId = text(item.mediaId);
  const key = sheetKey(kind, url, mediaId);
  return key ? { key, kind, url, mediaId, messageId: text(item.messageId), mine, thumbnailUrl: text(item.thumbnailUrl) } : null;
}

// The stored media first; then the service's sent list (all of it, marked as mine) and its
// received pictures the device hasn't kept. A medium already listed keeps its first entry.
export function mergeSheet(
  stored: readonly SheetMedia[],
  sent: readonly ServiceMedia[],
  received: readonly ServiceMedia[],
): { received: SheetMedia[]; sent: SheetMedia[] } {
  const seen = new Set<string>();
  const all: SheetMedia[] = [];
  const add = (m: SheetMedia | null) => {
    if (!m || seen.has(m.key)) return;
    seen.add(m.key);
    all.push(m);
  };
  for (const m of stored) add(m);
  for (const item of sent) add(fromService(item, true));
  for (const item of received) {
    const m = fromService(item, false);
    if (m?.kind === "image") add(m);
  }
  return { received: all.filter((m) => !m.mine), sent: all.filter((m) => m.mine) };
}
