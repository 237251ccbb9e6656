import type { Connection } from "./queue";
import { errorText, type DbLog } from "./sql";

// The message search's index: an FTS5 table over every message's body in a file of its
// own beside the profile's ("chat-<id>.sqlite3" → "search-<id>.sqlite3"), attached to
// each of the profile file's connections as `search`. Triggers keep it in step with the
// messages; they are the connections' own (TEMP), so the profile file's schema, and with
// it the backup, never sees them, and no backup holds the index file.
//
// The index only narrows the rows: a search still applies the LIKE it always did to the
// rows the index names, so a stale or over-wide index can cost time but never add a
// result. What it must not do is miss a row; it is rebuilt from the messages when its
// format changed, when a build did not finish, or when its rows no longer add up to the
// messages (a write by something without the triggers: the backup import, an earlier
// version of the app).
//
// Trigrams: any three characters of a body are found (case folded), so a term of three
// or more characters is looked up as all of its trigrams (the index keeps no positions,
// which halves it; the LIKE puts the order back). Shorter terms scan the messages as before.
//
// Ids: a message's index id grows with its time (16 per second), so reading the index
// newest first and stopping at the limit gives the newest matching messages without
// sorting every match of a common word.

export const SEARCH_SCHEMA = "search";
export const SEARCH_INDEX_VERSION = "1";
// Small enough that a page write queued behind a chunk waits a few tens of milliseconds.
const CHUNK_ROWS = 1000;

export function searchFileName(profileFile: string): string {
  return profileFile.replace(/^chat/, "search");
}

// Run by the SQL plugin on each connection before its first statement, whole or not at
// all, until it succeeds (the messages table may not be there yet).
const NEXT_ID = `
    SELECT CASE
             WHEN b IS NULL THEN (SELECT coalesce(max(id), 0) + 1 FROM search.search_docs)
             WHEN top IS NULL THEN b
             WHEN top < b + 15 THEN top + 1
             WHEN near < b + 1048575 THEN near + 1
             ELSE (SELECT coalesce(max(id), 0) + 1 FROM search.search_docs)
           END, new.message_id, length(new.body_json)
    FROM (SELECT b,
                 (SELECT max(id) FROM search.search_docs WHERE id BETWEEN b AND b + 15) AS top,
                 (SELECT max(id) FROM search.search_docs WHERE id BETWEEN b AND b + 1048575) AS near
          FROM (SELECT (CAST(max(min(new.timestamp, 70368744177663000), -70368744177663000) AS INTEGER) / 1000) * 16 AS b))`;

export const SEARCH_SETUP = `
CREATE TABLE IF NOT EXISTS search.search_state (key TEXT PRIMARY KEY, value);
CREATE TABLE IF NOT EXISTS search.search_docs (id INTEGER PRIMARY KEY, message_id TEXT NOT NULL UNIQUE, len INTEGER);
CREATE VIRTUAL TABLE IF NOT EXISTS search.search_text
  USING fts5(body, content='', tokenize='trigram', detail='none', columnsize=0);
CREATE TEMP VIEW IF NOT EXISTS search_feed AS SELECT message_id, timestamp, body_json FROM main.messages WHERE 0;
CREATE TEMP TRIGGER IF NOT EXISTS search_feed_in INSTEAD OF INSERT ON search_feed
WHEN NOT EXISTS (SELECT 1 FROM search.search_docs WHERE message_id = new.message_id)
BEGIN
  INSERT INTO search_docs (id, message_id, len) ${NEXT_ID};
  INSERT INTO search_text (rowid, body)
    SELECT id, coalesce(new.body_json, '') FROM search.search_docs WHERE message_id = new.message_id;
END;
CREATE TEMP TRIGGER IF NOT EXISTS search_messages_ai AFTER INSERT ON main.messages BEGIN
  DELETE FROM search_docs WHERE message_id = new.message_id;
  INSERT INTO search_feed (message_id, timestamp, body_json) VALUES (new.message_id, new.timestamp, new.body_json);
END;
CREATE TEMP TRIGGER IF NOT EXISTS search_messages_ad AFTER DELETE ON main.messages BEGIN
  INSERT INTO search_text (search_text, rowid, body)
    SELECT 'delete', id, coalesce(old.body_json, '') FROM search.search_docs WHERE message_id = old.message_id;
  DELETE FROM search_docs WHERE message_id = old.message_id;
END;
CREATE TEMP TRIGGER IF NOT EXISTS search_messages_au AFTER UPDATE OF message_id, timestamp, body_json ON main.messages
WHEN old.message_id IS NOT new.message_id OR old.timestamp IS NOT new.timestamp OR old.body_json IS NOT new.body_json
BEGIN
  INSERT INTO search_text (search_text, rowid, body)
    SELECT 'delete', id, coalesce(old.body_json, '') FROM search.search_docs WHERE message_id = old.message_id;
  DELETE FROM search_docs WHERE message_id = old.message_id;
  INSERT INTO search_feed (message_id, timestamp, body_json) VALUES (new.message_id, new.timestamp, new.body_json);
END;
`;

// The index's MATCH text for a term: each of its trigrams as a quoted string; null for a
// term of fewer than three characters, which no trigram holds.
export function trigramQuery(term: string): string | null {
  const chars = Array.from(term);
  if (chars.length < 3) return null;
  const grams = new Set<string>();
  for (let i = 0; i + 3 <= chars.length; i++) grams.add(`"${chars.slice(i, i + 3).join("").replaceAll('"', '""')}"`);
  return [...grams].join(" AND ");
}

