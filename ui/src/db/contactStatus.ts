import { createStore } from "../lib/store";
import { Connection, WriteQueue, realSleep, type Sleep } from "./queue";
import { bridgeSql, consoleLog, type DbLog, type SqlPlugin } from "./sql";
import { chunks, marks, numOrNull } from "./util";

export const CONTACT_STATUS_DB = "sqlite:chat_contact_status.sqlite3";

const INIT = [
  "DROP TABLE IF EXISTS chat_contact_index",
  `CREATE TABLE IF NOT EXISTS chat_contact_status (
    account_id TEXT NOT NULL,
    profile_id TEXT NOT NULL,
    conversation_id TEXT,
    last_message_timestamp INTEGER,
    unread_count INTEGER NOT NULL DEFAULT 0,
    has_chatted INTEGER NOT NULL DEFAULT 0,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (account_id, profile_id)
  )`,
  `CREATE TABLE IF NOT EXISTS chat_local_profile_meta (
    profile_id TEXT PRIMARY KEY,
    local_nickname TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    seen_display_name TEXT,
    previous_seen_display_name TEXT
  )`,
  "CREATE INDEX IF NOT EXISTS idx_chat_local_profile_meta_updated_at ON chat_local_profile_meta(updated_at DESC)",
];

export interface ContactStatus {
  profileId: string;
  conversationId: string | null;
  lastMessageTimestamp: number | null;
  unreadCount: number;
  hasChatted: boolean;
  updatedAt: number;
}

export interface Nickname {
  profileId: string;
  nickname: string;
  updatedAt: number;
}

export interface ContactStatusDeps {
  sql?: SqlPlugin;
  log?: DbLog;
  sleep?: Sleep;
  now?: () => number;
}

const ids = (list: readonly unknown[]): string[] =>
  [...new Set(list.map((v) => (v === null || v === undefined ? "" : String(v).trim())).filter((v) => v !== ""))];

// One small file shared by every account of this installation: who the user has chatted
// with and the unread counts (per account), and private nicknames (for all accounts).
// It stays open for the life of the page.
export class ContactStatusDb {
  readonly log: DbLog;
  readonly now: () => number;
  private readonly sql: SqlPlugin;
  private readonly queue: WriteQueue;
  private opening: Promise<Connection> | null = null;
  private account: string | null = null;
  // Counts the changes; listeners read what they need afresh.
  private readonly changes = createStore(0);
  // Told when the user (not the sync) changes a nickname.
  onNicknameChanged: ((profileId: string, nickname: string | null) => void) | null = null;

  constructor(deps: ContactStatusDeps = {}) {
    this.sql = deps.sql ?? bridgeSql;
    this.log = deps.log ?? consoleLog;
    this.now = deps.now ?? Date.now;
    this.queue = new WriteQueue("chat-index", this.log, deps.sleep ?? realSleep);
  }

  async initialise(): Promise<void> {
    try {
      await this.open();
    } catch (error) {
      this.log.warn("[chat-index] failed to initialize:", error);
    }
  }

  // A failed open stays failed for the life of the page: every operation gets its error.
  open(): Promise<Connection> {
    this.opening ??= this.openFile();
    return this.opening;
  }

  setAccount(userId: string | number | null): void {
    this.account = userId === null || userId === undefined ? null : String(userId);
  }

  subscribe(listener: () => void): () => void {
    return this.changes.subscribe(() => listener());
  }

  private async openFile(): Promise<Connection> {
    const path = await this.sql.load(CONTACT_STATUS_DB);
    const db = new Connection(this.sql, path, "chat-index", this.log);
    try {
      await db.execute("PRAGMA journal_mode = WAL");
      await db.execute("PRAGMA synchronous = NORMAL");
      await db.execute("PRAGMA busy_timeout = 5000");
    } catch (error) {
      this.log.warn("[chat-index] failed to set pragmas", error);
    }
    await this.queue.run("init-tables", async () => {
      for (const statement of INIT) await db.execute(statement);
      const columns = (await db.select<{ name: string }>("PRAGMA table_info(chat_local_profile_meta)")).map((c) => c.name);
      for (const column of ["seen_display_name", "previous_seen_display_name"])
        if (!columns.includes(column)) await db.execute(`ALTER TABLE chat_local_profile_meta ADD COLUMN ${column} TEXT`);
    });
    return db;
  }

