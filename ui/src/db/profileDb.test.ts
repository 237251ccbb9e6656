import { describe, expect, it } from "vitest";
import { getSetting, saveOutboxMessage, setSetting } from "./store";
import { CREATE, INDEXES } from "./schema";
import { LEGACY_SCRIPT } from "./testing/legacyFixture";
import { dump, profileHarness, tableNames } from "./testing/harness";
import { isWrite } from "./testing/sqlAdapter";

const FILE_1 = "sqlite:chat-1.sqlite3";

const TABLES = [
  "conversations", "conversation_meta", "messages", "media_files", "albums", "album_media", "avatars", "settings",
  "saved_phrases", "saved_locations", "sexual_health_prep_doses", "sexual_health_encounters",
  "sexual_health_appointments", "sexual_health_sti_tests", "drawer_collections", "own_profile_photos",
  "restored_profile_photos", "own_profile_details", "restored_profile_details", "own_blocked_profiles",
  "restored_blocked_profiles", "own_albums", "own_album_media", "restored_own_albums", "restored_own_album_media",
  "restored_favorite_profiles", "hidden_profiles", "profile_snapshots", "message_translations", "offline_cache",
  "outbox_messages", "outbox_actions",
].sort();

function version(h: Awaited<ReturnType<typeof profileHarness>>, file: string): number {
  return Number(h.sql.query(file, "PRAGMA user_version")[0].user_version);
}

function columns(h: Awaited<ReturnType<typeof profileHarness>>, file: string, table: string): string[] {
  return h.sql.query(file, `PRAGMA table_info(${table})`).map((c) => String(c.name));
}

describe("opening a profile's file", () => {
  it("creates the whole schema on a fresh file, in WAL mode, at version 13", async () => {
    const h = await profileHarness();
    await h.db.switchTo("1");
    expect(h.db.fileName).toBe("chat-1.sqlite3");
    expect(tableNames(h.sql, FILE_1)).toEqual(TABLES);
    expect(Object.keys(CREATE).sort()).toEqual(TABLES);
    const indexes = h.sql
      .query(FILE_1, "SELECT name FROM sqlite_schema WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%'")
      .map((r) => r.name);
    expect(indexes.sort()).toEqual(Object.keys(INDEXES).sort());
    expect(indexes).toHaveLength(7);
    expect(h.sql.query(FILE_1, "SELECT count(*) AS n FROM sqlite_schema WHERE type IN ('view', 'trigger')")[0].n).toBe(0);
    expect(version(h, FILE_1)).toBe(13);
    expect(h.sql.statements(/journal_mode = WAL/)).toHaveLength(1);
  });

  it("runs nothing but the version read on a file already at 13", async () => {
    const h = await profileHarness();
    h.sql.seed(FILE_1, "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL); PRAGMA user_version = 13;");
    await h.db.switchTo("1");
    // The search index looks at its own file in the background, never at the profile's schema.
    const own = h.sql.statements().map((c) => c.query).filter((q) => !q?.includes("search.search_"));
    expect(own).toEqual(["PRAGMA user_version"]);
  });

  it("does not close or reopen when switched to the profile already open, and a second profile starts empty", async () => {
    const h = await profileHarness();
    await h.db.switchTo("1");
    await h.db.switchTo("1");
    expect(h.sql.calls.filter((c) => c.cmd === "load" || c.cmd === "close")).toEqual([{ cmd: "load", db: FILE_1 }]);
    await setSetting(h.db, "privacy", { x: 1 });
    await h.db.switchTo("2");
    expect(await getSetting(h.db, "privacy")).toBeNull();
    expect(h.sql.calls.filter((c) => c.cmd === "close")).toEqual([{ cmd: "close", db: FILE_1 }]);
  });

  it("opens the single earlier database while signed out, and only when used", async () => {
    const h = await profileHarness();
    await h.db.switchTo(null);
    expect(h.sql.calls).toEqual([]);
    expect(await h.db.hasConversations()).toBe(false);
    expect(h.sql.calls[0]).toEqual({ cmd: "load", db: "sqlite:chat.sqlite3" });
  });

  it("keeps writes queued before a switch: they land in the old file before its connection closes", async () => {
    const h = await profileHarness();
    await h.db.switchTo("1");
    const writes = [
      setSetting(h.db, "privacy", { a: 1 }),
      saveOutboxMessage(h.db, {
        messageId: "c1",
        conversationId: "1:2",
        payload: { to: { profileId: "2" }, type: "Text", body: { text: "hi" }, replyTo: null },
      }),
    ];
    await h.db.switchTo("2");
    await Promise.all(writes);
    expect(h.sql.query(FILE_1, "SELECT key FROM settings")).toEqual([{ key: "privacy" }]);
    expect(h.sql.query(FILE_1, "SELECT message_id FROM outbox_messages")).toEqual([{ message_id: "c1" }]);
    expect(h.log.messages("warn").filter((m) => m.includes("write dropped"))).toEqual([]);
    const closeAt = h.sql.calls.findIndex((c) => c.cmd === "close");
    const lastWriteToOld = h.sql.calls.map((c) => c.db === FILE_1 && isWrite(c)).lastIndexOf(true);
    expect(lastWriteToOld).toBeLessThan(closeAt);
  });

  it("a failed initialisation rejects every caller, leaves the version, and the next switch tries again", async () => {
    const h = await profileHarness();
    h.sql.failNext("disk I/O error (code: 10)", 1, (c) => c.query?.startsWith("CREATE TABLE IF NOT EXISTS messages") ?? false);
    await h.db.switchTo("1");
    await expect(h.db.hasConversations()).rejects.toBe("disk I/O error (code: 10)");
    await expect(getSetting(h.db, "x")).rejects.toBe("disk I/O error (code: 10)");
    expect(version(h, FILE_1)).toBe(0);
    await h.db.switchTo(null);
    await h.db.switchTo("1");
    expect(version(h, FILE_1)).toBe(13);
  });
});

