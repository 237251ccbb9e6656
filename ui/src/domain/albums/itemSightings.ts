import type { ItemSighting } from "../../media/albumCache";
import { albumIdOf } from "./model";

// Album items named by the messages about them. A reaction or a reply to an item carries
// the item's preview address, and a message quoting one carries it in its quote; the first
// time the page meets such an address, the picture is kept as the item's thumbnail, so the
// chat (and the album, once opened) shows it from the device.

export const albumItemMessageKinds = new Set(["AlbumContentReaction", "AlbumContentReply"]);

function numericId(value: unknown): string | null {
  if (typeof value === "number" && Number.isInteger(value) && value >= 0) return String(value);
  if (typeof value === "string" && /^\d+$/.test(value.trim())) return value.trim();
  return null;
}

// Only a web address is one to fetch; the quote's picture may be an image hash instead.
function webAddress(value: unknown): string | null {
  if (typeof value !== "string") return null;
  try {
    const url = new URL(value);
    return url.protocol === "https:" || url.protocol === "http:" ? value : null;
  } catch {
    return null;
  }
}

// The item a message body is about, with its preview address; null when it names no item
// or no address (there is nothing to keep then). A stored quote names the item
// `albumItemId` and its picture `image`.
export function itemSightingOf(body: Record<string, unknown> | null | undefined): ItemSighting | null {
  if (!body) return null;
  const albumId = albumIdOf(body);
  const contentId = numericId(body.albumContentId ?? body.albumItemId);
  if (!albumId || !contentId) return null;
  const address = [body.previewUrl, body.thumbnailUrl, body.thumbUrl, body.url, body.image].map(webAddress).find((a) => a !== null) ?? null;
  if (!address) return null;
  return {
    albumId,
    contentId,
    contentType: typeof body.contentType === "string" ? body.contentType : null,
    address,
    remainingViews: typeof body.remainingViews === "number" ? body.remainingViews : null,
    isViewable: typeof body.isViewable === "boolean" ? body.isViewable : null,
  };
}

// The album item a reaction or a reply to one is about (the message itself or the one a
// quote copies); null for any other message.
export function albumItemSighting(message: { type: string; body: Record<string, unknown> | null }): ItemSighting | null {
  return albumItemMessageKinds.has(message.type) ? itemSightingOf(message.body) : null;
}
