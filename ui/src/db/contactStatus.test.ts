import { describe, expect, it } from "vitest";
import { CONTACT_STATUS_DB, ContactStatusDb, syncNicknames, type Nickname } from "./contactStatus";
import { recordingLog } from "./testing/harness";
import { SqlAdapter } from "./testing/sqlAdapter";

async function contacts(account: string | null = "1") {
  const sql = await SqlAdapter.create();
  const log = recordingLog();
  const clock = { now: 1000 };
  const db = new ContactStatusDb({ sql, log, now: () => clock.now, sleep: async () => {} });
  db.setAccount(account);
  return { sql, log, clock, db };
}

const row = (sql: SqlAdapter, profile: string) =>
  sql.query(
    CONTACT_STATUS_DB,
    `SELECT conversation_id, last_message_timestamp, unread_count, has_chatted FROM chat_contact_status WHERE profile_id = '${profile}'`,
  )[0];

describe("the contact status database", () => {
  it("opens with its pragmas, drops the earlier index table and adds the seen-name columns to an old file", async () => {
    const c = await contacts();
    c.sql.seed(
      CONTACT_STATUS_DB,
      "CREATE TABLE chat_contact_index (x); CREATE TABLE chat_local_profile_meta (profile_id TEXT PRIMARY KEY, " +
        "local_nickname TEXT NOT NULL, updated_at INTEGER NOT NULL); INSERT INTO chat_local_profile_meta VALUES ('5', 'Bo', 1);",
    );
    await c.db.initialise();
    expect(c.sql.statements(/^PRAGMA (journal_mode|synchronous|busy_timeout)/).map((s) => s.query)).toEqual([
      "PRAGMA journal_mode = WAL",
      "PRAGMA synchronous = NORMAL",
      "PRAGMA busy_timeout = 5000",
    ]);
    const tables = c.sql.query(CONTACT_STATUS_DB, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name");
    expect(tables.map((t) => t.name)).toEqual(["chat_contact_status", "chat_local_profile_meta"]);
    await c.db.setSeenName("5", "Bobby");
    expect(await c.db.seenNamesOf(["5"])).toEqual({ 5: { name: "Bobby", previousName: null } });
  });

  it("does nothing and opens nothing without an account or with empty input", async () => {
    const c = await contacts(null);
    await c.db.recordGrid([{ profileId: "2", unreadCount: 3 }]);
    await c.db.countReceived("2", "1:2", 5);
    expect(await c.db.statuses(["2"])).toEqual([]);
    c.db.setAccount("1");
    await c.db.recordInbox([{ profileId: "  " }]);
    expect(await c.db.nicknamesOf([" ", ""])).toEqual({});
    expect(c.sql.calls).toEqual([]);
  });

  it("merges grid cards, inbox entries and received messages into one row per profile", async () => {
    const c = await contacts();
    const steps: [string, () => Promise<void>, Record<string, unknown>][] = [
      ["grid 0, never chatted", () => c.db.recordGrid([{ profileId: "2", unreadCount: 0 }]),
        { conversation_id: null, last_message_timestamp: null, unread_count: 0, has_chatted: 0 }],
      ["grid 3 raises", () => c.db.recordGrid([{ profileId: "2", unreadCount: 3 }]),
        { conversation_id: null, last_message_timestamp: null, unread_count: 3, has_chatted: 1 }],
      ["grid 1 keeps 3", () => c.db.recordGrid([{ profileId: " 2 ", unreadCount: 1 }]),
        { conversation_id: null, last_message_timestamp: null, unread_count: 3, has_chatted: 1 }],
      ["inbox sets time and count", () => c.db.recordInbox([{ profileId: "2", conversationId: "1:2", lastMessageTimestamp: 500, unreadCount: 1 }]),
        { conversation_id: "1:2", last_message_timestamp: 500, unread_count: 1, has_chatted: 1 }],
      ["inbox with no time or count keeps both", () => c.db.recordInbox([{ profileId: "2", conversationId: null, lastMessageTimestamp: null }]),
        { conversation_id: "1:2", last_message_timestamp: 500, unread_count: 1, has_chatted: 1 }],
      ["inbox with an older time keeps the stored one", () => c.db.recordInbox([{ profileId: "2", lastMessageTimestamp: 100, unreadCount: 0 }]),
        { conversation_id: "1:2", last_message_timestamp: 500, unread_count: 0, has_chatted: 1 }],
      ["a received message counts and moves the time", () => c.db.countReceived(2, null, 900),
        { conversation_id: "1:2", last_message_timestamp: 900, unread_count: 1, has_chatted: 1 }],
      ["an older received message counts but keeps the time", () => c.db.countReceived("2", "1:2", 800),
        { conversation_id: "1:2", last_message_timestamp: 900, unread_count: 2, has_chatted: 1 }],
      ["a sender of \"null\" is ignored", () => c.db.countReceived("null", "1:2", 999),
        { conversation_id: "1:2", last_message_timestamp: 900, unread_count: 2, has_chatted: 1 }],
      ["clearing", () => c.db.clearUnread(" 2"),
        { conversation_id: "1:2", last_message_timestamp: 900, unread_count: 0, has_chatted: 1 }],
    ];
    for (const [name, step, expected] of steps) {
      await step();
      expect({ name, row: row(c.sql, "2") }).toEqual({ name, row: expected });
    }
    expect(c.sql.query(CONTACT_STATUS_DB, "SELECT profile_id FROM chat_contact_status").map((r) => r.profile_id)).toEqual(["2"]);
    c.db.setAccount("9");
    expect(await c.db.statuses(["2"])).toEqual([]);
  });

  it("nicknames: trimmed, spaces delete, listeners told, the hook only for the user's own changes", async () => {
    const c = await contacts();
    let told = 0;
    const hooked: [string, string | null][] = [];
    const stop = c.db.subscribe(() => told++);
    c.db.onNicknameChanged = (id, name) => hooked.push([id, name]);
    await c.db.setNickname(" 7 ", "  Max ");
    await c.db.setNickname("8", "Sync", { updatedAt: 5 });
    expect(await c.db.listNicknames()).toEqual([
      { profileId: "7", nickname: "Max", updatedAt: 1000 },
      { profileId: "8", nickname: "Sync", updatedAt: 5 },
    ]);
    await c.db.setSeenName("9", "Nobody");
    await c.db.setSeenName("7", "Maxi");
    await c.db.setSeenName("7", "Maxi");
    await c.db.setSeenName("7", "M");
    await c.db.setSeenName("8", "First", { onlyIfUnset: true });
    await c.db.setSeenName("8", "Second", { onlyIfUnset: true });
    expect(await c.db.seenNamesOf(["7", "8", "9"])).toEqual({
      7: { name: "M", previousName: "Maxi" },
      8: { name: "First", previousName: null },
    });
    await c.db.setNickname("7", "   ");
    expect(await c.db.nicknamesOf(["7", "8"])).toEqual({ 8: "Sync" });
    expect(hooked).toEqual([["7", "Max"], ["7", null]]);
    stop();
    await c.db.setNickname("8", "x");
    expect(told).toBe(7);
  });
});

describe("the nickname sync", () => {
  function service(entries: Nickname[]) {
    const sent: [string, string | null][] = [];
    return { sent, list: async () => entries, set: async (id: string, name: string | null) => void sent.push([id, name]) };
  }
  function knownSet(ids: string[]) {
    const box = { ids };
    return { box, get: async () => box.ids, set: async (next: string[]) => void (box.ids = next) };
  }

  it("after a local loss keeps the service's nicknames instead of deleting them", async () => {
    const c = await contacts();
    const remote = service([
      { profileId: "1", nickname: "A", updatedAt: 1 },
      { profileId: "2", nickname: "B", updatedAt: 2 },
      { profileId: "3", nickname: "C", updatedAt: 3 },
    ]);
    const known = knownSet(["1", "2", "3"]);
    await syncNicknames(c.db, remote, known, () => true);
    expect(remote.sent).toEqual([]);
    expect(await c.db.nicknamesOf(["1", "2", "3"])).toEqual({ 1: "A", 2: "B", 3: "C" });
    expect(known.box.ids.sort()).toEqual(["1", "2", "3"]);
  });

  it("resolves each side: deleted here, deleted there, newer wins, new here is sent (cut to 100)", async () => {
    const c = await contacts();
    await c.db.setNickname("keep", "old", { updatedAt: 10 });
    await c.db.setNickname("mine-newer", "local", { updatedAt: 50 });
    await c.db.setNickname("gone-there", "x", { updatedAt: 1 });
    await c.db.setNickname("new-here", "n".repeat(120), { updatedAt: 1 });
    const remote = service([
      { profileId: "keep", nickname: "server", updatedAt: 20 },
      { profileId: "mine-newer", nickname: "remote", updatedAt: 40 },
      { profileId: "deleted-here", nickname: "d", updatedAt: 1 },
    ]);
    const known = knownSet(["keep", "mine-newer", "deleted-here", "gone-there"]);
    await syncNicknames(c.db, remote, known, () => true);
    expect(remote.sent).toEqual([
      ["mine-newer", "local"],
      ["deleted-here", null],
      ["new-here", "n".repeat(100)],
    ]);
    expect(await c.db.nicknamesOf(["keep", "mine-newer", "gone-there", "new-here"])).toEqual({
      keep: "server",
      "mine-newer": "local",
      "new-here": "n".repeat(120),
    });
    expect(known.box.ids.sort()).toEqual(["keep", "mine-newer", "new-here"]);
  });
});
