import { describe, expect, it } from "vitest";
import {
  conversationsMissingHistory,
  deleteConversation,
  getConversation,
  listConversations,
  mergeConversation,
  saveConversation,
  setConversationArchived,
  setConversationPreviewText,
  type ConversationInput,
} from "./conversations";
import { conversationGallery, filesInUse, forgetKeptFiles, getMediaFile, saveMediaFile, type MediaFileInput } from "./media";
import { getMessage, messagePage, saveMessages, searchMessages, storedTimes, type MessageInput } from "./messages";
import {
  getOfflineCache,
  getSetting,
  listOfflineCache,
  listOutboxActions,
  listOutboxMessages,
  saveOutboxAction,
  saveOutboxMessage,
  setOfflineCache,
  setSetting,
  trimOfflineCache,
  deleteOfflineCachePrefix,
  readGridPage,
  readNewestGridPage,
  saveGridPage,
} from "./store";
import { profileHarness } from "./testing/harness";

type Harness = Awaited<ReturnType<typeof profileHarness>>;
const FILE = "sqlite:chat-1.sqlite3";

async function opened(): Promise<Harness> {
  const h = await profileHarness();
  await h.db.switchTo("1");
  return h;
}

const msg = (id: string, sentAt: number, extra: Partial<MessageInput> = {}): MessageInput => ({
  id,
  senderId: "2",
  sentAt,
  type: "Text",
  body: { text: `text ${id}` },
  ...extra,
});

const conv = (id: string, extra: Partial<ConversationInput> = {}): ConversationInput => ({
  id,
  name: id,
  participants: [{ profileId: "2" }],
  lastActivityAt: 100,
  unreadCount: 0,
  lastMessage: { messageId: "m", text: "hi" },
  ...extra,
});

const media = (key: string, extra: Partial<MediaFileInput> = {}): MediaFileInput => ({
  mediaKey: key,
  conversationId: "1:2",
  messageId: null,
  kind: "image",
  mimeType: "image/jpeg",
  file: "0123456789abcdef0123456789abcdef",
  contentHash: null,
  sizeBytes: 10,
  ...extra,
});

describe("messages", () => {
  it("saves 85 messages as one statement run once a row, sent in one call", async () => {
    const h = await opened();
    const list = Array.from({ length: 85 }, (_, i) => msg(`m${i}`, i));
    await saveMessages(h.db, "1:2", list);
    const [save, ...more] = h.sql.statements(/INSERT INTO messages/);
    expect(more).toEqual([]);
    // One batch (one transaction), the statement's text not growing with the rows, and
    // what every row has in common (the conversation, the time) sent once.
    expect(save.cmd).toBe("batch");
    expect(save.statements?.map((s) => [(s.query.match(/\$\d+/g) ?? []).length, s.shared, s.rows?.length])).toEqual([
      [13, ["1:2", h.clock.now], 85],
    ]);
    expect(save.statements?.[0].rows?.every((row) => row.length === 10)).toBe(true);
    expect(h.sql.query(FILE, "SELECT COUNT(*) AS n FROM messages")[0].n).toBe(85);
  });

  it("rewrites a message without losing its edit time, first store time, conversation or local history", async () => {
    const h = await opened();
    await saveMessages(h.db, "1:2", [msg("a", 10, { editedAt: 50, senderId: "not-a-number" })]);
    h.sql.query(FILE, "UPDATE messages SET local_history = 1");
    h.clock.now += 1000;
    await saveMessages(h.db, "other", [msg("a", 10, { body: { text: "new" }, reactions: [{ profileId: "3", type: 1 }] })]);
    const m = await getMessage(h.db, "a");
    expect(m).toMatchObject({ conversationId: "1:2", senderId: "2", editedAt: 50, body: { text: "new" }, localHistory: true });
    await saveMessages(h.db, "1:2", [msg("big", 11, { senderId: "9007199254740993" })]);
    expect((await getMessage(h.db, "big"))?.senderId).toBe("9007199254740993");
    expect(await storedTimes(h.db, ["a", "missing"])).toEqual({ a: { storedAt: 1_700_000_000_000, updatedAt: 1_700_000_001_000 } });
  });

  it("pages newest first and gives each page oldest first", async () => {
    const h = await opened();
    await saveMessages(h.db, "1:2", Array.from({ length: 120 }, (_, i) => msg(`m${i}`, i * 10)));
    const first = await messagePage(h.db, "1:2", { limit: 50 });
    const second = await messagePage(h.db, "1:2", { limit: 50, before: first[0].sentAt });
    const third = await messagePage(h.db, "1:2", { limit: 50, before: second[0].sentAt });
    expect([first, second, third].map((p) => [p.length, p[0].id, p.at(-1)?.id])).toEqual([
      [50, "m70", "m119"],
      [50, "m20", "m69"],
      [20, "m0", "m19"],
    ]);
  });

  it.each([
    { query: "50%", hits: ["literal"] },
    { query: "a_b", hits: ["underscore"] },
    { query: "  SHARED AN album ", hits: [] },
    { query: "shared an", hits: ["image"] },
    { query: "", hits: [] },
  ])("search $query matches its text literally", async ({ query, hits }) => {
    const h = await opened();
    await saveMessages(h.db, "1:2", [
      msg("literal", 1, { body: { text: "save 50% today" } }),
      msg("near", 2, { body: { text: "save 500 today" } }),
      msg("underscore", 3, { body: { text: "a_b" } }),
      msg("axb", 4, { body: { text: "axb" } }),
      msg("image", 5, { type: "Image", body: { imageHash: "x", note: "Shared an" } }),
      msg("gone", 6, { body: { text: "50% a_b" }, unsent: true }),
    ]);
    const found = await searchMessages(h.db, query, { limit: 10 });
    expect(found.map((f) => f.messageId)).toEqual(hits);
  });
});

