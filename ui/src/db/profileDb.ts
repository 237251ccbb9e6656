import { normaliseStoredJson } from "./normalise";
import { Connection, WriteQueue, realSleep, type Sleep, type Statement, type StatementOptions } from "./queue";
import { BLOB_TABLES, CREATE, INDEXES, SCHEMA_VERSION } from "./schema";
import { SEARCH_SCHEMA, SEARCH_SETUP, SearchIndex, searchFileName } from "./searchIndex";
import { bridgeDataFolder, bridgeSql, consoleLog, type DataFolder, type DbLog, type SqlPlugin } from "./sql";

export const LEGACY_FILE = "chat.sqlite3";
const PREFIX = "sqlite:";

export function profileFileName(profileId: string | null): string {
  return profileId === null ? LEGACY_FILE : `chat-${profileId}.sqlite3`;
}

export interface ProfileDbDeps {
  sql?: SqlPlugin;
  folder?: DataFolder;
  log?: DbLog;
  sleep?: Sleep;
  now?: () => number;
  // Told after writes that remove media rows; the media sweep listens for it.
  onMediaRowsRemoved?: () => void;
}

export const MEDIA_ROWS_REMOVED = "tz:media-rows-removed";

function windowNotice(): void {
  if (typeof window !== "undefined") window.dispatchEvent(new Event(MEDIA_ROWS_REMOVED));
}

interface Current {
  connString: string;
  open: Promise<Connection> | null;
  queue: WriteQueue;
  // Settles when the file may be opened: the previous file is closed and a legacy file
  // has been taken over, so an early caller cannot create an empty file in its place.
  ready: Promise<void>;
  // The message search's index, built in the background once the file is open.
  search: SearchIndex | null;
}

// The signed-in profile's database: one file per profile, opened once per switch and
// shared by every caller. A file below the current schema version (new, from an earlier
// version, or just written by the native import with user_version 0) runs the same
// idempotent initialisation; there is no chain of per-version migrations.
export class ProfileDb {
  readonly sql: SqlPlugin;
  readonly folder: DataFolder;
  readonly log: DbLog;
  readonly now: () => number;
  readonly mediaRowsRemoved: () => void;
  private readonly sleep: Sleep;
  private current: Current;
  // Switches asked for by the signed-in state; an open ahead of it gives way to any of them.
  private switchesAsked = 0;

  constructor(deps: ProfileDbDeps = {}) {
    this.sql = deps.sql ?? bridgeSql;
    this.folder = deps.folder ?? bridgeDataFolder;
    this.log = deps.log ?? consoleLog;
    this.sleep = deps.sleep ?? realSleep;
    this.now = deps.now ?? Date.now;
    this.mediaRowsRemoved = deps.onMediaRowsRemoved ?? windowNotice;
    this.current = this.fresh(PREFIX + LEGACY_FILE);
  }

  // The current file's name ("chat-<id>.sqlite3"), as backup and the media folder use it.
  get fileName(): string {
    return this.current.connString.slice(PREFIX.length);
  }

  // The current file's search index; null until the file is open.
  get searchIndex(): SearchIndex | null {
    return this.current.search;
  }

  open(): Promise<Connection> {
    const current = this.current;
    current.open ??= this.openFile(current);
    return current.open;
  }

  async select<R extends Record<string, unknown>>(query: string, values: Parameters<Connection["select"]>[1] = []) {
    return (await this.open()).select<R>(query, values);
  }

  // Runs `job` as one write of the current file's queue. The job may run more than
  // once (lock retries): it must leave the same result when it does.
  write<T>(label: string, job: (db: Connection) => Promise<T>): Promise<T> {
    const current = this.current;
    return current.queue.track(
      this.open().then((db) => current.queue.run(label, () => job(db))),
    );
  }

  // Runs `statements` as one write of the current file's queue; lists queued right
  // behind each other under one label share a call to the plugin.
  writeStatements(label: string, statements: readonly Statement[], options?: StatementOptions): Promise<void> {
    const current = this.current;
    return current.queue.track(this.open().then((db) => current.queue.runStatements(label, db, statements, options)));
  }

  switchTo(profileId: string | null): Promise<void> {
    this.switchesAsked++;
    return this.switchFile(profileId, true);
  }

