import {
  insertNewMessages,
  isAlreadyStored,
  lastReadStatement,
  saveMessages,
  storedMessages,
  type ChatMessage,
  type StoredCopy,
  type MessageInput,
  type ProfileDb,
  type Statement,
} from "../../db";

// Writes incoming messages into the profile database without losing what the device
// knows better: an unsend, a newer edit, a media address. One chain of writes, so a page
// never overtakes the one before it.

export const recentlyDeletedLimit = 2000;

// Ids of messages deleted lately, bounded by dropping the least recently used: a late
// copy of a deleted message must not bring it back, however many deletions came since.
export class RecentlyDeleted {
  private readonly ids = new Map<string, true>();
  constructor(private readonly limit = recentlyDeletedLimit) {}

  add(id: string): void {
    this.ids.delete(id);
    this.ids.set(id, true);
    if (this.ids.size > this.limit) {
      const oldest = this.ids.keys().next().value;
      if (oldest !== undefined) this.ids.delete(oldest);
    }
  }

  has(id: string): boolean {
    if (!this.ids.has(id)) return false;
    this.ids.delete(id);
    this.ids.set(id, true);
    return true;
  }

  get size(): number {
    return this.ids.size;
  }
}

export interface IncomingMessage {
  id: string;
  conversationId?: string;
  senderId: string;
  sentAt: number;
  type?: string | null;
  body?: Record<string, unknown> | null;
  unsent?: boolean | null;
  editedAt?: number | null;
  reactions?: { profileId: string; type: number }[] | null;
  replyTo?: (Record<string, unknown> & { id?: string }) | null;
  dynamic?: boolean | null;
}

const mediaAddressFields = ["url", "mediaUrl", "thumbnailUrl"] as const;

function viewLimited(m: IncomingMessage): boolean {
  return (typeof m.type === "string" && m.type.startsWith("Expiring")) || (m.body != null && "viewLimit" in m.body);
}

// The stored copy wins where it knows more.
export function mergeMessage(incoming: IncomingMessage, stored: ChatMessage | undefined): { message: MessageInput; dropMedia: boolean } {
  const message: MessageInput = {
    id: incoming.id,
    senderId: String(incoming.senderId),
    sentAt: incoming.sentAt,
    type: incoming.type ?? "Unknown",
    body: incoming.body ?? null,
    unsent: incoming.unsent ?? false,
    editedAt: incoming.editedAt ?? null,
    reactions: incoming.reactions ?? [],
    replyTo: incoming.replyTo ?? null,
  };
  if (!stored) return { message, dropMedia: false };
  let dropMedia = false;
  if (stored.unsent) {
    message.unsent = true;
    message.body = stored.body;
  } else if (message.unsent && !incoming.body) {
    dropMedia = true;
  }
  if (stored.editedAt !== null && (message.editedAt === null || message.editedAt === undefined || stored.editedAt > message.editedAt)) {
    if (!message.unsent) message.body = stored.body;
    message.editedAt = stored.editedAt;
  }
  if (!message.unsent && stored.body && !viewLimited(incoming)) {
    const body = { ...(message.body ?? {}) };
    let changed = false;
    for (const field of mediaAddressFields)
      if ((body[field] === undefined || body[field] === null) && typeof stored.body[field] === "string") {
        body[field] = stored.body[field];
        changed = true;
      }
    if (changed) message.body = body;
  }
  return { message, dropMedia };
}

export interface StoreOptions {
  readAt?: number | null;
  // Bulk loads: only messages whose stored copy is older than the request are written.
  requestedAt?: number;
  // Further writes that commit together with the messages (a sync's progress marks). As a
  // function, they are decided on what the device held of the messages before this write,
  // read in the same pass as the stored copies: a sync asks this of every page it stores.
  alongside?: readonly Statement[] | ((held: (id: string) => StoredCopy | undefined) => readonly Statement[]);
  // The caller expects none of the messages here yet (a conversation new to the device):
  // they are written without the read first, in one call, and only when one is here after
  // all are they read and merged as usual. The outcome is the same either way.
  likelyNew?: boolean;
}

// A write still running, with what it touches.
interface Running {
  conversationId: string;
  ids: ReadonlySet<string>;
}

