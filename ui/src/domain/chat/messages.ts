import * as linkify from "linkifyjs";
import { charactersOver, type MessageTarget, type OutgoingMessage } from "./api";
import { formatDateTime } from "../../lib/dateFormat";

// The message record as the open thread holds it, and the rules every kind follows: what
// is sent for it, when it may be edited, replied to or opened, and how it reads.

export interface Reaction {
  profileId: string;
  type: number;
}

export interface ThreadMessage {
  id: string;
  conversationId: string;
  senderId: string;
  sentAt: number;
  editedAt: number | null;
  unsent: boolean;
  type: string;
  body: Record<string, unknown> | null;
  reactions: Reaction[];
  // A copy of the replied message; its own reply is not carried along.
  replyTo: (Omit<ThreadMessage, "replyTo"> & { replyTo?: null }) | null;
  dynamic?: boolean;
  clientId?: string;
  // Local only: the stored body of a message unsent since, kept on this device.
  localHistory?: boolean;
  clientState?: "pending" | "failed";
  // Local only: an attachment's upload while its placeholder stands.
  upload?: { phase: "preparing" | "converting" | "uploading" | "finishing"; percent: number };
  // Shown from the database only, not confirmed by the service's page.
  _localOnly?: boolean;
  _viewLimitedLocked?: boolean;
  _imageExpired?: boolean;
  _videoExpired?: boolean;
  error?: string;
}

export const unlimitedViews = 999_999;
export const unlimitedViewsSentinel = 2_147_483_647;
export const doubleClickMs = 300;

// Placeholders carry ids the service never gave out.
export function newLocalId(now = Date.now(), random = Math.random()): string {
  return `local:${now}:${Math.floor(random * 1e9)}`;
}

export function isPlaceholder(id: string): boolean {
  return id.startsWith("local:") || id.startsWith("local-upload:");
}

function randomUuid(): string {
  return globalThis.crypto.randomUUID();
}

// The idempotency key of a send: the local id made safe for the service, or a fresh UUID
// when too little of it is left to tell two sends apart.
export function clientIdFor(localId: string | null | undefined, uuid: () => string = randomUuid): string {
  if (localId) {
    const safe = localId.replace(/[^A-Za-z0-9_-]/g, "-").slice(-64);
    if (safe.length >= 8) return safe;
  }
  return uuid();
}