  // Opens a profile's file before anyone has asked for it (the user of the last run while
  // the sign-in state is still being read), but only a file that is already there: an
  // existing file is never the target of a takeover, so its own switch would take nothing
  // over and the check can be left out; a missing one is left to whichever user signs in.
  // A switch asked for meanwhile wins.
  async openAhead(profileId: string): Promise<void> {
    if (this.switchesAsked > 0 || this.current.open) return;
    if (!(await this.folder.exists(profileFileName(profileId))) || this.switchesAsked > 0) return;
    await this.switchFile(profileId, false);
  }

  private async switchFile(profileId: string | null, takeOver: boolean): Promise<void> {
    const target = PREFIX + profileFileName(profileId);
    const previous = this.current;
    if (target === previous.connString) {
      if (previous.open) return;
      // A switch to this file is on its way: join it. Starting a second one would replace
      // the first's queue while its callers already write through it.
      await previous.ready;
      if (profileId !== null && this.current === previous) await this.open().catch(() => {});
      return;
    }
    // Writes queued for the old file finish on it before its connection closes: a
    // message or outbox row queued just before an account switch is kept, not dropped
    // by the closed pool.
    const closed = previous.open ? this.closeDrained(previous) : Promise.resolve();
    const ready = profileId === null || !takeOver ? closed : closed.then(() => this.takeOverLegacyFile(profileId));
    const next = this.fresh(target, ready);
    this.current = next;
    await ready;
    if (profileId !== null && this.current === next) await this.open().catch(() => {});
  }

  private async closeDrained(previous: Current): Promise<void> {
    try {
      const db = await previous.open!;
      await previous.queue.drain();
      await db.close();
    } catch (error) {
      this.log.warn("[profile-db] failed to close previous connection", error);
    }
  }

  async hasProfileDatabase(profileId: string): Promise<boolean> {
    return this.folder.exists(profileFileName(profileId));
  }

  async hasConversations(): Promise<boolean> {
    const rows = await this.select<{ present: number }>("SELECT EXISTS(SELECT 1 FROM conversations) AS present");
    return Number(rows[0]?.present ?? 0) > 0;
  }

  // A fresh Linux install never has the single "chat.sqlite3" of earlier versions, so
  // this finds nothing there; it stays for files carried over from another install.
  private async takeOverLegacyFile(profileId: string): Promise<void> {
    const name = profileFileName(profileId);
    try {
      const [hasNew, hasOld] = await Promise.all([this.folder.exists(name), this.folder.exists(LEGACY_FILE)]);
      if (hasNew || !hasOld) return;
      await this.folder.rename(LEGACY_FILE, name);
      this.log.info(`[profile-db] migrated legacy chat db -> ${name}`);
    } catch (error) {
      this.log.warn("[profile-db] legacy db migration check failed", error);
    }
  }

  private fresh(connString: string, ready: Promise<void> = Promise.resolve()): Current {
    return { connString, open: null, queue: new WriteQueue("profile-db", this.log, this.sleep), ready, search: null };
  }

  private async openFile(current: Current): Promise<Connection> {
    await current.ready;
    const started = this.now();
    const path = await this.sql.load(current.connString, {
      schema: SEARCH_SCHEMA,
      file: PREFIX + searchFileName(current.connString.slice(PREFIX.length)),
      setup: SEARCH_SETUP,
    });
    const loadMs = this.now() - started;
    const db = new Connection(this.sql, path, "profile-db", this.log);
    const rows = await db.select<{ user_version?: unknown }>("PRAGMA user_version");
    const storedSchemaVersion = Number(rows[0]?.user_version ?? 0) || 0;
    const runsInit = storedSchemaVersion < SCHEMA_VERSION;
    if (runsInit) {
      try {
        await db.execute("PRAGMA journal_mode = WAL");
      } catch (error) {
        this.log.warn("[profile-db] failed to set journal mode", error);
      }
      await current.queue.run("init-tables", () => initialiseSchema(db, this.log));
      await normaliseStoredJson(db);
      await db.execute(`PRAGMA user_version = ${SCHEMA_VERSION}`);
    }
    current.search = new SearchIndex({
      db,
      write: (label, job) => current.queue.run(label, job),
      current: () => this.current === current,
      log: this.log,
      now: this.now,
    });
    const totalMs = this.now() - started;
    if (totalMs > 2000)
      this.log.warn("[profile-db] slow db open", { totalMs, loadMs, storedSchemaVersion, runsInit });
    return db;
  }
}

async function attempt(db: Connection, query: string): Promise<void> {
  try {
    await db.execute(query);
  } catch {
    // the column or table is already there, or the old table is absent
  }
}

