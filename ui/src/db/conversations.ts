import type { ProfileDb } from "./profileDb";
import type { Statement } from "./queue";
import { bool, chunks, flag, jsonOrNull, marks, numOrNull, parseJson } from "./util";

export interface InboxEntry {
  id: string;
  type: "group" | "direct";
  name: string;
  participants: unknown[];
  lastActivityAt: number;
  unreadCount: number;
  readAt: number | null;
  lastMessage: Record<string, unknown> | null;
  muted: boolean;
  pinned: boolean;
  favorite: boolean;
  rightNow: null;
  group: Record<string, unknown> | null;
}

export interface StoredConversation {
  conversationId: string;
  otherProfileId: string | null;
  entry: InboxEntry;
  archived: boolean;
  archivedReason: string | null;
  archivedAt: number | null;
  hidden: boolean;
  blockState: string | null;
  lastSeenInInboxAt: number | null;
  messagesSyncedActivityTimestamp: number | null;
  createdAt: number;
  updatedAt: number;
}

export type ConversationInput = Pick<InboxEntry, "id" | "name" | "participants" | "lastActivityAt" | "unreadCount"> &
  Partial<Pick<InboxEntry, "readAt" | "lastMessage" | "muted" | "pinned" | "favorite" | "group">>;

const BASE =
  "SELECT conversations.*, conversation_meta.last_read_timestamp AS read_at FROM conversations " +
  "LEFT JOIN conversation_meta USING (conversation_id)";
// A row with no participants and no preview is a placeholder made before the inbox knew the conversation.
const NOT_PLACEHOLDER = "NOT (participants_json = '[]' AND preview_json IS NULL)";

export const isGroupId = (id: string): boolean => id.startsWith("group:");

type ConversationRow = Record<string, unknown>;

export function toConversation(r: ConversationRow): StoredConversation {
  const id = String(r.conversation_id);
  const participants = parseJson(r.participants_json);
  return {
    conversationId: id,
    otherProfileId: (r.other_profile_id as string | null) ?? null,
    entry: {
      id,
      type: isGroupId(id) ? "group" : "direct",
      name: (r.name as string | null) ?? "",
      participants: Array.isArray(participants) ? participants : [],
      lastActivityAt: Number(r.last_activity_timestamp ?? 0),
      unreadCount: Number(r.unread_count ?? 0),
      readAt: numOrNull(r.read_at),
      lastMessage: (parseJson(r.preview_json) as Record<string, unknown> | null) ?? null,
      muted: bool(r.muted),
      pinned: bool(r.pinned),
      favorite: bool(r.favorite),
      rightNow: null,
      group: (parseJson(r.group_json) as Record<string, unknown> | null) ?? null,
    },
    archived: bool(r.archived),
    archivedReason: (r.archived_reason as string | null) ?? null,
    archivedAt: numOrNull(r.archived_at),
    hidden: bool(r.hidden),
    blockState: (r.block_state as string | null) ?? null,
    lastSeenInInboxAt: numOrNull(r.last_seen_in_inbox_at),
    messagesSyncedActivityTimestamp: numOrNull(r.messages_synced_activity_timestamp),
    createdAt: Number(r.created_at),
    updatedAt: Number(r.updated_at),
  };
}

export function saveConversation(db: ProfileDb, entry: ConversationInput, peerId: string | null = null) {
  const now = db.now();
  const values = [
    entry.id,
    isGroupId(entry.id) ? null : peerId,
    entry.name ?? "",
    JSON.stringify(entry.participants ?? []),
    entry.lastActivityAt ?? null,
    entry.unreadCount ?? 0,
    flag(entry.pinned),
    flag(entry.muted),
    flag(entry.favorite),
    jsonOrNull(entry.lastMessage),
    now,
    jsonOrNull(entry.group),
  ];
  return db.write("upsert-conversation", async (c) => {
    await c.execute(
      "INSERT INTO conversations (conversation_id, other_profile_id, name, participants_json, last_activity_timestamp, " +
        "unread_count, pinned, muted, favorite, preview_json, archived, archived_reason, archived_at, " +
        "last_seen_in_inbox_at, created_at, updated_at, group_json) " +
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, 0, NULL, NULL, NULL, $11, $11, $12) " +
        "ON CONFLICT(conversation_id) DO UPDATE SET group_json = excluded.group_json, " +
        "other_profile_id = excluded.other_profile_id, name = excluded.name, " +
        "participants_json = excluded.participants_json, last_activity_timestamp = excluded.last_activity_timestamp, " +
        "unread_count = excluded.unread_count, pinned = excluded.pinned, muted = excluded.muted, " +
        "favorite = excluded.favorite, preview_json = excluded.preview_json, updated_at = excluded.updated_at",
      values,
    );
    if (typeof entry.readAt === "number" && Number.isFinite(entry.readAt))
      await c.execute(
        "INSERT INTO conversation_meta (conversation_id, last_read_timestamp) VALUES ($1, $2) " +
          "ON CONFLICT(conversation_id) DO UPDATE SET last_read_timestamp = excluded.last_read_timestamp",
        [entry.id, entry.readAt],
      );
  });
}