describe("media rows", () => {
  it("keep the message id when a later save has none, and leave the gallery when view-once or expiring", async () => {
    const h = await opened();
    await saveMessages(h.db, "1:2", [msg("m1", 1), msg("m2", 2, { type: "ExpiringImage" })]);
    await saveMediaFile(h.db, media("image:hash:a", { messageId: "m1" }));
    await saveMediaFile(h.db, media("image:hash:a", { messageId: null, mimeType: "image/png" }));
    expect(await getMediaFile(h.db, "image:hash:a")).toMatchObject({ messageId: "m1", mimeType: "image/png" });
    await saveMediaFile(h.db, media("image:msg:m2", { messageId: "m2" }));
    await saveMediaFile(h.db, media("image:once", { viewOnce: true }));
    await saveMediaFile(h.db, media("image:failed", { fetchStatus: "failed" }));
    const gallery = await conversationGallery(h.db, "1:2");
    expect(gallery.map((g) => [g.mediaKey, g.senderId])).toEqual([["image:hash:a", 2]]);
  });

  it("forget missing files: rows made for the file go, other rows lose the name", async () => {
    const h = await opened();
    const f = "ffffffffffffffffffffffffffffffff";
    await saveMediaFile(h.db, media("image:x", { file: f }));
    h.sql.query(FILE, `INSERT INTO own_profile_photos VALUES ('h', 0, 'image/jpeg', '${f}')`);
    expect(await filesInUse(h.db)).toEqual(new Set([f]));
    await forgetKeptFiles(h.db, [f]);
    expect(await filesInUse(h.db)).toEqual(new Set());
    expect(h.sql.query(FILE, "SELECT media_hash, file FROM own_profile_photos")).toEqual([{ media_hash: "h", file: null }]);
  });
});

