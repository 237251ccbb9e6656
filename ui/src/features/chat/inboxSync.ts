import {
  conversationsMissingHistory,
  getConversations,
  getHistoryState,
  getSetting,
  historyStateStatement,
  messagesSyncedStatement,
  saveConversations,
  setConversationArchived,
  setSetting,
  settingStatement,
  startHistoryStatement,
  type ProfileDb,
  type Statement,
} from "../../db";
import { createStore } from "../../lib/store";
import { isNetworkFailure } from "../../bridge/errors";
import type { ConversationPage, MessagePage, ServiceConversation } from "../../domain/chat/api";
import type { MessageStore } from "./messageStore";
import { partnerOf } from "../../domain/chat/inboxModel";
import { errorText } from "../../net/errors";

// Fills the profile database after a gap: every conversation page, then the newest
// messages of the changed conversations, then, slowly, every conversation's history.
// The pauses keep it gentle on the service and the database.

export const pacing = {
  listPageMs: 400,
  messagePageMs: 400,
  betweenConversationsMs: 2500,
  historyPageMs: 700,
  historyConversationMs: 300,
};
export const messagesPerPage = 100;
// Conversations whose newest page may still be on its way to the database while the sync
// goes on: about three of the database's calls' worth, so one fills while one is stored
// and the next waits beside it.
const writesAhead = 24;

export const syncKeys = {
  state: "chatSyncStateV1",
  gapSince: "chatSyncGapSinceV1",
  completed: "inboxSyncCompletedV1",
  resumeCursor: "inboxSyncResumeCursorV1",
} as const;

export type SyncPhase =
  | { phase: "idle" }
  | { phase: "syncing_list"; conversationsSoFar: number; changedSoFar: number }
  | { phase: "syncing_messages"; completed: number; total: number }
  | { phase: "syncing_history"; completed: number; total: number }
  | { phase: "done"; conversations: number; changed: number }
  | { phase: "error"; message: string };

export const syncProgress = createStore<SyncPhase>({ phase: "idle" });

export interface SyncDeps {
  db: ProfileDb;
  store: MessageStore;
  me: string;
  listConversations(cursor: string | null): Promise<ConversationPage>;
  listMessages(conversationId: string, before: string | null): Promise<MessagePage>;
  // The follower's starting point is known before the sync starts.
  ensureStartingPoint?(): Promise<unknown>;
  // A stored "ws_delete" archive seen in the service's list again.
  recheckBlocked?(conversationId: string, blockState: string | null): Promise<void>;
  sleep?(ms: number): Promise<void>;
  now?(): number;
  isCurrent?(): boolean;
  log?(message: string, error?: unknown): void;
}

const realSleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

class Stale extends Error {}

export class InboxSync {
  private run = 0;
  private historyRunning = false;
  private readonly failedHistory = new Set<string>();

  constructor(private readonly deps: SyncDeps) {}

  private sleep(ms: number) {
    return (this.deps.sleep ?? realSleep)(ms);
  }
  private now() {
    return this.deps.now?.() ?? Date.now();
  }
  private log(message: string, error?: unknown) {
    (this.deps.log ?? ((m, e) => console.warn(m, e)))(message, error);
  }

  // A newer start makes older runs stop at their next step.
  async start(): Promise<void> {
    const run = ++this.run;
    const check = () => {
      if (run !== this.run || this.deps.isCurrent?.() === false) throw new Stale();
    };
    try {
      const finished = await this.sync(check);
      check();
      if (finished) await this.history(check);
    } catch (error) {
      if (error instanceof Stale) return;
      throw error;
    }
  }

  stop(): void {
    this.run += 1;
  }

  private async sync(check: () => void): Promise<boolean> {
    const { db } = this.deps;
    await this.deps.ensureStartingPoint?.();
    check();
    const gapSince = await getSetting<number>(db, syncKeys.gapSince);
    const completedBefore = (await getSetting<boolean>(db, syncKeys.completed)) === true;
    let cursor = completedBefore ? null : await getSetting<string>(db, syncKeys.resumeCursor);

    const changed: ServiceConversation[] = [];
    // Conversations the device had no row of before this sync: their messages are most
    // likely all new here.
    const unknown = new Set<string>();
    let seen = 0;
    syncProgress.set({ phase: "syncing_list", conversationsSoFar: 0, changedSoFar: 0 });
    try {
      for (let first = true; ; first = false) {
        if (!first) await this.sleep(pacing.listPageMs);
        check();
        const page = await this.deps.listConversations(cursor);
        check();
        if (page.items.length === 0) break;
        let pageChanged = 0;
        // The page is read in one go and written in one: the resume point commits with it.
        const storedPage = await getConversations(db, page.items.map((c) => c.id));
        await saveConversations(
          db,
          page.items.map((c) => ({ ...c, peerId: partnerOf(c, this.deps.me) })),
          completedBefore ? [] : [settingStatement(syncKeys.resumeCursor, page.nextCursor)],
        );
        for (const c of page.items) {
          const stored = storedPage.get(c.id);
          const isChanged =
            !stored ||
            stored.entry.lastActivityAt !== c.lastActivityAt ||
            stored.messagesSyncedActivityTimestamp !== c.lastActivityAt;
          if (stored?.archived && stored.archivedReason === "ws_delete")
            await (this.deps.recheckBlocked?.(c.id, stored.blockState) ?? setConversationArchived(db, c.id, false));
          if (!stored) unknown.add(c.id);
          if (isChanged) {
            changed.push(c);
            pageChanged += 1;
          }
          seen += 1;
        }
        syncProgress.set({ phase: "syncing_list", conversationsSoFar: seen, changedSoFar: changed.length });
        if (completedBefore && pageChanged === 0) break;
        if (!page.nextCursor) break;
        cursor = page.nextCursor;
      }
    } catch (error) {
      if (error instanceof Stale) throw error;
      syncProgress.set({ phase: "error", message: errorText(error, String(error)) });
      this.log("[chat-sync] conversation list failed", error);
      return false;
    }

    let failures = 0;
    const failed = (id: string, error: unknown) => {
      failures += 1;
      this.log(`[chat-sync] messages of ${id} failed`, error);
    };
    // Conversations whose last page is still being written: the next conversation is
    // fetched meanwhile, and its page joins theirs in the database's next call.
    const writing: Promise<void>[] = [];
    for (let i = 0; i < changed.length; i += 1) {
      syncProgress.set({ phase: "syncing_messages", completed: i, total: changed.length });
      if (i > 0) await this.sleep(pacing.betweenConversationsMs);
      check();
      const id = changed[i].id;
      try {
        const { written } = await this.newestMessages(changed[i], gapSince, check, unknown.has(id));
        writing.push(written.then(
          () => {},
          (error: unknown) => failed(id, error),
        ));
      } catch (error) {
        if (error instanceof Stale) throw error;
        failed(id, error);
      }
      while (writing.length > writesAhead) await writing.shift();
    }
    await Promise.all(writing);

    check();
    if (!completedBefore) {
      await setSetting(db, syncKeys.completed, true);
      await setSetting(db, syncKeys.resumeCursor, null);
    }
    if (gapSince !== null && failures === 0 && (await getSetting<number>(db, syncKeys.gapSince)) === gapSince)
      await setSetting(db, syncKeys.gapSince, null);
    const total = await db.select<{ n: number }>("SELECT COUNT(*) AS n FROM conversations");
    syncProgress.set({ phase: "done", conversations: Number(total[0]?.n ?? 0), changed: changed.length });
    return true;
  }