// 12 values a row: 40 rows stay well inside SQLite's parameter limit.
const CONVERSATION_ROWS_PER_STATEMENT = 40;

// The upserts of saveConversation for many conversations, as statements of one call.
export function conversationStatements(entries: readonly (ConversationInput & { peerId?: string | null })[], now: number): Statement[] {
  const out: Statement[] = [];
  for (const part of chunks(entries, CONVERSATION_ROWS_PER_STATEMENT)) {
    const tuples = part.map((_, r) => {
      const v = (k: number) => `$${r * 12 + k}`;
      return `(${v(1)}, ${v(2)}, ${v(3)}, ${v(4)}, ${v(5)}, ${v(6)}, ${v(7)}, ${v(8)}, ${v(9)}, ${v(10)}, 0, NULL, NULL, NULL, ${v(11)}, ${v(11)}, ${v(12)})`;
    });
    out.push({
      query:
        "INSERT INTO conversations (conversation_id, other_profile_id, name, participants_json, last_activity_timestamp, " +
        "unread_count, pinned, muted, favorite, preview_json, archived, archived_reason, archived_at, " +
        `last_seen_in_inbox_at, created_at, updated_at, group_json) VALUES ${tuples.join(", ")} ` +
        "ON CONFLICT(conversation_id) DO UPDATE SET group_json = excluded.group_json, " +
        "other_profile_id = excluded.other_profile_id, name = excluded.name, " +
        "participants_json = excluded.participants_json, last_activity_timestamp = excluded.last_activity_timestamp, " +
        "unread_count = excluded.unread_count, pinned = excluded.pinned, muted = excluded.muted, " +
        "favorite = excluded.favorite, preview_json = excluded.preview_json, updated_at = excluded.updated_at",
      values: part.flatMap((entry) => [
        entry.id,
        isGroupId(entry.id) ? null : (entry.peerId ?? null),
        entry.name ?? "",
        JSON.stringify(entry.participants ?? []),
        entry.lastActivityAt ?? null,
        entry.unreadCount ?? 0,
        flag(entry.pinned),
        flag(entry.muted),
        flag(entry.favorite),
        jsonOrNull(entry.lastMessage),
        now,
        jsonOrNull(entry.group),
      ]),
    });
  }
  const read = entries.filter((e) => typeof e.readAt === "number" && Number.isFinite(e.readAt));
  for (const part of chunks(read, 200))
    out.push({
      query:
        `INSERT INTO conversation_meta (conversation_id, last_read_timestamp) VALUES ${part.map((_, r) => `($${r * 2 + 1}, $${r * 2 + 2})`).join(", ")} ` +
        "ON CONFLICT(conversation_id) DO UPDATE SET last_read_timestamp = excluded.last_read_timestamp",
      values: part.flatMap((e) => [e.id, e.readAt as number]),
    });
  return out;
}

// A page of conversations in one write; `alongside` commits with it.
export function saveConversations(
  db: ProfileDb,
  entries: readonly (ConversationInput & { peerId?: string | null })[],
  alongside: readonly Statement[] = [],
): Promise<void> {
  const statements = [...conversationStatements(entries, db.now()), ...alongside];
  return statements.length === 0 ? Promise.resolve() : db.writeStatements("upsert-conversations", statements);
}