describe("conversations", () => {
  it("keeps archive state on a later save, leaves placeholders out of the list and edits only a matching preview", async () => {
    const h = await opened();
    await saveConversation(h.db, conv("1:2", { pinned: true }), "2");
    await saveConversation(h.db, conv("1:3", { participants: [], lastMessage: null }), "3");
    await saveConversation(h.db, conv("group:9", { lastActivityAt: 300 }), "9");
    await setConversationArchived(h.db, "1:2", true, "spam");
    await saveConversation(h.db, conv("1:2", { pinned: true, readAt: 77 }), "2");
    const stored = await getConversation(h.db, "1:2");
    expect(stored).toMatchObject({ archived: true, archivedReason: "spam", entry: { readAt: 77, pinned: true } });
    expect((await listConversations(h.db)).map((c) => [c.conversationId, c.otherProfileId])).toEqual([["group:9", null]]);
    expect((await listConversations(h.db, { includeArchived: true, includePlaceholders: true })).length).toBe(3);
    expect((await conversationsMissingHistory(h.db))).toEqual({ ids: ["group:9"], total: 2 });
    await setConversationPreviewText(h.db, "group:9", "other", "no");
    await setConversationPreviewText(h.db, "group:9", "m", "edited");
    expect((await getConversation(h.db, "group:9"))?.entry.lastMessage).toEqual({ messageId: "m", text: "edited" });
  });

  async function withTwoConversations() {
    const h = await opened();
    await saveConversation(h.db, conv("1:2", { lastActivityAt: 100 }), "2");
    await saveConversation(h.db, conv("1:3", { lastActivityAt: 50 }), "3");
    await saveMessages(h.db, "1:2", [msg("a", 10), msg("b", 500)]);
    await saveMessages(h.db, "1:3", [msg("c", 20)]);
    await saveMediaFile(h.db, media("image:msg:a", { messageId: "a" }));
    h.sql.query(FILE, "INSERT INTO albums (album_id, conversation_id, created_at, updated_at) VALUES ('al', '1:2', 1, 1)");
    h.sql.query(FILE, "INSERT INTO album_media (content_id, album_id) VALUES ('ct', 'al')");
    h.sql.query(FILE, "INSERT INTO conversation_meta VALUES ('1:2', 5)");
    h.sql.query(FILE, "INSERT INTO message_translations VALUES ('a', 'de', '1:2', 'x', 'y', 'en', 1)");
    return h;
  }
  const rowsOf = (h: Harness, id: string) =>
    ["messages", "media_files", "albums", "conversation_meta", "message_translations", "conversations"].map(
      (t) => h.sql.query(FILE, `SELECT COUNT(*) AS n FROM ${t} WHERE conversation_id = '${id}'`)[0].n,
    );

  it("delete removes the conversation with everything that hangs on it, and tells the media sweep", async () => {
    const h = await withTwoConversations();
    let notices = 0;
    Object.assign(h.db, { mediaRowsRemoved: () => notices++ });
    await deleteConversation(h.db, "1:2");
    expect(rowsOf(h, "1:2")).toEqual([0, 0, 0, 0, 0, 0]);
    expect(h.sql.query(FILE, "SELECT COUNT(*) AS n FROM album_media")[0].n).toBe(0);
    expect(rowsOf(h, "1:3")).toEqual([1, 0, 0, 0, 0, 1]);
    expect(notices).toBe(1);
  });

  it("merge moves everything to the target and counts the moved messages, also when a lock interrupts it half-way", async () => {
    for (const interrupted of [false, true]) {
      const h = await withTwoConversations();
      if (interrupted)
        h.sql.failNext("database is locked (code: 5)", 1, (c) => /^UPDATE albums SET conversation_id/.test(c.query ?? ""));
      expect(await mergeConversation(h.db, "1:2", "1:3")).toEqual({ movedMessages: 2 });
      expect(rowsOf(h, "1:2")).toEqual([0, 0, 0, 0, 0, 0]);
      expect(rowsOf(h, "1:3")).toEqual([3, 1, 1, 0, 1, 1]);
      expect((await getConversation(h.db, "1:3"))?.entry.lastActivityAt).toBe(500);
    }
  });
});