  // Gives the write of the conversation's last page, which may still be running; a page
  // with more behind it is written first, since whether to go on depends on what was here.
  private async newestMessages(
    c: ServiceConversation,
    gapSince: number | null,
    check: () => void,
    likelyNew: boolean,
  ): Promise<{ written: Promise<unknown> }> {
    const { db, store } = this.deps;
    let before: string | null = null;
    // Where the history pass stands matters only to a page with more behind it: read
    // once, when such a page comes, not for every conversation (most fit in one page).
    let history: { complete: boolean; cursor: string | null } | null = null;
    for (let first = true; ; first = false) {
      if (!first) await this.sleep(pacing.messagePageMs);
      check();
      const requestedAt = this.now();
      const page = await this.deps.listMessages(c.id, before);
      check();
      const sorted = [...page.items].sort((a, b) => a.sentAt - b.sentAt);
      const oldest = sorted[0];
      if (oldest && page.hasMore) history ??= await getHistoryState(db, c.id);
      let last = false;
      // Decided on what was here before the page is written (the store reads it anyway):
      // was the oldest message already here? The marks of where the conversation stands
      // commit with its last page.
      const marks = (held: (id: string) => { storedAt: number } | undefined): Statement[] => {
        const copy = oldest ? held(oldest.id) : undefined;
        const oldestKnown = copy !== undefined && (gapSince === null || copy.storedAt < gapSince);
        const out: Statement[] = [];
        if (oldest && !page.hasMore) out.push(historyStateStatement(c.id, true, oldest.id));
        else if (oldest && history !== null && !history.complete && history.cursor === null)
          out.push(startHistoryStatement(c.id, oldest.id));
        last = !oldest || out.length > 0 || oldestKnown;
        if (last) out.push(messagesSyncedStatement(c.id, c.lastActivityAt));
        return out;
      };
      const written = store.store(c.id, sorted, { readAt: page.readAt, requestedAt, alongside: marks, likelyNew });
      // The last page whatever was here: nothing to wait for before the next conversation.
      if (!oldest || !page.hasMore) return { written };
      await written;
      if (last) return { written };
      before = oldest.id;
    }
  }

  // Older messages of every conversation whose history is not complete, newest first.
  private async history(check: () => void): Promise<void> {
    if (this.historyRunning) return;
    this.historyRunning = true;
    const { db, store } = this.deps;
    try {
      const missing = await conversationsMissingHistory(db);
      const ids = missing.ids.filter((id) => !this.failedHistory.has(id) && !id.startsWith("direct:"));
      const total = missing.total;
      let completed = total - ids.length;
      syncProgress.set({ phase: "syncing_history", completed, total });
      for (let i = 0; i < ids.length; i += 1) {
        if (i > 0) await this.sleep(pacing.historyConversationMs);
        check();
        try {
          let state = await getHistoryState(db, ids[i]);
          for (let first = true; !state.complete; first = false) {
            if (!first) await this.sleep(pacing.historyPageMs);
            check();
            const requestedAt = this.now();
            const page = await this.deps.listMessages(ids[i], state.cursor);
            check();
            const sorted = [...page.items].sort((a, b) => a.sentAt - b.sentAt);
            const oldest = sorted[0]?.id ?? state.cursor;
            state = { complete: !page.hasMore || sorted.length === 0, cursor: oldest };
            await store.store(ids[i], sorted, { requestedAt, alongside: [historyStateStatement(ids[i], state.complete, state.cursor)] });
          }
        } catch (error) {
          if (error instanceof Stale) throw error;
          if (isNetworkFailure(error)) {
            this.log("[chat-sync] history paused", error);
            return;
          }
          this.failedHistory.add(ids[i]);
          this.log(`[chat-sync] history of ${ids[i]} failed`, error);
        }
        completed += 1;
        syncProgress.set({ phase: "syncing_history", completed, total });
      }
    } finally {
      this.historyRunning = false;
    }
  }
}