export async function getConversations(db: ProfileDb, ids: readonly string[]): Promise<Map<string, StoredConversation>> {
  const out = new Map<string, StoredConversation>();
  for (const part of chunks([...new Set(ids)], 200)) {
    const rows = await db.select(`${BASE} WHERE conversation_id IN (${marks(part.length)})`, part);
    for (const r of rows.map(toConversation)) out.set(r.conversationId, r);
  }
  return out;
}

export function setConversationPreview(db: ProfileDb, id: string, preview: unknown, at: number) {
  const now = db.now();
  return db.write("set-conversation-preview", async (c) => {
    await c.execute(
      "UPDATE conversations SET preview_json = $2, " +
        "last_activity_timestamp = MAX(COALESCE(last_activity_timestamp, 0), $3), updated_at = $4 " +
        "WHERE conversation_id = $1",
      [id, jsonOrNull(preview), at, now],
    );
  });
}

// After an edit: only the text of the stored preview changes, and only when it is of that message.
export function setConversationPreviewText(db: ProfileDb, id: string, messageId: string, text: string) {
  const now = db.now();
  return db.write("set-conversation-preview", async (c) => {
    await c.execute(
      "UPDATE conversations SET preview_json = json_set(preview_json, '$.text', $3), updated_at = $4 " +
        "WHERE conversation_id = $1 AND json_valid(preview_json) AND json_extract(preview_json, '$.messageId') = $2",
      [id, messageId, text, now],
    );
  });
}

export function setConversationArchived(db: ProfileDb, id: string, archived: boolean, reason: string | null = null) {
  const now = db.now();
  return db.write("set-conversation-archived", async (c) => {
    await c.execute(
      archived
        ? "UPDATE conversations SET archived = 1, archived_reason = $2, archived_at = $3, updated_at = $3, pinned = 0 WHERE conversation_id = $1"
        : "UPDATE conversations SET archived = 0, archived_reason = NULL, archived_at = NULL, updated_at = $3 WHERE conversation_id = $1",
      archived ? [id, reason, now] : [id, null, now],
    );
  });
}

const ONE_COLUMN = {
  hidden: ["set-conversation-hidden", "hidden"],
  pinned: ["set-conversation-pinned", "pinned"],
  blockState: ["set-block-state", "block_state"],
  unreadCount: ["set-conversation-unread-count", "unread_count"],
} as const;

export function setConversationField<K extends keyof typeof ONE_COLUMN>(
  db: ProfileDb,
  id: string,
  field: K,
  value: K extends "blockState" ? "blocked_by_me" | "blocked_by_other" | null : K extends "unreadCount" ? number : boolean,
) {
  const [label, column] = ONE_COLUMN[field];
  const now = db.now();
  const v = typeof value === "boolean" ? flag(value) : value;
  return db.write(label, async (c) => {
    await c.execute(`UPDATE conversations SET ${column} = $2, updated_at = $3 WHERE conversation_id = $1`, [id, v, now]);
  });
}

export function unhideConversationIfHidden(db: ProfileDb, id: string): Promise<boolean> {
  const now = db.now();
  return db.write("unhide-conversation-if-hidden", async (c) => {
    const r = await c.execute(
      "UPDATE conversations SET hidden = 0, updated_at = $2 WHERE conversation_id = $1 AND hidden = 1",
      [id, now],
    );
    return r.rowsAffected > 0;
  });
}

export async function getHistoryState(db: ProfileDb, id: string): Promise<{ complete: boolean; cursor: string | null }> {
  const rows = await db.select("SELECT history_complete, history_cursor FROM conversations WHERE conversation_id = $1", [id]);
  return { complete: bool(rows[0]?.history_complete), cursor: (rows[0]?.history_cursor as string | null) ?? null };
}

export function setHistoryState(db: ProfileDb, id: string, complete: boolean, cursor: string | null) {
  return db.write("set-conversation-history-state", async (c) => {
    await c.execute("UPDATE conversations SET history_complete = $2, history_cursor = $3 WHERE conversation_id = $1", [
      id,
      flag(complete),
      cursor,
    ]);
  });
}

export function historyStateStatement(id: string, complete: boolean, cursor: string | null): Statement {
  return {
    query: "UPDATE conversations SET history_complete = $2, history_cursor = $3 WHERE conversation_id = $1",
    values: [id, flag(complete), cursor],
  };
}