// The rows the index names for $3 that the LIKE ($1) still matches, newest first, at most $2.
export const INDEXED_SEARCH =
  "SELECT m.message_id, m.conversation_id, m.sender_id, m.timestamp, m.type, m.body_json " +
  "FROM search.search_text AS f CROSS JOIN search.search_docs AS d CROSS JOIN main.messages AS m " +
  "WHERE f.search_text MATCH $3 AND d.id = f.rowid AND m.message_id = d.message_id " +
  "AND m.unsent = 0 AND m.body_json LIKE $1 ESCAPE '\\' ORDER BY f.rowid DESC LIMIT $2";

const RESET =
  "BEGIN; DELETE FROM search.search_docs; INSERT INTO search.search_text (search_text) VALUES ('delete-all'); " +
  "INSERT OR REPLACE INTO search.search_state (key, value) VALUES ('version', $1), ('cursor', 0), ('complete', 0); COMMIT;";

// The companion's write lock is taken first, before the messages are read: a page write
// whose triggers wait for it then sees the chunk's rows already indexed.
const FILL =
  "BEGIN; UPDATE search.search_state SET value = $2 WHERE key = 'cursor'; " +
  "INSERT INTO temp.search_feed (message_id, timestamp, body_json) " +
  "SELECT message_id, timestamp, body_json FROM main.messages WHERE rowid > $1 AND rowid <= $2; COMMIT;";

const CHUNK_END =
  "SELECT max(rowid) AS hi FROM (SELECT rowid FROM main.messages WHERE rowid > $1 ORDER BY rowid LIMIT $2)";

const TALLY =
  "SELECT (SELECT count(*) FROM main.messages) AS n, (SELECT total(length(body_json)) FROM main.messages) AS len, " +
  "(SELECT count(*) FROM search.search_docs) AS dn, (SELECT total(len) FROM search.search_docs) AS dlen";

export type SearchIndexState = "building" | "ready" | "off";

export interface SearchIndexDeps {
  db: Connection;
  // Runs a write in the profile file's queue, so the build's writes take turns with the page's.
  write: <T>(label: string, job: () => Promise<T>) => Promise<T>;
  // False once the page has switched to another file: the build stops.
  current: () => boolean;
  log: DbLog;
  now: () => number;
}

export class SearchIndex {
  private stateNow: SearchIndexState = "building";
  readonly built: Promise<void>;
  buildMs: number | null = null;

  constructor(private readonly deps: SearchIndexDeps) {
    this.built = this.build();
  }

  get state(): SearchIndexState {
    return this.stateNow;
  }

  // A search that failed on the index: searches go on without it, and the next open
  // builds it again.
  fail(error: unknown): void {
    if (this.stateNow === "off") return;
    this.stateNow = "off";
    this.deps.log.warn("[search-index] a search failed on the index; searching without it", errorText(error));
    void this.deps
      .write("search-index", () => this.deps.db.execute("DELETE FROM search.search_state WHERE key = 'version'"))
      .catch(() => {});
  }

  private async build(): Promise<void> {
    const { db, write, current, log, now } = this.deps;
    const started = now();
    try {
      const rows = await db.select<{ key: string; value: unknown }>("SELECT key, value FROM search.search_state");
      const state = new Map(rows.map((r) => [r.key, r.value]));
      let fresh = String(state.get("version") ?? "") !== SEARCH_INDEX_VERSION || state.get("cursor") === undefined;
      if (!fresh && Number(state.get("complete")) === 1) {
        if (await this.addsUp()) return this.settle("ready", null);
        fresh = true;
      }
      // A second full build that still does not add up means something writes the
      // messages without the triggers while the page runs: searching without the index
      // is slower but misses nothing.
      for (let round = 0; round < 2; round++) {
        if (fresh) await write("search-index", () => db.execute(RESET, [SEARCH_INDEX_VERSION]));
        let cursor = fresh ? 0 : Number(state.get("cursor") ?? 0);
        for (;;) {
          if (!current()) return this.settle("off", null);
          const [end] = await db.select<{ hi: number | null }>(CHUNK_END, [cursor, CHUNK_ROWS]);
          if (end?.hi === null || end?.hi === undefined) break;
          const hi = Number(end.hi);
          await write("search-index", () => db.execute(FILL, [cursor, hi]));
          cursor = hi;
        }
        if (await this.addsUp()) {
          await write("search-index", () =>
            db.execute("UPDATE search.search_state SET value = 1 WHERE key = 'complete'"),
          );
          return this.settle("ready", now() - started);
        }
        fresh = true;
      }
      log.warn("[search-index] the index does not add up to the messages after a rebuild; searching without it");
      this.settle("off", null);
    } catch (error) {
      log.info("[search-index] not available; searching the messages directly", errorText(error));
      this.settle("off", null);
    }
  }

  private settle(state: SearchIndexState, buildMs: number | null): void {
    this.stateNow = state;
    this.buildMs = buildMs;
  }

  private async addsUp(): Promise<boolean> {
    const [t] = await this.deps.db.select<{ n: number; len: number; dn: number; dlen: number }>(TALLY);
    return t !== undefined && Number(t.n) === Number(t.dn) && Number(t.len) === Number(t.dlen);
  }
}