function segmentHash(url: string | null | undefined): string | null {
  if (!url) return null;
  let path: string;
  try {
    path = new URL(url).pathname;
  } catch {
    path = url.split(/[?#]/)[0];
  }
  const last = path.split("/").filter(Boolean).at(-1) ?? "";
  return /^[A-Za-z0-9_-]{16,}$/.test(last) ? last : null;
}

export interface UploadedMedia {
  mediaId: number | string;
  url?: string | null;
  hash?: string | null;
  contentType?: string;
  durationMs?: number;
  expiresAt?: number | null;
}

// What the user chose to send, one shape per kind.
export type SendInput =
  | { kind: "Text"; text: string }
  | { kind: "Image" | "ExpiringImage"; media: UploadedMedia }
  | { kind: "Video"; media: UploadedMedia; views: number; looping: boolean; nonExpiringFlag: boolean }
  | {
      kind: "Giphy";
      gif: { id: string; urlPath: string; stillPath: string; previewPath: string; width: number; height: number };
    }
  | { kind: "Sticker"; stickerId: string }
  | { kind: "Location"; lat: number; lon: number; source: "gps" | "manual" }
  | { kind: "Audio"; media: UploadedMedia }
  | { kind: "AlbumContentReaction"; albumId: string | number; albumContentId: string | number }
  | { kind: "AlbumContentReply"; albumId: string | number; albumContentId: string | number; text: string; contentType?: string }
  | { kind: "ProfilePhotoReply"; imageHash: string; text: string }
  | { kind: "ProfileLink"; profileId: string };

export class SendBodyError extends Error {}

// The kind and body the service gets for a choice; a text outside 1 to 1000 characters
// after trimming is not sendable.
export function sendBody(input: SendInput): { type: string; body: Record<string, unknown> } {
  switch (input.kind) {
    case "Text": {
      const text = input.text.trim();
      // Counted as the person sees it: a flag made of six code units is one character.
      if (text.length < 1 || charactersOver(text) > 0) throw new SendBodyError("text length");
      return { type: "Text", body: { text } };
    }
    case "Image":
    case "ExpiringImage": {
      const m = input.media;
      const body: Record<string, unknown> = {
        mediaId: m.mediaId,
        width: null,
        height: null,
        imageHash: m.hash || segmentHash(m.url) || null,
      };
      if (m.url) body.url = m.url;
      if (input.kind === "ExpiringImage") Object.assign(body, { viewsRemaining: 1, maxViews: 1, duration: 10 });
      return { type: input.kind, body };
    }
    case "Video": {
      const m = input.media;
      const unlimited = input.views >= unlimitedViews;
      const type = unlimited && input.nonExpiringFlag ? "NonExpiringVideo" : "Video";
      const views = type === "NonExpiringVideo" ? unlimitedViewsSentinel : Math.min(Math.max(1, Math.floor(input.views)), unlimitedViews);
      return {
        type,
        body: { mediaId: m.mediaId, width: null, height: null, maxViews: views, viewsRemaining: views, looping: input.looping, url: m.url ?? null },
      };
    }
    case "Giphy":
      return { type: "Giphy", body: { ...input.gif, imageHash: "" } };
    case "Sticker":
      return { type: "Sticker", body: { stickerId: input.stickerId } };
    case "Location":
      return { type: "Location", body: { lat: input.lat, lon: input.lon, source: input.source } };
    case "Audio": {
      const m = input.media;
      return {
        type: "Audio",
        body: {
          mediaId: m.mediaId,
          mediaHash: m.hash ?? null,
          url: m.url ?? null,
          contentType: m.contentType ?? "audio/aac",
          length: m.durationMs ?? 0,
          expiresAt: m.expiresAt ?? null,
        },
      };
    }
    case "AlbumContentReaction":
      return { type: "AlbumContentReaction", body: { albumId: input.albumId, albumContentId: input.albumContentId } };
    case "AlbumContentReply":
      return {
        type: "AlbumContentReply",
        body: {
          albumId: input.albumId,
          albumContentId: input.albumContentId,
          albumContentReply: input.text,
          contentType: input.contentType ?? "image/jpeg",
        },
      };
    case "ProfilePhotoReply":
      return { type: "ProfilePhotoReply", body: { imageHash: input.imageHash, photoContentReply: input.text } };
    case "ProfileLink":
      return { type: "ProfileLink", body: { profileId: input.profileId } };
  }
}

// The one request every send goes out as.
export function sendRequest(to: MessageTarget, input: SendInput, options: { localId?: string; replyTo?: string | null } = {}): OutgoingMessage {
  const { type, body } = sendBody(input);
  return { to, type, body, replyTo: options.replyTo ?? null, clientId: clientIdFor(options.localId) };
}

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export function isViewLimited(m: Pick<ThreadMessage, "type" | "body">): boolean {
  if (m.type === "ExpiringImage" || m.type === "PrivateVideo") return true;
  if (m.type === "Video" || m.type === "NonExpiringVideo") {
    const views = num(m.body?.maxViews) ?? num(m.body?.viewsRemaining);
    return views !== null && views < unlimitedViews;
  }
  return false;
}

// A view-limited message from someone else keeps only what can be shown without its media.
export function lockReceived(m: ThreadMessage, me: string): ThreadMessage {
  if (m.senderId === me || !isViewLimited(m) || m.unsent) return m;
  const kept: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(m.body ?? {})) if (typeof v === "number" || typeof v === "boolean") kept[k] = v;
  if (m._imageExpired || m._videoExpired) kept.viewsRemaining = 0;
  return { ...m, body: kept, _viewLimitedLocked: true };
}

// Views left, or null when the message does not say.
export function viewsLeft(m: ThreadMessage): number | null {
  const remaining = num(m.body?.viewsRemaining);
  if (remaining !== null) return Math.max(0, remaining);
  if (m.type === "ExpiringImage" && (m.body?.duration === -1 || m.body?.viewed === true)) return 0;
  if (m._imageExpired || m._videoExpired) return 0;
  return null;
}

// For my own view-limited sends: whether the other side opened it.
export function viewedByOther(m: ThreadMessage): boolean {
  const b = m.body ?? {};
  if (b.viewed === true) return true;
  if ((num(b.viewCount) ?? 0) > 0) return true;
  const remaining = num(b.viewsRemaining);
  const max = num(b.maxViews);
  return remaining !== null && max !== null && remaining < max;
}

export interface EditFlag {
  on: boolean;
  maxAgeMinutes?: number | null;
}

export function canEdit(m: ThreadMessage, me: string, flag: EditFlag, now = Date.now()): boolean {
  if (!flag.on || m.senderId !== me || m.type !== "Text" || m.unsent || m.localHistory) return false;
  if (m.clientState || isPlaceholder(m.id)) return false;
  const max = flag.maxAgeMinutes ?? 0;
  return !(max > 0 && now - m.sentAt >= max * 60_000);
}

export function canReply(m: ThreadMessage): boolean {
  return !m._localOnly && !m.localHistory && !m.unsent && !isPlaceholder(m.id) && m.type !== "RightNowRequestIncoming";
}

export function hasReacted(m: ThreadMessage, me: string): boolean {
  return m.reactions.some((r) => r.profileId === me && r.type === 1);
}

const supportedKinds = new Set([
  "Image",
  "ExpiringImage",
  "Giphy",
  "Sticker",
  "Video",
  "PrivateVideo",
  "NonExpiringVideo",
  "Audio",
  "Location",
  "AlbumContentReply",
  "AlbumContentReaction",
  "Album",
  "ExpiringAlbum",
  "ExpiringAlbumV2",
  "ProfilePhotoReply",
  "Text",
  "ProfileLink",
  "RightNowRequest",
  "RightNowRequestIncoming",
  "RightNowEvent",
  "ProfileLinkRequest",
  "ProfileLinkEvent",
  "ProfilePartnerRequest",
  "ProfilePartnerEvent",
  "VideoCall",
  "GroupEvent",
  "IssueResponse",
  "Announcement",
  "SystemBlocked",
  "SystemBlockedBySelf",
  "SystemUnblocked",
  "SystemUnblockedBySelf",
  "SystemRestored",
  "SystemGroupLeft",
  "SystemGroupRemoved",
]);

export function isSupportedKind(type: string): boolean {
  return supportedKinds.has(type);
}

const callResults: Record<string, string> = {
  SUCCESSFUL: "chat.video_call",
  BUSY: "chat.busy",
  CANCELLED: "chat.cancelled",
  DECLINED: "chat.declined",
  MISSED: "chat.missed_call",
  AB_UNSUPPORTED: "chat.not_supported",
  LITE_UNSUPPORT: "chat.not_supported",
  NO_ANSWER: "chat.no_answer",
  UNANSWERED: "chat.no_answer",
};

// The catalogue key of a call's summary, and its duration ("1:05") when it went through.
export function videoCallSummary(body: Record<string, unknown> | null): { key: string; duration: string | null } {
  const result = String(body?.result ?? "")
    .toUpperCase()
    .replace(/[^A-Z]/g, "_");
  const seconds = num(body?.videoCallDuration) ?? num(body?.durationSeconds);
  const known = callResults[result];
  const successful = result === "SUCCESSFUL" || (!known && seconds !== null);
  if (!successful) return { key: known ?? "chat.video_call_status.generic", duration: null };
  if (seconds === null) return { key: "chat.video_call", duration: null };
  const s = Math.max(0, Math.round(seconds));
  return { key: "chat.video_call", duration: `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}` };
}

// The header a day's messages sit under, in the UI language.
export function dayLabel(at: number, now: number, locale: string, words: { today: string; yesterday: string }): string {
  const day = new Date(at);
  const start = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const days = Math.round((start(new Date(now)) - start(day)) / 86_400_000);
  if (days === 0) return words.today;
  if (days === 1) return words.yesterday;
  if (days > 1 && days < 7) return formatDateTime(day, locale, { weekday: "long" });
  const sameYear = day.getFullYear() === new Date(now).getFullYear();
  return formatDateTime(day, locale, sameYear ? { day: "numeric", month: "long" } : { day: "numeric", month: "long", year: "numeric" });
}

export type TextPart = { text: string } | { text: string; href: string };

// A web address needs a dot, a scheme's colon or "localhost"; most texts have none of
// them, and the link finder is not woken for those (its first use builds all its tables).
const mayHoldLink = (text: string) => text.includes(".") || text.includes(":") || /localhost/i.test(text);

// A text cut into plain runs and links; only web addresses become links.
export function linkParts(text: string): TextPart[] {
  if (!mayHoldLink(text)) return text === "" ? [] : [{ text }];
  const parts: TextPart[] = [];
  let at = 0;
  for (const found of linkify.find(text, "url")) {
    if (!/^https?:\/\//i.test(found.href)) continue;
    if (found.start > at) parts.push({ text: text.slice(at, found.start) });
    parts.push({ text: found.value, href: found.href });
    at = found.end;
  }
  if (at < text.length) parts.push({ text: text.slice(at) });
  return parts;
}

// An incoming copy over the shown one: an unsend and a newer edit stay; expired markers
// stay while the copy still has no address.
export function mergeShown(shown: ThreadMessage | undefined, incoming: ThreadMessage): ThreadMessage {
  if (!shown) return incoming;
  const out: ThreadMessage = { ...incoming };
  if (shown.unsent && !incoming.unsent) {
    out.unsent = true;
    out.body = shown.body;
    out.localHistory = shown.localHistory;
  }
  if (shown.editedAt !== null && (incoming.editedAt === null || shown.editedAt > incoming.editedAt) && !out.unsent) {
    out.body = shown.body;
    out.editedAt = shown.editedAt;
  }
  const hasAddress = typeof incoming.body?.url === "string" && incoming.body.url !== "";
  if (!hasAddress) {
    if (shown._imageExpired) out._imageExpired = true;
    if (shown._videoExpired) out._videoExpired = true;
  }
  return out;
}

// Merged by id and kept in sending order; ties keep their arrival order. A long thread
// takes one message at a time (a send, its echo) or a page at one end: copies of shown
// messages are put in their place and new ones slotted in, without sorting it all again.
export function mergeInto(list: readonly ThreadMessage[], incoming: readonly ThreadMessage[]): ThreadMessage[] {
  const out = list.slice();
  // A page is looked up through an index; a message or two by a scan from the newest end,
  // where a send's answer and its echo are found.
  const index = incoming.length > 4 ? new Map(list.map((m, i) => [m.id, i])) : null;
  const shownAt = (id: string) => {
    if (index) return index.get(id) ?? -1;
    for (let i = out.length - 1; i >= 0; i--) if (out[i].id === id) return i;
    return -1;
  };
  const added: ThreadMessage[] = [];
  const addedAt = new Map<string, number>();
  let changed = false;
  for (const m of incoming) {
    const i = shownAt(m.id);
    if (i >= 0) {
      // A copy that shows nothing new (a send's echo after its answer, a page fetched
      // again) keeps the shown object, so its row is not drawn again.
      const merged = mergeShown(out[i], m);
      if (!sameMessage(merged, out[i])) {
        out[i] = merged;
        changed = true;
      }
      continue;
    }
    const j = addedAt.get(m.id);
    if (j !== undefined) added[j] = mergeShown(added[j], m);
    else {
      addedAt.set(m.id, added.length);
      added.push(m);
    }
  }
  // Shown ones first among equal times, as they arrived first.
  const sortedAdded = added.length > 1 ? added.sort((a, b) => a.sentAt - b.sentAt) : added;
  if (!inOrder(out)) return [...out, ...sortedAdded].sort((a, b) => a.sentAt - b.sentAt);
  // Nothing new: the same list, which the thread's state takes without drawing the pane.
  if (sortedAdded.length === 0) return changed ? out : (list as ThreadMessage[]);
  if (out.length === 0 || sortedAdded[0].sentAt >= out[out.length - 1].sentAt) return out.concat(sortedAdded);
  if (sortedAdded[sortedAdded.length - 1].sentAt < out[0].sentAt) return sortedAdded.concat(out);
  const merged: ThreadMessage[] = [];
  let a = 0;
  let b = 0;
  while (a < out.length || b < sortedAdded.length) {
    if (b >= sortedAdded.length || (a < out.length && out[a].sentAt <= sortedAdded[b].sentAt)) merged.push(out[a++]);
    else merged.push(sortedAdded[b++]);
  }
  return merged;
}

// Whether two copies of a message show the same.
function sameMessage(a: ThreadMessage, b: ThreadMessage): boolean {
  const keys = Object.keys(a) as (keyof ThreadMessage)[];
  if (keys.length !== Object.keys(b).length) return false;
  for (const k of keys) {
    const x = a[k];
    const y = b[k];
    if (x === y) continue;
    if (typeof x !== "object" || typeof y !== "object" || x === null || y === null || JSON.stringify(x) !== JSON.stringify(y)) return false;
  }
  return true;
}

function inOrder(list: readonly ThreadMessage[]): boolean {
  for (let i = 1; i < list.length; i++) if (list[i].sentAt < list[i - 1].sentAt) return false;
  return true;
}