export class MessageStore {
  readonly deleted = new RecentlyDeleted();
  // Settles once every write queued so far has settled.
  private chain: Promise<unknown> = Promise.resolve();
  // Settles once every write queued so far has handed its statements to the database's
  // queue (or settled), the order the database then writes them in.
  private handedOver: Promise<unknown> = Promise.resolve();
  private readonly running = new Set<Running>();

  constructor(
    private readonly db: ProfileDb,
    private readonly dropCachedMedia: (messageId: string) => void = () => {},
  ) {}

  // Whether this store writes to that database: every writer of a database should share
  // one store, whose writes read, merge and save in turn (see useThread).
  writesTo(db: ProfileDb): boolean {
    return this.db === db;
  }

  store(conversationId: string, messages: readonly IncomingMessage[], options: StoreOptions = {}): Promise<MessageInput[]> {
    const mine: Running = { conversationId, ids: new Set(messages.map((m) => m.id)) };
    // A page taken for new that shares no conversation and no message with a write still
    // running need not wait for that write to commit, only to be queued ahead of it: the
    // database's queue then sends both in one call. Should the earlier one turn out to be
    // partly here after all, its read and merge come after this page's insert, which
    // touches none of its rows, so the outcome is the same as one after the other.
    const overlaps = [...this.running].some(
      (r) => r.conversationId === conversationId || [...mine.ids].some((id) => r.ids.has(id)),
    );
    const after = options.likelyNew && !overlaps ? this.handedOver : this.chain;
    let handOver = () => {};
    const handed = new Promise<void>((resolve) => (handOver = resolve));
    this.running.add(mine);
    const run = after.then(() => this.write(conversationId, messages, options, handOver));
    const settled = run.then(
      () => this.running.delete(mine),
      () => this.running.delete(mine),
    );
    this.chain = Promise.all([this.chain, settled]);
    this.handedOver = Promise.all([this.handedOver, Promise.race([handed, settled])]);
    return run;
  }

  private async write(
    conversationId: string,
    messages: readonly IncomingMessage[],
    options: StoreOptions,
    handOver: () => void,
  ): Promise<MessageInput[]> {
    let fresh = messages.filter((m) => !this.deleted.has(m.id));
    if (options.likelyNew && fresh.length > 0) {
      // With nothing stored, every message is written as it came and the marks are
      // decided on an empty device.
      const out = fresh.map((m) => mergeMessage(m, undefined).message);
      // No other write of this store still unsettled touches this conversation or these
      // messages (see store), so the database may send it beside the one before it.
      const inserted = insertNewMessages(this.db, conversationId, out, this.alongside(conversationId, options, () => undefined), {
        disjoint: this,
      });
      handOver();
      try {
        await inserted;
        return out;
      } catch (error) {
        if (!isAlreadyStored(error)) throw error;
      }
    }
    // One read for every question: which are newer here than the request, what the device
    // knows of each, and what the marks going with them depend on.
    const decides = typeof options.alongside === "function";
    const ids = (decides ? messages : fresh).map((m) => m.id);
    const stored = ids.length > 0 ? await storedMessages(this.db, ids) : new Map<string, StoredCopy>();
    if (options.requestedAt !== undefined) {
      const asked = options.requestedAt;
      fresh = fresh.filter((m) => (stored.get(m.id)?.updatedAt ?? Number.NEGATIVE_INFINITY) < asked);
    }
    const out: MessageInput[] = [];
    for (const m of fresh) {
      const { message, dropMedia } = mergeMessage(m, stored.get(m.id)?.message);
      if (dropMedia) this.dropCachedMedia(m.id);
      out.push(message);
    }
    await saveMessages(this.db, conversationId, out, this.alongside(conversationId, options, (id) => stored.get(id)));
    return out;
  }

  private alongside(conversationId: string, options: StoreOptions, held: (id: string) => StoredCopy | undefined): Statement[] {
    const marks = typeof options.alongside === "function" ? options.alongside(held) : (options.alongside ?? []);
    return [...(typeof options.readAt === "number" ? [lastReadStatement(conversationId, options.readAt)] : []), ...marks];
  }

  // Everything queued so far has been written.
  settled(): Promise<void> {
    return this.chain.then(() => undefined);
  }
}
