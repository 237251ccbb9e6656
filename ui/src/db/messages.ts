import type { ProfileDb } from "./profileDb";
import type { Statement, StatementOptions } from "./queue";
import { errorText, type SqlValue } from "./sql";
import { bool, chunks, flag, isDigits, jsonOrNull, marks, numOrNull, parseJson } from "./util";

export interface Reaction {
  profileId: string;
  type: number;
}

export interface ChatMessage {
  id: string;
  conversationId: string;
  senderId: string;
  sentAt: number;
  editedAt: number | null;
  unsent: boolean;
  type: string;
  body: Record<string, unknown> | null;
  reactions: Reaction[];
  dynamic: false;
  replyTo: (Record<string, unknown> & { id?: string }) | null;
  localHistory: boolean;
}

export type MessageInput = Pick<ChatMessage, "id" | "senderId" | "sentAt"> &
  Partial<Pick<ChatMessage, "editedAt" | "unsent" | "type" | "body" | "reactions" | "replyTo">>;

const READ_IDS_PER_STATEMENT = 200;
const COLUMNS =
  "message_id, conversation_id, sender_id, timestamp, type, chat1_type, body_json, unsent, local_history, " +
  "reply_to_message_id, reply_preview_json, reactions_json, created_at, updated_at, edited_at";

export function toMessage(r: Record<string, unknown>): ChatMessage {
  const reactions = parseJson(r.reactions_json);
  return {
    id: String(r.message_id),
    conversationId: String(r.conversation_id),
    senderId: String(r.sender_id),
    sentAt: Number(r.timestamp),
    editedAt: numOrNull(r.edited_at),
    unsent: bool(r.unsent),
    type: (r.type as string | null) ?? "Unknown",
    body: (parseJson(r.body_json) as Record<string, unknown> | null) ?? null,
    reactions: Array.isArray(reactions) ? (reactions as Reaction[]) : [],
    dynamic: false,
    replyTo: (parseJson(r.reply_preview_json) as ChatMessage["replyTo"]) ?? null,
    localHistory: bool(r.local_history),
  };
}

// A page's rows share their conversation and the time they are written ($1, $2), sent
// once; each row has 10 values of its own. chat1_type and local_history are constants.
function rowValues(m: MessageInput): SqlValue[] {
  return [
    m.id,
    // Digits go in as text: the column's integer affinity stores them exactly, where a
    // page number would round ids beyond 2^53.
    isDigits(String(m.senderId)) ? String(m.senderId) : 0,
    m.sentAt,
    m.type ?? "Unknown",
    jsonOrNull(m.body),
    flag(m.unsent),
    m.replyTo?.id ?? null,
    jsonOrNull(m.replyTo),
    JSON.stringify(m.reactions ?? []),
    m.editedAt ?? null,
  ];
}

// One row's insert, run once per message: the plugin keeps it prepared, so a page of
// messages costs its values and not a statement text that grows with it.
const INSERT_MESSAGE = `INSERT INTO messages (${COLUMNS}) VALUES ($3, $1, $4, $5, $6, NULL, $7, $8, 0, $9, $10, $11, $2, $2, $12)`;
const UPSERT_MESSAGE =
  `${INSERT_MESSAGE} ` +
  "ON CONFLICT(message_id) DO UPDATE SET sender_id = excluded.sender_id, timestamp = excluded.timestamp, " +
  "type = excluded.type, chat1_type = excluded.chat1_type, body_json = excluded.body_json, " +
  "unsent = excluded.unsent, reply_to_message_id = excluded.reply_to_message_id, " +
  "reply_preview_json = excluded.reply_preview_json, reactions_json = excluded.reactions_json, " +
  "updated_at = excluded.updated_at, edited_at = COALESCE(excluded.edited_at, messages.edited_at)";

function pageStatement(query: string, conversationId: string, messages: readonly MessageInput[], now: number): Statement {
  return { query, shared: [conversationId, now], rows: messages.map(rowValues) };
}

export function messageStatements(conversationId: string, messages: readonly MessageInput[], now: number): Statement[] {
  return messages.length === 0 ? [] : [pageStatement(UPSERT_MESSAGE, conversationId, messages, now)];
}

export function lastReadStatement(conversationId: string, at: number): Statement {
  return {
    query:
      "INSERT INTO conversation_meta (conversation_id, last_read_timestamp) VALUES ($1, $2) " +
      "ON CONFLICT(conversation_id) DO UPDATE SET last_read_timestamp = excluded.last_read_timestamp",
    values: [conversationId, at],
  };
}

// A history sync saves thousands of messages in a burst: the saves queued behind each
// other share calls to the plugin (see ProfileDb.writeStatements), each call one
// transaction. `alongside` commits with the messages.
export function saveMessages(
  db: ProfileDb,
  conversationId: string,
  messages: readonly MessageInput[],
  alongside: readonly Statement[] = [],
): Promise<void> {
  const statements = [...messageStatements(conversationId, messages, db.now()), ...alongside];
  if (statements.length === 0) return Promise.resolve();
  return db.writeStatements("upsert-messages", statements);
}

