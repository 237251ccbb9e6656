import type { ProfileDb } from "./profileDb";
import type { Statement } from "./queue";
import { parseJson } from "./util";

// Settings, the offline copy of answers, and the outboxes of unsent messages and
// actions: the parts of the profile database the network layer reads and writes.


// --- settings

export async function getSetting<T = unknown>(db: ProfileDb, key: string): Promise<T | null> {
  const rows = await db.select<{ value: string }>("SELECT value FROM settings WHERE key = $1", [key]);
  if (rows.length === 0) return null;
  try {
    return JSON.parse(rows[0].value) as T;
  } catch (error) {
    db.log.error("[profile-db] failed to parse setting", { key, error });
    return null;
  }
}

export function setSetting(db: ProfileDb, key: string, value: unknown): Promise<void> {
  const text = JSON.stringify(value ?? null);
  return db.write("set-setting", async (c) => {
    await c.execute(
      "INSERT INTO settings (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      [key, text],
    );
  });
}

export function settingStatement(key: string, value: unknown): Statement {
  return {
    query: "INSERT INTO settings (key, value) VALUES ($1, $2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
    values: [key, JSON.stringify(value ?? null)],
  };
}

export const RESET_SETTING_KEYS = [
  "privacy",
  "automation",
  "automation_rules",
  "automation_seen_senders",
  "automation_age_defaults_seeded_v2",
  "automation_keywords_defaults_seeded",
  "locationPreferences",
  "sexualHealthPrepMode",
] as const;

export function resetAllSettings(db: ProfileDb): Promise<void> {
  return db.write("reset-all-settings", async (c) => {
    const marks = RESET_SETTING_KEYS.map((_, i) => `$${i + 1}`).join(", ");
    await c.execute(`DELETE FROM settings WHERE key IN (${marks})`, [...RESET_SETTING_KEYS]);
  });
}

// --- offline cache: JSON values under "cache-build", "rq:<hash>", "grid:<key>", "favorite-notes"

export interface OfflineCacheEntry<T = unknown> {
  key: string;
  value: T;
  updatedAt: number;
}

export async function getOfflineCache<T = unknown>(db: ProfileDb, key: string): Promise<T | null> {
  const rows = await db.select<{ value: string }>("SELECT value FROM offline_cache WHERE key = $1", [key]);
  return rows.length === 0 ? null : (parseJson(rows[0].value) as T | null);
}

// Newest first. The upper bound keeps the index usable where LIKE would not.
export async function listOfflineCache<T = unknown>(db: ProfileDb, prefix: string): Promise<OfflineCacheEntry<T>[]> {
  const rows = await db.select<{ key: string; value: string; updated_at: number }>(
    "SELECT key, value, updated_at FROM offline_cache WHERE key >= $1 AND key < $2 ORDER BY updated_at DESC",
    [prefix, prefix + "\uffff"],
  );
  return rows.map((r) => ({ key: r.key, value: parseJson(r.value) as T, updatedAt: Number(r.updated_at) }));
}

export function setOfflineCache(db: ProfileDb, key: string, value: unknown): Promise<void> {
  const text = JSON.stringify(value ?? null);
  const at = db.now();
  return db.write("set-offline-cache", async (c) => {
    await c.execute(
      "INSERT INTO offline_cache (key, value, updated_at) VALUES ($1, $2, $3) " +
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      [key, text, at],
    );
  });
}

export function deleteOfflineCachePrefix(db: ProfileDb, prefix: string): Promise<void> {
  return db.write("delete-offline-cache-prefix", async (c) => {
    await c.execute("DELETE FROM offline_cache WHERE key >= $1 AND key < $2", [prefix, prefix + "\uffff"]);
  });
}

// Keeps the `keep` newest keys under `prefix`.
export function trimOfflineCache(db: ProfileDb, prefix: string, keep: number): Promise<void> {
  return db.write("trim-offline-cache", async (c) => {
    await c.execute(
      "DELETE FROM offline_cache WHERE key >= $1 AND key < $2 AND key NOT IN (" +
        "SELECT key FROM offline_cache WHERE key >= $1 AND key < $2 ORDER BY updated_at DESC, key DESC LIMIT $3)",
      [prefix, prefix + "\uffff", Math.max(0, Math.floor(keep))],
    );
  });
}

// --- outboxes

export type OutboxTarget = { profileId: string } | { groupId: string };

export interface OutboxPayload {
  to: OutboxTarget;
  type: string;
  body: Record<string, unknown> | null;
  replyTo: string | null;
}

export interface OutboxMessage {
  messageId: string;
  conversationId: string;
  payload: OutboxPayload;
  createdAt: number;
}

export interface OutboxAction<P = unknown> {
  actionKey: string;
  kind: string;
  payload: P;
  createdAt: number;
}

// A second save of the same client id keeps its place in the sending order.
export function saveOutboxMessage(
  db: ProfileDb,
  message: { messageId: string; conversationId: string; payload: OutboxPayload; createdAt?: number },
): Promise<void> {
  const at = message.createdAt ?? db.now();
  const payload = JSON.stringify(message.payload);
  return db.write("insert-outbox-message", async (c) => {
    await c.execute(
      "INSERT INTO outbox_messages (message_id, conversation_id, payload_json, created_at) VALUES ($1, $2, $3, $4) " +
        "ON CONFLICT(message_id) DO UPDATE SET payload_json = excluded.payload_json",
      [message.messageId, message.conversationId, payload, at],
    );
  });
}