export function startHistoryStatement(id: string, cursor: string): Statement {
  return {
    query: "UPDATE conversations SET history_cursor = $2 WHERE conversation_id = $1 AND history_cursor IS NULL AND history_complete = 0",
    values: [id, cursor],
  };
}

export function messagesSyncedStatement(id: string, activityTimestamp: number): Statement {
  return { query: "UPDATE conversations SET messages_synced_activity_timestamp = $2 WHERE conversation_id = $1", values: [id, activityTimestamp] };
}

export function startHistory(db: ProfileDb, id: string, cursor: string) {
  return db.write("start-conversation-history", async (c) => {
    await c.execute(
      "UPDATE conversations SET history_cursor = $2 WHERE conversation_id = $1 AND history_cursor IS NULL AND history_complete = 0",
      [id, cursor],
    );
  });
}

export function markMessagesSynced(db: ProfileDb, id: string, activityTimestamp: number) {
  return db.write("mark-conversation-messages-synced", async (c) => {
    await c.execute("UPDATE conversations SET messages_synced_activity_timestamp = $2 WHERE conversation_id = $1", [
      id,
      activityTimestamp,
    ]);
  });
}

export async function conversationsMissingHistory(db: ProfileDb): Promise<{ ids: string[]; total: number }> {
  const rows = await db.select<{ conversation_id: string }>(
    `SELECT conversation_id FROM conversations WHERE history_complete = 0 AND archived = 0 AND ${NOT_PLACEHOLDER} ` +
      "ORDER BY last_activity_timestamp DESC",
  );
  const total = await db.select<{ n: number }>(`SELECT COUNT(*) AS n FROM conversations WHERE ${NOT_PLACEHOLDER}`);
  return { ids: rows.map((r) => r.conversation_id), total: Number(total[0]?.n ?? 0) };
}

export async function getConversation(db: ProfileDb, id: string): Promise<StoredConversation | null> {
  const rows = await db.select(`${BASE} WHERE conversation_id = $1`, [id]);
  return rows[0] ? toConversation(rows[0]) : null;
}

export async function listConversations(
  db: ProfileDb,
  options: { includeArchived?: boolean; includePlaceholders?: boolean; since?: number; limit?: number; offset?: number } = {},
): Promise<StoredConversation[]> {
  const where: string[] = [];
  const values: number[] = [];
  if (!options.includeArchived) where.push("archived = 0");
  if (!options.includePlaceholders) where.push(NOT_PLACEHOLDER);
  if (options.since !== undefined) {
    values.push(options.since);
    where.push(`(pinned = 1 OR last_activity_timestamp >= $${values.length})`);
  }
  let page = "";
  if (options.limit !== undefined) {
    values.push(options.limit, options.offset ?? 0);
    page = ` LIMIT $${values.length - 1} OFFSET $${values.length}`;
  }
  const rows = await db.select(
    `${BASE}${where.length ? ` WHERE ${where.join(" AND ")}` : ""} ORDER BY pinned DESC, last_activity_timestamp DESC, conversation_id${page}`,
    values,
  );
  return rows.map(toConversation);
}

// The conversations that are archived or hidden: few, where the list holds thousands.
export async function flaggedConversations(db: ProfileDb): Promise<StoredConversation[]> {
  const rows = await db.select(`${BASE} WHERE archived = 1 OR hidden = 1`);
  return rows.map(toConversation);
}

export async function conversationWithProfile(db: ProfileDb, profileId: string): Promise<StoredConversation | null> {
  const rows = await db.select(
    `${BASE} WHERE other_profile_id = $1 AND conversation_id NOT LIKE 'group:%' ORDER BY updated_at DESC LIMIT 1`,
    [profileId],
  );
  return rows[0] ? toConversation(rows[0]) : null;
}

export async function blockStates(db: ProfileDb, profileIds: string[]): Promise<Record<string, string>> {
  if (profileIds.length === 0) return {};
  const out: Record<string, string> = {};
  for (let i = 0; i < profileIds.length; i += 500) {
    const part = profileIds.slice(i, i + 500);
    const rows = await db.select<{ other_profile_id: string; block_state: string }>(
      `SELECT other_profile_id, block_state FROM conversations WHERE block_state IS NOT NULL AND other_profile_id IN (${marks(part.length)})`,
      part,
    );
    for (const r of rows) out[r.other_profile_id] = r.block_state;
  }
  return out;
}