// Messages the caller believes are all new here, saved without reading first: plain
// inserts, so a single one already stored fails the whole call (nothing of it is kept,
// `alongside` included) and the caller goes the long way, reading what is stored and
// merging. Tell the failure by isAlreadyStored.
export function insertNewMessages(
  db: ProfileDb,
  conversationId: string,
  messages: readonly MessageInput[],
  alongside: readonly Statement[] = [],
  options?: StatementOptions,
): Promise<void> {
  return db.writeStatements(
    "insert-new-messages",
    [pageStatement(INSERT_MESSAGE, conversationId, messages, db.now()), ...alongside],
    options,
  );
}

export function isAlreadyStored(error: unknown): boolean {
  return /UNIQUE constraint failed: messages\.message_id/.test(errorText(error));
}

export interface StoredCopy {
  message: ChatMessage;
  // When the row was first written, and last.
  storedAt: number;
  updatedAt: number;
}

// The stored copies of `ids` with the times each was written.
export async function storedMessages(db: ProfileDb, ids: readonly string[]): Promise<Map<string, StoredCopy>> {
  const out = new Map<string, StoredCopy>();
  for (const part of chunks([...new Set(ids)], READ_IDS_PER_STATEMENT)) {
    const rows = await db.select(`SELECT * FROM messages WHERE message_id IN (${marks(part.length)})`, part);
    for (const r of rows)
      out.set(String(r.message_id), { message: toMessage(r), storedAt: Number(r.created_at), updatedAt: Number(r.updated_at) });
  }
  return out;
}

export async function saveLocalSystemMessage(db: ProfileDb, conversationId: string, type: string): Promise<ChatMessage> {
  const at = db.now();
  const message: MessageInput = { id: `local-system:${type}:${conversationId}:${at}`, senderId: "0", sentAt: at, type };
  await saveMessages(db, conversationId, [message]);
  return toMessage({
    message_id: message.id, conversation_id: conversationId, sender_id: 0, timestamp: at, type, unsent: 0, local_history: 0,
  });
}

export async function getMessage(db: ProfileDb, id: string): Promise<ChatMessage | null> {
  const rows = await db.select("SELECT * FROM messages WHERE message_id = $1", [id]);
  return rows[0] ? toMessage(rows[0]) : null;
}

export async function getMessages(db: ProfileDb, ids: readonly string[]): Promise<ChatMessage[]> {
  const out: ChatMessage[] = [];
  for (const part of chunks([...new Set(ids)], READ_IDS_PER_STATEMENT)) {
    const rows = await db.select(`SELECT * FROM messages WHERE message_id IN (${marks(part.length)})`, part);
    out.push(...rows.map(toMessage));
  }
  return out;
}

export async function messageExists(db: ProfileDb, id: string): Promise<boolean> {
  return (await db.select("SELECT 1 AS present FROM messages WHERE message_id = $1", [id])).length > 0;
}

export async function conversationMessages(db: ProfileDb, conversationId: string): Promise<ChatMessage[]> {
  const rows = await db.select("SELECT * FROM messages WHERE conversation_id = $1 ORDER BY timestamp ASC", [conversationId]);
  return rows.map(toMessage);
}

// A page of a conversation: the newest `limit` before `before`, given oldest first.
export async function messagePage(
  db: ProfileDb,
  conversationId: string,
  options: { before?: number; limit: number },
): Promise<ChatMessage[]> {
  const rows =
    options.before === undefined
      ? await db.select("SELECT * FROM messages WHERE conversation_id = $1 ORDER BY timestamp DESC LIMIT $2", [
          conversationId,
          options.limit,
        ])
      : await db.select(
          "SELECT * FROM messages WHERE conversation_id = $1 AND timestamp < $2 ORDER BY timestamp DESC LIMIT $3",
          [conversationId, options.before, options.limit],
        );
  return rows.map(toMessage).reverse();
}

export async function storedTimes(
  db: ProfileDb,
  ids: readonly string[],
): Promise<Record<string, { storedAt: number; updatedAt: number }>> {
  const out: Record<string, { storedAt: number; updatedAt: number }> = {};
  for (const part of chunks([...new Set(ids)], READ_IDS_PER_STATEMENT)) {
    const rows = await db.select<{ message_id: string; created_at: number; updated_at: number }>(
      `SELECT message_id, created_at, updated_at FROM messages WHERE message_id IN (${marks(part.length)})`,
      part,
    );
    for (const r of rows) out[r.message_id] = { storedAt: Number(r.created_at), updatedAt: Number(r.updated_at) };
  }
  return out;
}

