import type { PictureRule } from "../../../kit";
import { newLocalId, type SendInput, type ThreadMessage } from "../messages";
import type { ThreadSide } from "./useChatMedia";

// What the photo viewer shows and what an answer to a picture refers to.

export type ViewerSubject =
  | { kind: "profile"; imageHash: string }
  | { kind: "album"; albumId: string; itemId: string; contentType: string };

export interface ViewerItem {
  key: string;
  // Already through the media proxy; null when it can't be shown (see `note`).
  src: string | null;
  alt: string;
  note?: string;
  video?: boolean;
  poster?: string | null;
  about?: ViewerSubject;
  // The media-content rule it follows (the viewer's own otherwise).
  rule?: PictureRule;
}

// The service numbers albums and their items; ids that came as text go back as numbers.
const asId = (id: string): string | number => (/^\d{1,15}$/.test(id) ? Number(id) : id);

export function reactionKey(about: { albumId: string; itemId: string }): string {
  return `${about.albumId}:${about.itemId}`;
}

export function replyInput(about: ViewerSubject, text: string): SendInput {
  if (about.kind === "profile") return { kind: "ProfilePhotoReply", imageHash: about.imageHash, text };
  return { kind: "AlbumContentReply", albumId: asId(about.albumId), albumContentId: asId(about.itemId), text, contentType: about.contentType };
}

export function reactionInput(about: Extract<ViewerSubject, { kind: "album" }>): SendInput {
  return { kind: "AlbumContentReaction", albumId: asId(about.albumId), albumContentId: asId(about.itemId) };
}

// An answer from the viewer joins the open thread once the service has it.
export async function sendFromViewer(thread: Pick<ThreadSide, "sendInput" | "local">, input: SendInput): Promise<ThreadMessage | null> {
  const localId = newLocalId();
  const sent = await thread.sendInput(input, localId, null);
  thread.local.settle(localId, sent);
  return sent;
}

// The pictures of the open thread, in its order, for stepping through them.
export function threadPictures(messages: readonly ThreadMessage[]): ThreadMessage[] {
  return messages.filter((m) => m.type === "Image" && !m.unsent && !m._imageExpired && typeof m.body?.url === "string" && m.body.url !== "");
}