describe("settings, offline cache and outboxes", () => {
  it("settings round-trip JSON and read an unparsable value as null with an error line", async () => {
    const h = await opened();
    await setSetting(h.db, "privacy", { hideAge: true });
    expect(await getSetting(h.db, "privacy")).toEqual({ hideAge: true });
    expect(await getSetting(h.db, "missing")).toBeNull();
    h.sql.query(FILE, "INSERT INTO settings VALUES ('broken', '{')");
    expect(await getSetting(h.db, "broken")).toBeNull();
    expect(h.log.messages("error")).toEqual(["[profile-db] failed to parse setting"]);
  });

  it("lists a key prefix newest first, keeps only the newest n, and deletes by prefix without touching neighbours", async () => {
    const h = await opened();
    for (const [i, key] of ["grid:a", "grid:b", "grid:c", "grid;", "gri", "rq:1"].entries()) {
      h.clock.now += 10;
      await setOfflineCache(h.db, key, { i });
    }
    expect((await listOfflineCache(h.db, "grid:")).map((e) => e.key)).toEqual(["grid:c", "grid:b", "grid:a"]);
    await trimOfflineCache(h.db, "grid:", 2);
    expect((await listOfflineCache(h.db, "grid:")).map((e) => e.key)).toEqual(["grid:c", "grid:b"]);
    await deleteOfflineCachePrefix(h.db, "grid:");
    expect((await listOfflineCache(h.db, "")).map((e) => e.key).sort()).toEqual(["gri", "grid;", "rq:1"]);
    expect(await getOfflineCache(h.db, "rq:1")).toEqual({ i: 5 });
  });

  it("grid pages: cut to 400 cards without a next page, only the 12 newest kept, malformed pages not used", async () => {
    const h = await opened();
    const card = (i: number) => ({ id: String(i), media: [] });
    await saveGridPage(h.db, "browse:near:p1", { cards: Array.from({ length: 450 }, (_, i) => card(i)), nextPage: 2 });
    const big = await readGridPage(h.db, "other:near:p1");
    expect([big?.cards.length, big?.nextPage, big?.savedAt]).toEqual([400, null, h.clock.now]);
    for (let i = 0; i < 13; i++) {
      h.clock.now += 1;
      await saveGridPage(h.db, `browse:page${i}`, { cards: [card(i)], nextPage: i + 1, self: card(100 + i) });
    }
    const kept = (await listOfflineCache(h.db, "grid:")).map((e) => e.key);
    expect(kept).toHaveLength(12);
    expect(kept).not.toContain("grid:near:p1");
    expect(kept).not.toContain("grid:page0");
    // The newest grid page with its stored key; a newer row of another kind does not count.
    h.clock.now += 1;
    await setOfflineCache(h.db, "rq:later", { cards: [card(99)], nextPage: null });
    expect(await readNewestGridPage(h.db)).toEqual({ cacheKey: "grid:page12", cards: [card(12)], nextPage: 13, self: card(112), savedAt: h.clock.now - 1 });
    h.clock.now += 1;
    // An own card that is not one is left out; a card that is not one spoils the page.
    await setOfflineCache(h.db, "grid:odd", { cards: [card(7)], nextPage: null, self: { id: 7 } });
    expect(await readGridPage(h.db, "x:odd")).toMatchObject({ cards: [card(7)], self: null });
    await setOfflineCache(h.db, "grid:bad", { cards: [{ id: 1, media: [] }], nextPage: null });
    expect(await readGridPage(h.db, "x:bad")).toBeNull();
    expect(await readNewestGridPage(h.db)).toBeNull();
  });

  it("outboxes keep the first order; a re-saved message keeps its place and an action key holds one row", async () => {
    const h = await opened();
    const payload = (text: string) => ({ to: { profileId: "2" }, type: "Text", body: { text }, replyTo: null });
    for (const id of ["a", "b", "c"]) {
      h.clock.now += 1;
      await saveOutboxMessage(h.db, { messageId: id, conversationId: "1:2", payload: payload(id) });
    }
    h.clock.now += 1;
    await saveOutboxMessage(h.db, { messageId: "a", conversationId: "1:2", payload: payload("a2") });
    expect((await listOutboxMessages(h.db)).map((m) => [m.messageId, m.payload.body?.text])).toEqual([
      ["a", "a2"],
      ["b", "b"],
      ["c", "c"],
    ]);
    for (const favorite of [true, false, true]) {
      h.clock.now += 1;
      await saveOutboxAction(h.db, { kind: "favorite", profileId: "7", payload: { favorite } });
    }
    expect(await listOutboxActions(h.db)).toEqual([
      { actionKey: "favorite:7", kind: "favorite", payload: { favorite: true }, createdAt: h.clock.now },
    ]);
  });
});