  private async write(label: string, job: (db: Connection) => Promise<void>): Promise<void> {
    const db = await this.open();
    await this.queue.run(label, () => job(db));
  }

  private tell(): void {
    this.changes.update((n) => n + 1);
  }

  // --- per account

  async recordInbox(
    entries: readonly { profileId: string; conversationId?: string | null; lastMessageTimestamp?: number | null; unreadCount?: number | null }[],
  ): Promise<void> {
    const account = this.account;
    const list = entries.filter((e) => String(e.profileId ?? "").trim() !== "");
    if (account === null || list.length === 0) return;
    const now = this.now();
    await this.write("upsert-from-inbox", async (db) => {
      for (const e of list)
        await db.execute(
          "INSERT INTO chat_contact_status (account_id, profile_id, conversation_id, last_message_timestamp, unread_count, " +
            "has_chatted, updated_at) VALUES ($1, $2, $3, $4, $5, 1, $6) ON CONFLICT(account_id, profile_id) DO UPDATE SET " +
            "conversation_id = COALESCE(excluded.conversation_id, chat_contact_status.conversation_id), " +
            "last_message_timestamp = CASE WHEN excluded.last_message_timestamp IS NULL THEN chat_contact_status.last_message_timestamp " +
            "WHEN chat_contact_status.last_message_timestamp IS NULL THEN excluded.last_message_timestamp " +
            "ELSE MAX(chat_contact_status.last_message_timestamp, excluded.last_message_timestamp) END, " +
            "unread_count = COALESCE($7, chat_contact_status.unread_count), has_chatted = 1, updated_at = excluded.updated_at",
          [
            account,
            String(e.profileId).trim(),
            e.conversationId ?? null,
            e.lastMessageTimestamp ?? null,
            Math.max(0, e.unreadCount ?? 0),
            now,
            e.unreadCount === null || e.unreadCount === undefined ? null : Math.max(0, e.unreadCount),
          ],
        );
    });
  }

  async recordGrid(cards: readonly { profileId: string; unreadCount?: number | null }[]): Promise<void> {
    const account = this.account;
    const list = cards.filter((c) => String(c.profileId ?? "").trim() !== "");
    if (account === null || list.length === 0) return;
    const now = this.now();
    await this.write("upsert-from-grid", async (db) => {
      for (const card of list) {
        const count = Math.max(0, card.unreadCount ?? 0);
        await db.execute(
          "INSERT INTO chat_contact_status (account_id, profile_id, conversation_id, last_message_timestamp, unread_count, " +
            "has_chatted, updated_at) VALUES ($1, $2, NULL, NULL, $3, $4, $5) ON CONFLICT(account_id, profile_id) DO UPDATE SET " +
            "unread_count = MAX(chat_contact_status.unread_count, excluded.unread_count), " +
            "has_chatted = CASE WHEN chat_contact_status.has_chatted = 1 OR excluded.unread_count > 0 THEN 1 ELSE 0 END, " +
            "updated_at = excluded.updated_at",
          [account, String(card.profileId).trim(), count, count > 0 ? 1 : 0, now],
        );
      }
    });
  }

  async statuses(profileIds: readonly unknown[]): Promise<ContactStatus[]> {
    const account = this.account;
    const list = ids(profileIds);
    if (account === null || list.length === 0) return [];
    const db = await this.open();
    const out: ContactStatus[] = [];
    for (const part of chunks(list, 500)) {
      const rows = await db.select(
        `SELECT * FROM chat_contact_status WHERE account_id = $1 AND profile_id IN (${marks(part.length, 2)})`,
        [account, ...part],
      );
      for (const r of rows)
        out.push({
          profileId: String(r.profile_id),
          conversationId: (r.conversation_id as string | null) ?? null,
          lastMessageTimestamp: numOrNull(r.last_message_timestamp),
          unreadCount: Number(r.unread_count),
          hasChatted: Number(r.has_chatted) === 1,
          updatedAt: Number(r.updated_at),
        });
    }
    return out;
  }