export async function listOutboxMessages(db: ProfileDb): Promise<OutboxMessage[]> {
  const rows = await db.select<{ message_id: string; conversation_id: string; payload_json: string; created_at: number }>(
    "SELECT message_id, conversation_id, payload_json, created_at FROM outbox_messages ORDER BY created_at ASC, rowid ASC",
  );
  return rows.map((r) => ({
    messageId: r.message_id,
    conversationId: r.conversation_id,
    payload: parseJson(r.payload_json) as OutboxPayload,
    createdAt: Number(r.created_at),
  }));
}

export function deleteOutboxMessage(db: ProfileDb, messageId: string): Promise<void> {
  return db.write("delete-outbox-message", async (c) => {
    await c.execute("DELETE FROM outbox_messages WHERE message_id = $1", [messageId]);
  });
}

// The key is kind + ":" + profile id, so favourite/unfavourite/favourite leaves one row.
export function outboxActionKey(kind: string, profileId: string): string {
  return `${kind}:${profileId}`;
}

export function saveOutboxAction(
  db: ProfileDb,
  action: { kind: string; profileId: string; payload: unknown; createdAt?: number },
): Promise<void> {
  const at = action.createdAt ?? db.now();
  const key = outboxActionKey(action.kind, action.profileId);
  const payload = JSON.stringify(action.payload ?? null);
  return db.write("upsert-outbox-action", async (c) => {
    await c.execute(
      "INSERT INTO outbox_actions (action_key, kind, payload_json, created_at) VALUES ($1, $2, $3, $4) " +
        "ON CONFLICT(action_key) DO UPDATE SET kind = excluded.kind, payload_json = excluded.payload_json, " +
        "created_at = excluded.created_at",
      [key, action.kind, payload, at],
    );
  });
}

export async function listOutboxActions<P = unknown>(db: ProfileDb): Promise<OutboxAction<P>[]> {
  const rows = await db.select<{ action_key: string; kind: string; payload_json: string; created_at: number }>(
    "SELECT action_key, kind, payload_json, created_at FROM outbox_actions ORDER BY created_at ASC, rowid ASC",
  );
  return rows.map((r) => ({
    actionKey: r.action_key,
    kind: r.kind,
    payload: parseJson(r.payload_json) as P,
    createdAt: Number(r.created_at),
  }));
}

export function deleteOutboxAction(db: ProfileDb, actionKey: string): Promise<void> {
  return db.write("delete-outbox-action", async (c) => {
    await c.execute("DELETE FROM outbox_actions WHERE action_key = $1", [actionKey]);
  });
}

// --- browse-grid pages kept for offline use

export const GRID_MAX_CARDS = 400;
export const GRID_MAX_PAGES = 12;

export interface GridPage<C = Record<string, unknown>> {
  cards: C[];
  nextPage: unknown;
  // The user's own card as the service sent it with the page.
  self?: C | null;
}

// The grid key's first segment (up to its first ":") names the screen's cache, not the page.
export function gridCacheKey(gridKey: string): string {
  const colon = gridKey.indexOf(":");
  return `grid:${colon < 0 ? gridKey : gridKey.slice(colon + 1)}`;
}

export async function saveGridPage(db: ProfileDb, gridKey: string, page: GridPage): Promise<void> {
  const cut = page.cards.length > GRID_MAX_CARDS;
  const stored = { cards: cut ? page.cards.slice(0, GRID_MAX_CARDS) : page.cards, nextPage: cut ? null : page.nextPage, self: page.self ?? null };
  await setOfflineCache(db, gridCacheKey(gridKey), stored);
  try {
    await trimOfflineCache(db, "grid:", GRID_MAX_PAGES);
  } catch (error) {
    db.log.warn("[offline-cache] grid trim failed", error);
  }
}

// A stored page is used only when every card has a text id and a media list; it comes with
// the time it was saved, read in the same statement.
function storedGridPage(row: { value: string; updated_at: number } | undefined): (GridPage & { savedAt: number }) | null {
  const value = row === undefined ? null : (parseJson(row.value) as GridPage | null);
  if (!value || !Array.isArray(value.cards)) return null;
  const usable = (c: unknown) => typeof c === "object" && c !== null && typeof (c as { id?: unknown }).id === "string" && Array.isArray((c as { media?: unknown }).media);
  const valid = value.cards.every(usable);
  return valid ? { cards: value.cards, nextPage: value.nextPage, self: usable(value.self) ? value.self : null, savedAt: Number(row!.updated_at) } : null;
}

export async function readGridPage(db: ProfileDb, gridKey: string): Promise<(GridPage & { savedAt: number }) | null> {
  const rows = await db.select<{ value: string; updated_at: number }>("SELECT value, updated_at FROM offline_cache WHERE key = $1", [gridCacheKey(gridKey)]);
  return storedGridPage(rows[0]);
}

// The page saved last, whatever its key: the one the grid most likely shows next. The key
// comes back as stored ("grid:" and the grid key without its first segment).
export async function readNewestGridPage(db: ProfileDb): Promise<(GridPage & { savedAt: number; cacheKey: string }) | null> {
  const rows = await db.select<{ key: string; value: string; updated_at: number }>(
    "SELECT key, value, updated_at FROM offline_cache WHERE key >= $1 AND key < $2 ORDER BY updated_at DESC LIMIT 1",
    ["grid:", "grid:\uffff"],
  );
  const page = storedGridPage(rows[0]);
  return page && { ...page, cacheKey: rows[0].key };
}
