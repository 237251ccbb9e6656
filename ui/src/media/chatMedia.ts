import { getMediaFile, profileDb, saveMediaFile, type ProfileDb } from "../db";
import { mediaFiles, type MediaFiles, type MediaKind } from "./files";

// Pictures, videos and voice messages of chats kept on this device, so a conversation shows
// them when the service no longer serves them and a backup carries them. Media are known by
// their key ("image:" + hash, "video:media:" + media id, …), which is the same for every
// message that carries the same content; view-once media are never kept.

export interface ChatMediaCapture {
  key: string | null | undefined;
  kind: MediaKind;
  address: string | null | undefined;
  conversationId: string | null;
  messageId: string | null;
  viewOnce?: boolean;
}

export const chatMediaDownloadsAtOnce = 8;

// The key of a message's media: its picture's hash when known, else its media id.
export function chatMediaKey(kind: MediaKind, hash: string | null | undefined, mediaId: string | number | null | undefined): string | null {
  if (kind === "image" && hash) return `image:${hash}`;
  if (mediaId !== null && mediaId !== undefined && String(mediaId) !== "") return `${kind}:media:${mediaId}`;
  return null;
}

// An address the service signed with an "Expires" (Unix seconds) that has passed.
export function expiredAddress(address: string, nowMs = Date.now()): boolean {
  try {
    const expires = new URL(address).searchParams.get("Expires");
    return expires !== null && /^\d+$/.test(expires) && Number(expires) * 1000 < nowMs;
  } catch {
    return false;
  }
}

// When the earliest of these signed addresses stops working (Unix ms), or null when none says.
export function earliestExpiry(addresses: readonly (string | null | undefined)[]): number | null {
  let earliest: number | null = null;
  for (const address of addresses) {
    if (!address) continue;
    try {
      const expires = new URL(address).searchParams.get("Expires");
      if (expires === null || !/^\d+$/.test(expires)) continue;
      const at = Number(expires) * 1000;
      if (earliest === null || at < earliest) earliest = at;
    } catch {
      // An address that is no URL says nothing of its expiry.
    }
  }
  return earliest;
}

export class ChatMediaStore {
  private readonly memory = new Map<string, { address: string; kind: MediaKind }>();
  private readonly pending = new Map<string, Promise<string | null>>();
  private readonly waiting: (() => void)[] = [];
  private running = 0;

  constructor(
    private readonly files: Pick<MediaFiles, "download" | "local"> = mediaFiles(),
    private readonly db: () => ProfileDb = profileDb,
    private readonly now: () => number = Date.now,
  ) {}

  peek(key: string): string | undefined {
    return this.memory.get(key)?.address;
  }

  // Keeps the media of `c` when it is not kept yet; the local address, or null when it is
  // not kept (view-once, no address, expired or failed). A capture of a key already under
  // way is shared.
  capture(c: ChatMediaCapture): Promise<string | null> {
    if (!c.key || !c.address || c.viewOnce) return Promise.resolve(null);
    const key = c.key;
    let work = this.pending.get(key);
    if (!work) {
      work = this.keep({ ...c, key, address: c.address }).finally(() => this.pending.delete(key));
      this.pending.set(key, work);
    }
    return work;
  }

  private async keep(c: ChatMediaCapture & { key: string; address: string }): Promise<string | null> {
    const row = await getMediaFile(this.db(), c.key).catch(() => null);
    if (row?.file && row.fetchStatus === "ok") {
      if (c.messageId && row.messageId !== c.messageId)
        await saveMediaFile(this.db(), { ...row, conversationId: c.conversationId ?? row.conversationId, messageId: c.messageId });
      return this.publish(c.key, this.files.local(row.file, row.mimeType, row.kind), row.kind);
    }
    const failed = { mediaKey: c.key, conversationId: c.conversationId, messageId: c.messageId, kind: c.kind, mimeType: null, file: null, contentHash: null, sizeBytes: null, fetchStatus: "failed" as const };
    if (expiredAddress(c.address, this.now())) {
      if (row?.fetchStatus !== "failed") await saveMediaFile(this.db(), failed);
      return null;
    }
    const address = await this.limited(() =>
      this.files.download(c.address, async (f) => {
        await saveMediaFile(this.db(), {
          mediaKey: c.key,
          conversationId: c.conversationId,
          messageId: c.messageId,
          kind: c.kind,
          mimeType: f.mimeType,
          file: f.file,
          contentHash: f.contentHash,
          sizeBytes: f.sizeBytes,
          viewOnce: false,
        });
        return this.files.local(f.file, f.mimeType, c.kind);
      }),
    );
    if (!address) {
      await saveMediaFile(this.db(), failed).catch(() => {});
      return null;
    }
    return this.publish(c.key, address, c.kind);
  }

  private publish(key: string, address: string, kind: MediaKind): string {
    this.memory.set(key, { address, kind });
    return address;
  }

  private async limited<T>(work: () => Promise<T>): Promise<T> {
    if (this.running >= chatMediaDownloadsAtOnce) await new Promise<void>((go) => this.waiting.push(go));
    this.running++;
    try {
      return await work();
    } finally {
      this.running--;
      this.waiting.shift()?.();
    }
  }
}

let store: ChatMediaStore | null = null;

export function chatMedia(): ChatMediaStore {
  store ??= new ChatMediaStore();
  return store;
}