  async countReceived(senderId: unknown, conversationId: string | null, sentAt: number): Promise<void> {
    const account = this.account;
    const profile = senderId === null || senderId === undefined ? "" : String(senderId).trim();
    if (account === null || profile === "" || profile === "undefined" || profile === "null") return;
    const now = this.now();
    await this.write("increment-unread", async (db) => {
      await db.execute(
        "INSERT INTO chat_contact_status (account_id, profile_id, conversation_id, last_message_timestamp, unread_count, " +
          "has_chatted, updated_at) VALUES ($1, $2, $3, $4, 1, 1, $5) ON CONFLICT(account_id, profile_id) DO UPDATE SET " +
          "conversation_id = COALESCE(excluded.conversation_id, chat_contact_status.conversation_id), " +
          "last_message_timestamp = CASE WHEN excluded.last_message_timestamp > COALESCE(chat_contact_status.last_message_timestamp, 0) " +
          "THEN excluded.last_message_timestamp ELSE chat_contact_status.last_message_timestamp END, " +
          "unread_count = chat_contact_status.unread_count + 1, has_chatted = 1, updated_at = excluded.updated_at",
        [account, profile, conversationId, sentAt, now],
      );
    });
  }

  async clearUnread(profileId: string): Promise<void> {
    const account = this.account;
    const profile = String(profileId ?? "").trim();
    if (account === null || profile === "") return;
    const now = this.now();
    await this.write("clear-unread", async (db) => {
      await db.execute(
        "UPDATE chat_contact_status SET unread_count = 0, updated_at = $3 WHERE account_id = $1 AND profile_id = $2",
        [account, profile, now],
      );
    });
  }

  // --- nicknames and seen names, for every account

  async setNickname(profileId: string, nickname: string | null, options: { updatedAt?: number } = {}): Promise<void> {
    const profile = String(profileId ?? "").trim();
    if (profile === "") return;
    const name = (nickname ?? "").trim();
    const at = options.updatedAt ?? this.now();
    await this.write("set-local-nickname", async (db) => {
      if (name === "") await db.execute("DELETE FROM chat_local_profile_meta WHERE profile_id = $1", [profile]);
      else
        await db.execute(
          "INSERT INTO chat_local_profile_meta (profile_id, local_nickname, updated_at) VALUES ($1, $2, $3) " +
            "ON CONFLICT(profile_id) DO UPDATE SET local_nickname = excluded.local_nickname, updated_at = excluded.updated_at",
          [profile, name, at],
        );
    });
    this.tell();
    if (options.updatedAt === undefined) this.onNicknameChanged?.(profile, name === "" ? null : name);
  }

  async listNicknames(): Promise<Nickname[]> {
    const db = await this.open();
    const rows = await db.select<{ profile_id: string; local_nickname: string; updated_at: unknown }>(
      "SELECT profile_id, local_nickname, updated_at FROM chat_local_profile_meta ORDER BY updated_at DESC",
    );
    return rows
      .map((r) => ({
        profileId: r.profile_id,
        nickname: String(r.local_nickname ?? "").trim(),
        updatedAt: Number.isFinite(Number(r.updated_at)) && typeof r.updated_at === "number" ? r.updated_at : 0,
      }))
      .filter((n) => n.nickname !== "");
  }

  async nicknamesOf(profileIds: readonly unknown[]): Promise<Record<string, string>> {
    const list = ids(profileIds);
    if (list.length === 0) return {};
    const db = await this.open();
    const out: Record<string, string> = {};
    for (const part of chunks(list, 500)) {
      const rows = await db.select<{ profile_id: string; local_nickname: string }>(
        `SELECT profile_id, local_nickname FROM chat_local_profile_meta WHERE profile_id IN (${marks(part.length)})`,
        part,
      );
      for (const r of rows) if (r.local_nickname.trim() !== "") out[r.profile_id] = r.local_nickname.trim();
    }
    return out;
  }