export async function albumReactionKeysBy(db: ProfileDb, senderId: string): Promise<string[]> {
  const rows = await db.select<{ album_id: unknown; content_id: unknown }>(
    "SELECT json_extract(body_json, '$.albumId') AS album_id, json_extract(body_json, '$.albumContentId') AS content_id " +
      "FROM messages WHERE type = 'AlbumContentReaction' AND unsent = 0 AND sender_id = $1 AND json_valid(body_json)",
    [isDigits(senderId) ? senderId : 0],
  );
  return rows.filter((r) => r.album_id !== null && r.content_id !== null).map((r) => `${r.album_id}:${r.content_id}`);
}

export interface SearchHit {
  messageId: string;
  conversationId: string;
  senderId: string;
  timestamp: number;
  text: string;
  searchText: string;
}

function displayText(type: string | null, body: unknown): string {
  const text = body && typeof body === "object" ? (body as { text?: unknown }).text : undefined;
  if (typeof text === "string" && text !== "") return text;
  if (type === "Album") return "Shared an album";
  if (type === "Image") return "Shared an image";
  return "";
}

// The query is matched literally: "%", "_" and "\\" in it are escaped for LIKE.
export async function searchMessages(
  db: ProfileDb,
  text: string,
  options: { conversationId?: string; limit?: number } = {},
): Promise<SearchHit[]> {
  const query = text.trim();
  if (query === "") return [];
  const limit = options.limit ?? 50;
  const pattern = `%${query.replace(/[\\%_]/g, (ch) => "\\" + ch)}%`;
  const values = [pattern, limit * 3];
  let where = "body_json LIKE $1 ESCAPE '\\' AND unsent = 0";
  if (options.conversationId !== undefined) {
    values.push(options.conversationId);
    where += " AND conversation_id = $3";
  }
  const rows = await db.select<{ message_id: string; conversation_id: string; sender_id: unknown; timestamp: number; type: string | null; body_json: string | null }>(
    `SELECT message_id, conversation_id, sender_id, timestamp, type, body_json FROM messages WHERE ${where} ORDER BY timestamp DESC LIMIT $2`,
    values,
  );
  const needle = query.toLowerCase();
  const hits: SearchHit[] = [];
  for (const r of rows) {
    const shown = displayText(r.type, parseJson(r.body_json));
    if (!shown.toLowerCase().includes(needle)) continue;
    hits.push({
      messageId: r.message_id,
      conversationId: r.conversation_id,
      senderId: String(r.sender_id),
      timestamp: Number(r.timestamp),
      text: shown,
      searchText: shown.toLowerCase(),
    });
    if (hits.length >= limit) break;
  }
  return hits;
}

export function markMessageUnsentLocally(db: ProfileDb, id: string) {
  return db.write("mark-message-unsent-locally", async (c) => {
    await c.execute("UPDATE messages SET unsent = 1, local_history = 1 WHERE message_id = $1", [id]);
  });
}

export function deleteMessage(db: ProfileDb, id: string) {
  return db.write("delete-message", async (c) => {
    await c.execute("DELETE FROM messages WHERE message_id = $1", [id]);
    await c.execute("DELETE FROM message_translations WHERE message_id = $1", [id]);
  });
}

export interface Translation {
  messageId: string;
  targetLang: string;
  conversationId: string;
  sourceText: string;
  translatedText: string | null;
  detectedSourceLang: string | null;
  createdAt: number;
}

export async function translations(db: ProfileDb, conversationId: string, targetLang: string): Promise<Translation[]> {
  const rows = await db.select(
    "SELECT * FROM message_translations WHERE conversation_id = $1 AND target_lang = $2 ORDER BY created_at ASC",
    [conversationId, targetLang],
  );
  return rows.map((r) => ({
    messageId: String(r.message_id),
    targetLang: String(r.target_lang),
    conversationId: String(r.conversation_id),
    sourceText: String(r.source_text),
    translatedText: (r.translated_text as string | null) ?? null,
    detectedSourceLang: (r.detected_source_lang as string | null) ?? null,
    createdAt: Number(r.created_at),
  }));
}

export function saveTranslations(db: ProfileDb, list: readonly Omit<Translation, "createdAt">[]) {
  const now = db.now();
  return db.write("upsert-message-translations", async (c) => {
    for (const t of list)
      await c.execute(
        "INSERT INTO message_translations (message_id, target_lang, conversation_id, source_text, translated_text, " +
          "detected_source_lang, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7) " +
          "ON CONFLICT(message_id, target_lang) DO UPDATE SET conversation_id = excluded.conversation_id, " +
          "source_text = excluded.source_text, translated_text = excluded.translated_text, " +
          "detected_source_lang = excluded.detected_source_lang, created_at = excluded.created_at",
        [t.messageId, t.targetLang, t.conversationId, t.sourceText, t.translatedText, t.detectedSourceLang, now],
      );
  });
}