describe("the upgrade of a file from the single-database version", () => {
  async function upgraded() {
    const h = await profileHarness();
    h.sql.seed("sqlite:chat.sqlite3", LEGACY_SCRIPT);
    await h.db.switchTo("1");
    return h;
  }

  it("a write made while the switch is under way lands in the taken-over file", async () => {
    const h = await profileHarness(undefined, { folderDelayMs: 5 });
    h.sql.seed("sqlite:chat.sqlite3", LEGACY_SCRIPT);
    const switching = h.db.switchTo("1");
    const write = setSetting(h.db, "privacy", { early: true });
    await Promise.all([switching, write]);
    expect(h.sql.query(FILE_1, "SELECT count(*) AS n FROM conversations")[0].n).toBe(2);
    expect(await getSetting(h.db, "privacy")).toEqual({ early: true });
  });

  it("takes over chat.sqlite3 for the first profile only", async () => {
    const h = await upgraded();
    expect(h.log.messages("info")).toContain("[profile-db] migrated legacy chat db -> chat-1.sqlite3");
    expect(await h.sql.dataFolder().exists("chat.sqlite3")).toBe(false);
    await h.db.switchTo("2");
    expect(await h.db.hasConversations()).toBe(false);
    await h.db.switchTo("1");
    expect(await h.db.hasConversations()).toBe(true);
  });

  it("moves media bytes out, drops the old tables, moves drawer albums and shrinks the file", async () => {
    const h = await upgraded();
    expect(tableNames(h.sql, FILE_1)).toEqual(TABLES);
    expect(version(h, FILE_1)).toBe(13);
    expect(h.sql.query(FILE_1, "SELECT count(*) AS n FROM media_files")[0].n).toBe(0);
    expect(columns(h, FILE_1, "media_files")).not.toContain("data_base64");
    expect(columns(h, FILE_1, "albums")).not.toContain("preview_cover_base64");
    expect(columns(h, FILE_1, "album_media")).toContain("position");
    expect(columns(h, FILE_1, "messages")).toContain("edited_at");
    expect(h.sql.query(FILE_1, "SELECT album_id, album_name FROM albums")).toEqual([{ album_id: "a1", album_name: "Trip" }]);
    expect(h.sql.query(FILE_1, "SELECT id, name, media_ids_json FROM drawer_collections")).toEqual([
      { id: "d1", name: "Faves", media_ids_json: "[1,2]" },
    ]);
    expect(h.sql.statements(/^VACUUM$/)).toHaveLength(1);
    expect(h.sql.query(FILE_1, "SELECT pinned, archived FROM conversations WHERE conversation_id = '1:2'")).toEqual([
      { pinned: 0, archived: 1 },
    ]);
  });

  it("rewrites stored JSON into the current shapes", async () => {
    const h = await upgraded();
    const conv = (id: string) =>
      h.sql.query(FILE_1, `SELECT participants_json, preview_json, group_json FROM conversations WHERE conversation_id = '${id}'`)[0];
    const direct = conv("1:2");
    expect(JSON.parse(String(direct.participants_json))).toEqual([
      {
        profileId: "2", displayName: "Sam", primaryMediaHash: null, primaryExplicit: false, age: null, about: "hi",
        onlineUntil: null, lastSeenAt: 5, distanceMeters: 120, locationSource: null, sexualPosition: 3, onPrep: true,
        official: false, verified: false,
      },
    ]);
    expect(JSON.parse(String(direct.preview_json))).toEqual({
      messageId: "9", senderId: "2", type: "Text", text: "yo", image: "abc", location: { lat: 1, lon: 2 },
      albumId: null, albumItemId: 44, durationMs: 3000, groupEvent: null,
    });
    expect(conv("group:77")).toEqual({ participants_json: "[]", preview_json: null, group_json: null });

    const msg = (id: string) =>
      h.sql.query(FILE_1, `SELECT reactions_json, reply_preview_json, chat1_type FROM messages WHERE message_id = '${id}'`)[0];
    expect(msg("m1")).toEqual({ reactions_json: '[{"profileId":"1","type":1}]', reply_preview_json: null, chat1_type: null });
    expect(JSON.parse(String(msg("m2").reply_preview_json))).toEqual({
      id: "m1", conversationId: "1:2", senderId: "2", sentAt: 10, editedAt: null, unsent: false, type: "Text",
      body: { text: "first" }, reactions: [], dynamic: false,
    });
    expect(JSON.parse(String(msg("m3").reply_preview_json))).toMatchObject({
      id: "gone", senderId: "5", sentAt: 7, body: { text: "lost" },
    });

    expect(h.sql.query(FILE_1, "SELECT message_id, payload_json FROM outbox_messages")).toEqual([
      { message_id: "o1", payload_json: '{"to":{"groupId":"77"},"type":"Text","body":{"text":"hey"},"replyTo":"5"}' },
    ]);
  });

  it("runs again after a native import reset the version, changing nothing", async () => {
    const h = await upgraded();
    const before = dump(h.sql, FILE_1);
    h.sql.query(FILE_1, "PRAGMA user_version = 0");
    await h.db.switchTo(null);
    const from = h.sql.calls.length;
    await h.db.switchTo("1");
    const rerun = h.sql.calls.slice(from).filter((c) => c.cmd === "execute").map((c) => String(c.query));
    expect(rerun.some((q) => q.startsWith("CREATE TABLE IF NOT EXISTS outbox_actions"))).toBe(true);
    expect(rerun.filter((q) => /^(UPDATE (messages|outbox_messages)|UPDATE conversations SET participants|DELETE|VACUUM)/.test(q))).toEqual([]);
    expect(dump(h.sql, FILE_1)).toEqual(before);
    expect(version(h, FILE_1)).toBe(13);
  });
});

