import { chatMedia, chatMediaKey, type ChatMediaCapture } from "../../../media/chatMedia";
import type { MediaKind } from "../../../media/files";
import { isViewLimited } from "../../../domain/chat/messages";
import { hashFromAddress } from "./mediaSheet";

// A received picture, video or voice message is kept on this device once the chat has the
// message, the way what the user sends is kept once it is sent: the chat shows it when the
// service no longer serves it, and a backup made now carries it. View-limited media and
// unsent messages are never kept.

interface MessageLike {
  id: string;
  conversationId?: string | null;
  type?: string | null;
  body?: Record<string, unknown> | null;
  unsent?: boolean | null;
}

const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : typeof v === "number" ? String(v) : null);

function kindOf(type: string | null | undefined): MediaKind | null {
  if (type === "Image") return "image";
  if (type === "Video" || type === "NonExpiringVideo") return "video";
  if (type === "Audio") return "audio";
  return null;
}

// What keeping the message's media asks of the store; null when there is nothing to keep.
export function mediaCaptureOf(m: MessageLike): ChatMediaCapture | null {
  const kind = kindOf(m.type);
  if (!kind || m.unsent || !m.body || isViewLimited({ type: m.type ?? "", body: m.body } as Parameters<typeof isViewLimited>[0])) return null;
  const address = text(m.body.url);
  if (!address) return null;
  const hash = kind === "image" ? (text(m.body.imageHash) ?? hashFromAddress(address)) : null;
  const key = chatMediaKey(kind, hash, text(m.body.mediaId));
  if (!key) return null;
  return { key, kind, address, conversationId: m.conversationId ?? null, messageId: m.id };
}

export function keepMessageMedia(messages: readonly MessageLike[]): void {
  for (const m of messages) {
    const capture = mediaCaptureOf(m);
    if (!capture) continue;
    try {
      chatMedia().capture(capture).catch((error: unknown) => console.warn("[chat] media not kept", error));
    } catch (error) {
      console.warn("[chat] media not kept", error);
    }
  }
}