  async seenNamesOf(profileIds: readonly unknown[]): Promise<Record<string, { name: string; previousName: string | null }>> {
    const list = ids(profileIds);
    if (list.length === 0) return {};
    const db = await this.open();
    const out: Record<string, { name: string; previousName: string | null }> = {};
    for (const part of chunks(list, 500)) {
      const rows = await db.select<{ profile_id: string; seen_display_name: string; previous_seen_display_name: string | null }>(
        "SELECT profile_id, seen_display_name, previous_seen_display_name FROM chat_local_profile_meta " +
          `WHERE seen_display_name IS NOT NULL AND profile_id IN (${marks(part.length)})`,
        part,
      );
      for (const r of rows) out[r.profile_id] = { name: r.seen_display_name, previousName: r.previous_seen_display_name ?? null };
    }
    return out;
  }

  // Names are remembered only for profiles that have a nickname row.
  async setSeenName(profileId: string, displayName: string, options: { onlyIfUnset?: boolean } = {}): Promise<void> {
    const profile = String(profileId ?? "").trim();
    const name = String(displayName ?? "").trim();
    if (profile === "" || name === "") return;
    await this.write("set-seen-display-name", async (db) => {
      await db.execute(
        options.onlyIfUnset
          ? "UPDATE chat_local_profile_meta SET seen_display_name = $2 WHERE profile_id = $1 AND seen_display_name IS NULL"
          : "UPDATE chat_local_profile_meta SET previous_seen_display_name = CASE WHEN seen_display_name IS NOT NULL " +
              "AND seen_display_name != $2 THEN seen_display_name ELSE previous_seen_display_name END, " +
              "seen_display_name = $2 WHERE profile_id = $1",
        [profile, name],
      );
    });
    if (!options.onlyIfUnset) this.tell();
  }
}

// --- nickname sync with the service

export interface NicknameService {
  list(): Promise<Nickname[]>;
  set(profileId: string, nickname: string | null): Promise<void>;
}

export interface KnownSet {
  get(): Promise<string[]>;
  set(ids: string[]): Promise<void>;
}

const MAX_NICKNAME = 100;

// One run of the two-way sync. The known set lists the ids the service is known to
// hold: a local row missing for a known id was deleted here, unless every local row is
// gone (a fresh install or a lost file), in which case the service's copy wins.
export async function syncNicknames(
  contacts: ContactStatusDb,
  service: NicknameService,
  known: KnownSet,
  isCurrent: () => boolean,
): Promise<void> {
  const remote = await service.list();
  if (!isCurrent()) return;
  const local = await contacts.listNicknames();
  const knownIds = new Set(await known.get());
  const localLoss = local.length === 0 && knownIds.size > 2;
  const byId = new Map(local.map((n) => [n.profileId, n]));
  const marked = new Set<string>();
  const send = (id: string, nickname: string | null) => service.set(id, nickname === null ? null : nickname.slice(0, MAX_NICKNAME));

  for (const entry of remote) {
    if (!isCurrent()) return;
    const mine = byId.get(entry.profileId);
    if (!mine) {
      if (knownIds.has(entry.profileId) && !localLoss) {
        await send(entry.profileId, null);
      } else {
        await contacts.setNickname(entry.profileId, entry.nickname, { updatedAt: entry.updatedAt });
        marked.add(entry.profileId);
      }
      continue;
    }
    if (mine.nickname !== entry.nickname) {
      if (mine.updatedAt > entry.updatedAt) await send(entry.profileId, mine.nickname);
      else await contacts.setNickname(entry.profileId, entry.nickname, { updatedAt: entry.updatedAt });
    }
    marked.add(entry.profileId);
  }
  const listed = new Set(remote.map((e) => e.profileId));
  for (const mine of local) {
    if (!isCurrent()) return;
    if (listed.has(mine.profileId)) continue;
    if (knownIds.has(mine.profileId)) {
      await contacts.setNickname(mine.profileId, null, { updatedAt: contacts.now() });
      continue;
    }
    try {
      await send(mine.profileId, mine.nickname);
      marked.add(mine.profileId);
    } catch (error) {
      contacts.log.warn("[nicknames] couldn't store a nickname on the server", error);
    }
  }
  if (isCurrent()) await known.set([...marked]);
}