async function hasColumn(db: Connection, table: string, column: string): Promise<boolean> {
  const cols = await db.select<{ name: string }>(`PRAGMA table_info(${table})`);
  return cols.some((c) => c.name === column);
}

// Every step is safe on any state of the file and on a second run. Statements go one
// by one (the plugin runs each on whichever pooled connection is free).
export async function initialiseSchema(db: Connection, log: DbLog): Promise<void> {
  await db.execute(CREATE.conversations);
  await db.execute(INDEXES.idx_conversations_other_profile);
  await db.execute(INDEXES.idx_conversations_archived);
  for (const column of [
    "block_state TEXT",
    "messages_synced_activity_timestamp INTEGER",
    "hidden INTEGER NOT NULL DEFAULT 0",
    "group_json TEXT",
    "history_complete INTEGER NOT NULL DEFAULT 0",
    "history_cursor TEXT",
  ])
    await attempt(db, `ALTER TABLE conversations ADD COLUMN ${column}`);
  await db.execute("UPDATE conversations SET pinned = 0 WHERE archived = 1 AND pinned = 1");

  await db.execute(CREATE.conversation_meta);
  await db.execute(CREATE.messages);
  await db.execute(INDEXES.idx_messages_conversation_ts);
  await db.execute(INDEXES.idx_messages_reply_to);
  await attempt(db, "ALTER TABLE messages ADD COLUMN edited_at INTEGER");

  let shrink = false;
  for (const table of BLOB_TABLES) {
    if (await hasColumn(db, table, "data_base64")) {
      await db.execute(`DROP TABLE IF EXISTS ${table}`);
      shrink = true;
    }
  }
  if (await hasColumn(db, "media_posters", "data_uri")) {
    await db.execute("DROP TABLE IF EXISTS media_posters");
    shrink = true;
  }

  await db.execute(CREATE.media_files);
  await db.execute(INDEXES.idx_media_files_message);
  if (!(await hasColumn(db, "media_files", "sender_id")))
    await db.execute("ALTER TABLE media_files ADD COLUMN sender_id INTEGER");

  await db.execute(CREATE.albums);
  for (const column of ["preview_cover_mime_type", "preview_cover_file", "preview_cover_source"])
    await attempt(db, `ALTER TABLE albums ADD COLUMN ${column} TEXT`);
  if (await hasColumn(db, "albums", "preview_cover_base64")) {
    await db.execute("ALTER TABLE albums DROP COLUMN preview_cover_base64");
    shrink = true;
  }

  await db.execute(CREATE.album_media);
  await db.execute(INDEXES.idx_album_media_album);
  await attempt(db, "ALTER TABLE album_media ADD COLUMN position INTEGER");

  await db.execute(CREATE.avatars);
  if (shrink) {
    try {
      await db.execute("VACUUM");
    } catch (error) {
      log.warn("[profile-db] could not shrink the file after moving media out", error);
    }
  }

  await db.execute("DROP TABLE IF EXISTS downloaded_media");
  for (const t of [
    "settings",
    "saved_phrases",
    "saved_locations",
    "sexual_health_prep_doses",
    "sexual_health_encounters",
    "sexual_health_appointments",
    "sexual_health_sti_tests",
  ] as const)
    await db.execute(CREATE[t]);
  await db.execute("DROP TABLE IF EXISTS drawer_media_usage");
  await db.execute(CREATE.drawer_collections);
  try {
    await db.execute(
      "INSERT OR IGNORE INTO drawer_collections (id, name, media_ids_json, created_at, updated_at) " +
        "SELECT id, name, media_ids_json, created_at, updated_at FROM local_drawer_albums",
    );
    await db.execute("DROP TABLE IF EXISTS local_drawer_albums");
  } catch {
    // no albums of the earlier drawer to move
  }

  for (const t of [
    "own_profile_photos",
    "restored_profile_photos",
    "own_profile_details",
    "restored_profile_details",
    "own_blocked_profiles",
    "restored_blocked_profiles",
    "own_albums",
    "own_album_media",
    "restored_own_albums",
    "restored_own_album_media",
    "restored_favorite_profiles",
  ] as const)
    await db.execute(CREATE[t]);
  await db.execute("DROP TABLE IF EXISTS block_events");
  await db.execute(CREATE.hidden_profiles);
  await db.execute(CREATE.profile_snapshots);
  await db.execute(CREATE.message_translations);
  await db.execute(INDEXES.idx_message_translations_conversation);
  for (const t of ["offline_cache", "outbox_messages", "outbox_actions"] as const) await db.execute(CREATE[t]);
}
