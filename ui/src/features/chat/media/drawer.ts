import type { DrawerItem } from "../../../domain/chat/api";
import { unlimitedViews, type SendInput, type ThreadMessage } from "../../../domain/chat/messages";

// The media drawer: media kept on the service for sending again. Its items, the order
// they are shown in, who may receive them, and sending a selection one message each.

export { drawerItemSchema, type DrawerItem } from "../../../domain/chat/api";

export const drawerPollMs = 3000;
// The drawer's tiles: their least width and the space between them, in pixels.
export const drawerTileMin = 96;
export const drawerTileGap = 8;
export const knownEmptyKey = "chat-drawer-known-empty";
// The drawer is asked again this long before its earliest address expires, and never more
// often than every `expiryReloadGapMs`.
export const expiryLeadMs = 60_000;
export const expiryReloadGapMs = 30_000;

// How long from `now` until the drawer should be asked again for fresh addresses; null
// when none of them expires.
export function expiryReloadIn(earliest: number | null, lastReload: number, now: number): number | null {
  if (earliest === null) return null;
  const due = Math.max(earliest - expiryLeadMs, lastReload + expiryReloadGapMs);
  return Math.max(0, due - now);
}
const dayMs = 24 * 60 * 60 * 1000;
// How many tiles each drawer category held last time, so that the placeholders drawn
// while it loads take about the room the answer will: a short drawer doesn't jump.
export const skeletonCountsKey = "drawer-skeleton-tile-counts";
const skeletonDefault = 6;
// One screenful at most: more placeholders than that are never seen.
const skeletonMost = 24;

export function skeletonCounts(stored: string | null): Record<string, number> {
  try {
    const parsed: unknown = JSON.parse(stored ?? "{}");
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return {};
    return Object.fromEntries(Object.entries(parsed).filter(([, n]) => Number.isInteger(n) && (n as number) >= 0)) as Record<string, number>;
  } catch {
    return {};
  }
}

export function skeletonTiles(stored: string | null, category: string): number {
  const n = skeletonCounts(stored)[category];
  return n === undefined ? skeletonDefault : Math.min(Math.max(n, 1), skeletonMost);
}

export function withSkeletonCount(stored: string | null, category: string, count: number): string {
  return JSON.stringify({ ...skeletonCounts(stored), [category]: Math.min(count, skeletonMost) });
}

export function isVideoItem(item: Pick<DrawerItem, "contentType">): boolean {
  return item.contentType.startsWith("video/");
}

// With the frequency preference: the last day's additions first (newest first), then the
// most sent, then the newest. Without it, the service's order.
export function orderDrawer(items: readonly DrawerItem[], byFrequency: boolean, now = Date.now()): DrawerItem[] {
  if (!byFrequency) return [...items];
  const fresh = (i: DrawerItem) => now - i.addedAt < dayMs;
  return [...items].sort((a, b) => {
    const fa = fresh(a);
    const fb = fresh(b);
    if (fa !== fb) return fa ? -1 : 1;
    if (!fa && a.sentCount !== b.sentCount) return b.sentCount - a.sentCount;
    return b.addedAt - a.addedAt;
  });
}

// The address of the picture a photo's tile shows.
export function tileAddress(item: Pick<DrawerItem, "thumbnailUrl" | "url">): string {
  return item.thumbnailUrl ?? item.url;
}

// The photos of the drawer's first screen, each address once, in the order they are drawn.
// Fetched as soon as the drawer's list is in, its first opening finds them loaded.
export function firstScreenPictures(items: readonly DrawerItem[], byFrequency: boolean, count: number, now = Date.now()): string[] {
  const shown = orderDrawer(items, byFrequency, now).slice(0, count);
  return [...new Set(shown.filter((i) => !isVideoItem(i)).map(tileAddress))].filter((a) => a !== "");
}

// A partner who only accepts faces sees only items that show one.
export function listedFor(items: readonly DrawerItem[], faceOnly: boolean): DrawerItem[] {
  return faceOnly ? items.filter((i) => i.hasFace) : [...items];
}

export type VideoViews = "unlimited" | "once" | "repeat";
export const videoViewCount: Record<VideoViews, number> = { unlimited: unlimitedViews, once: 1, repeat: 2 };

export function drawerSendInput(item: DrawerItem, expiringPhotos: boolean, videoViews: VideoViews): SendInput {
  const media = { mediaId: item.mediaId, url: item.url || null, contentType: item.contentType };
  if (isVideoItem(item)) return { kind: "Video", media, views: videoViewCount[videoViews], looping: false, nonExpiringFlag: false };
  return { kind: expiringPhotos ? "ExpiringImage" : "Image", media };
}

// Placeholder ids of one selection: the time, the item's place and a random part.
export function drawerPlaceholderId(now: number, index: number, random = Math.random()): string {
  return `local:${now}:${index}:${Math.floor(random * 1e9)}`;
}

export interface SelectionSteps {
  show(placeholders: ThreadMessage[]): void;
  send(input: SendInput, localId: string, replyTo: string | null): Promise<ThreadMessage | null>;
  replace(localId: string, sent: ThreadMessage | null): void;
  remove(localIds: string[]): void;
}

// Each item one message, in selection order, the reply target with the first only. The
// first failure ends the run: the placeholders not yet sent go, and the error is thrown.
export async function sendSelection(
  items: readonly DrawerItem[],
  choice: { expiringPhotos: boolean; videoViews: VideoViews; replyTo: ThreadMessage | null },
  who: { conversationId: string; me: string },
  steps: SelectionSteps,
  now = Date.now(),
): Promise<number> {
  const planned = items.map((item, index) => {
    const localId = drawerPlaceholderId(now, index);
    const input = drawerSendInput(item, choice.expiringPhotos, choice.videoViews);
    const placeholder: ThreadMessage = {
      id: localId,
      conversationId: who.conversationId,
      senderId: who.me,
      sentAt: now + index,
      editedAt: null,
      unsent: false,
      type: input.kind === "Video" ? "Video" : input.kind,
      body: { url: item.thumbnailUrl ?? item.url, mediaId: item.mediaId },
      reactions: [],
      replyTo: index === 0 && choice.replyTo ? { ...choice.replyTo, replyTo: null } : null,
      clientState: "pending",
    };
    return { localId, input, placeholder };
  });
  steps.show(planned.map((p) => p.placeholder));
  for (let i = 0; i < planned.length; i++) {
    const p = planned[i];
    try {
      steps.replace(p.localId, await steps.send(p.input, p.localId, i === 0 ? (choice.replyTo?.id ?? null) : null));
    } catch (error) {
      steps.remove(planned.slice(i).map((x) => x.localId));
      throw error;
    }
  }
  return planned.length;
}

// A collection's media still in the drawer and ready, in the collection's order.
export function collectionItems(mediaIds: readonly number[], drawer: readonly DrawerItem[]): DrawerItem[] {
  const byId = new Map(drawer.map((i) => [i.mediaId, i]));
  return mediaIds.map((id) => byId.get(String(id))).filter((i): i is DrawerItem => i !== undefined && i.state === "ready");
}

// Collections keep numeric media ids only.
export function collectionMediaId(item: Pick<DrawerItem, "mediaId">): number | null {
  return /^\d{1,15}$/.test(item.mediaId) ? Number(item.mediaId) : null;
}