export async function hiddenConversationIds(db: ProfileDb): Promise<string[]> {
  const rows = await db.select<{ conversation_id: string }>("SELECT conversation_id FROM conversations WHERE hidden = 1");
  return rows.map((r) => r.conversation_id);
}

export function deleteConversation(db: ProfileDb, id: string) {
  return db
    .write("delete-conversation-cascade", async (c) => {
      await c.execute("DELETE FROM messages WHERE conversation_id = $1", [id]);
      await c.execute("DELETE FROM media_files WHERE conversation_id = $1", [id]);
      await c.execute("DELETE FROM album_media WHERE album_id IN (SELECT album_id FROM albums WHERE conversation_id = $1)", [id]);
      await c.execute("DELETE FROM albums WHERE conversation_id = $1", [id]);
      await c.execute("DELETE FROM conversation_meta WHERE conversation_id = $1", [id]);
      await c.execute("DELETE FROM message_translations WHERE conversation_id = $1", [id]);
      await c.execute("DELETE FROM conversations WHERE conversation_id = $1", [id]);
    })
    .then(() => db.mediaRowsRemoved());
}

// One batch of statements that are each idempotent, rather than a transaction: the
// plugin gives each call whichever pooled connection is free, so a BEGIN could not be
// tied to its COMMIT, and a multi-statement text that failed half-way would hand a
// connection with an open transaction back to the pool. Instead the target's activity
// time is raised before anything moves, every move is "source → target" (a second run
// moves what is left), and the source rows go last, so a job retried after a lock or
// re-run after a failure ends in the same state as one clean run.
export function mergeConversation(db: ProfileDb, sourceId: string, targetId: string): Promise<{ movedMessages: number }> {
  const now = db.now();
  let counted: number | undefined;
  return db.write("merge-conversation-into", async (c) => {
    const rows = await c.select<{ n: number; newest: number | null }>(
      "SELECT COUNT(*) AS n, MAX(timestamp) AS newest FROM messages WHERE conversation_id = $1",
      [sourceId],
    );
    counted ??= Number(rows[0]?.n ?? 0);
    const newest = rows[0]?.newest;
    if (newest !== null && newest !== undefined)
      await c.execute(
        "UPDATE conversations SET last_activity_timestamp = MAX(COALESCE(last_activity_timestamp, 0), $2) WHERE conversation_id = $1",
        [targetId, newest],
      );
    await c.execute("UPDATE messages SET conversation_id = $2, updated_at = $3 WHERE conversation_id = $1", [sourceId, targetId, now]);
    await c.execute("UPDATE media_files SET conversation_id = $2 WHERE conversation_id = $1", [sourceId, targetId]);
    await c.execute("UPDATE albums SET conversation_id = $2, updated_at = $3 WHERE conversation_id = $1", [sourceId, targetId, now]);
    await c.execute("UPDATE message_translations SET conversation_id = $2 WHERE conversation_id = $1", [sourceId, targetId]);
    await c.execute("DELETE FROM conversation_meta WHERE conversation_id = $1", [sourceId]);
    await c.execute("DELETE FROM conversations WHERE conversation_id = $1", [sourceId]);
    return { movedMessages: counted };
  });
}

export async function getLastReadTimestamp(db: ProfileDb, id: string): Promise<number | null> {
  const rows = await db.select("SELECT last_read_timestamp FROM conversation_meta WHERE conversation_id = $1", [id]);
  return numOrNull(rows[0]?.last_read_timestamp);
}

export function setLastReadTimestamp(db: ProfileDb, id: string, at: number) {
  return db.write("set-last-read-timestamp", async (c) => {
    await c.execute(
      "INSERT INTO conversation_meta (conversation_id, last_read_timestamp) VALUES ($1, $2) " +
        "ON CONFLICT(conversation_id) DO UPDATE SET last_read_timestamp = excluded.last_read_timestamp",
      [id, at],
    );
  });
}
