import type { Preview } from "../../domain/chat/inboxModel";

// A row whose preview the service sent without anything to show (no text, and a kind the
// list has no words for) gets one built from the conversation's newest message: the one
// stored on the device when it is the one the row names, else the newest the service gives.

// Kinds the preview line describes without their text.
const describedKinds = new Set([
  "Image",
  "ExpiringImage",
  "Giphy",
  "Sticker",
  "Album",
  "ExpiringAlbum",
  "ExpiringAlbumV2",
  "Audio",
  "AlbumContentReaction",
  "Video",
  "PrivateVideo",
  "NonExpiringVideo",
  "Location",
  "ProfileLink",
  "ProfileLinkRequest",
  "ProfileLinkEvent",
  "ProfilePartnerRequest",
  "ProfilePartnerEvent",
  "RightNowRequest",
  "RightNowRequestIncoming",
  "RightNowEvent",
  "IssueResponse",
  "Announcement",
  "VideoCall",
  "GroupEvent",
  "GroupInvite",
]);

export interface PreviewRow {
  id: string;
  lastActivityAt: number;
  lastMessage: Preview | null;
}

export interface MessageLike {
  id: string;
  senderId: string;
  type: string;
  body: Record<string, unknown> | null;
  sentAt: number;
}

export function needsRebuild(row: PreviewRow): boolean {
  const p = row.lastMessage;
  if (!p) return row.lastActivityAt > 0;
  const type = p.type ?? "";
  if (type.startsWith("System") || describedKinds.has(type)) return false;
  return !(typeof p.text === "string" && p.text.trim() !== "");
}

export function previewOf(m: MessageLike): Preview {
  const text = typeof m.body?.text === "string" ? m.body.text : null;
  return {
    messageId: m.id,
    senderId: m.senderId,
    type: m.type,
    text,
    image: null,
    location: null,
    albumId: null,
    albumItemId: null,
    durationMs: null,
    groupEvent: m.type === "GroupEvent" ? m.body : null,
  };
}

export interface PreviewSources {
  newestStored(conversationId: string): Promise<MessageLike | null>;
  // The first page of the conversation from the service, in any order.
  firstPage(conversationId: string): Promise<readonly MessageLike[]>;
  log?(message: string, error: unknown): void;
}

// Asks the service at most once per conversation and activity time.
export class PreviewRebuilder {
  private readonly asked = new Map<string, Promise<MessageLike | null>>();

  constructor(private readonly sources: PreviewSources) {}

  // The rebuilt previews of the rows that needed one and got one, by conversation id.
  async rebuild(rows: readonly PreviewRow[]): Promise<Map<string, Preview>> {
    const out = new Map<string, Preview>();
    await Promise.all(
      rows.filter(needsRebuild).map(async (row) => {
        try {
          const stored = await this.sources.newestStored(row.id);
          const newest = stored && this.current(stored, row) ? stored : await this.fromService(row);
          if (newest) out.set(row.id, previewOf(newest));
        } catch (error) {
          this.sources.log?.(`[inbox] preview of ${row.id} not rebuilt`, error);
        }
      }),
    );
    return out;
  }

  // The device may not hold the message the row names yet: an older one would show the
  // wrong text.
  private current(stored: MessageLike, row: PreviewRow): boolean {
    const named = row.lastMessage?.messageId;
    if (named !== null && named !== undefined && String(named) !== "") return String(named) === stored.id;
    return stored.sentAt >= row.lastActivityAt;
  }

  private fromService(row: PreviewRow): Promise<MessageLike | null> {
    const key = `${row.id}@${row.lastActivityAt}`;
    let asked = this.asked.get(key);
    if (!asked) {
      asked = this.sources
        .firstPage(row.id)
        .then((items) => items.reduce<MessageLike | null>((a, m) => (!a || m.sentAt > a.sentAt ? m : a), null));
      // A failure is asked again next time.
      asked.catch(() => this.asked.delete(key));
      this.asked.set(key, asked);
    }
    return asked;
  }
}