describe("opening the last run's profile before the sign-in answer", () => {
  const current = "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL); PRAGMA user_version = 13;";
  const opened = (h: Awaited<ReturnType<typeof profileHarness>>, file: string) =>
    h.sql.calls.filter((c) => c.db === file && c.cmd === "load").length - h.sql.calls.filter((c) => c.db === file && c.cmd === "close").length;

  it("opens an existing file once, and the signed-in user's own switch joins it", async () => {
    const h = await profileHarness();
    h.sql.seed(FILE_1, current);
    await h.db.openAhead("1");
    await h.db.switchTo("1");
    expect(h.sql.calls.filter((c) => c.cmd === "load" || c.cmd === "close")).toEqual([{ cmd: "load", db: FILE_1 }]);
    expect(h.db.fileName).toBe("chat-1.sqlite3");
  });

  it.each([
    ["another user signs in", "2"],
    ["nobody is signed in", null],
  ])("leaves nothing of the remembered file open when %s", async (_, signedIn) => {
    const h = await profileHarness(undefined, { folderDelayMs: 5 });
    h.sql.seed(FILE_1, current);
    const ahead = h.db.openAhead("1");
    await h.db.switchTo(signedIn);
    await ahead;
    expect(h.db.fileName).toBe(signedIn === null ? "chat.sqlite3" : "chat-2.sqlite3");
    expect(opened(h, FILE_1)).toBe(0);
  });

  it("creates no file, so the earlier single database goes to the user who does sign in", async () => {
    const h = await profileHarness();
    h.sql.seed("sqlite:chat.sqlite3", LEGACY_SCRIPT);
    await h.db.openAhead("1");
    expect(h.sql.calls).toEqual([]);
    await h.db.switchTo("2");
    expect(h.sql.query("sqlite:chat-2.sqlite3", "SELECT count(*) AS n FROM conversations")[0].n).toBe(2);
    expect(await h.sql.dataFolder().exists("chat-1.sqlite3")).toBe(false);
  });
});
