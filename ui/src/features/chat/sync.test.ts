import { describe, expect, it } from "vitest";
import {
  getMessage,
  getSetting,
  markMessageUnsentLocally,
  saveConversations,
  saveMessages,
  setHistoryState,
  setSetting,
  settingStatement,
} from "../../db";
import { profileHarness } from "../../db/testing/harness";
import type { ConversationPage, MessagePage, ServiceConversation } from "../../domain/chat/api";
import { InboxSync, syncKeys, syncProgress } from "./inboxSync";
import { MessageStore, RecentlyDeleted } from "./messageStore";

async function opened() {
  const h = await profileHarness();
  await h.db.switchTo("1001");
  return h;
}

const conversation = (n: number, at = 1000 + n): ServiceConversation => ({
  id: `1001:${2000 + n}`,
  name: `C${n}`,
  participants: [{ profileId: "1001" }, { profileId: String(2000 + n) }],
  lastActivityAt: at,
  unreadCount: 0,
  readAt: null,
  lastMessage: { messageId: `m${n}`, senderId: String(2000 + n), type: "Text", text: "hi" },
  muted: false,
  pinned: false,
  favorite: false,
  group: null,
});

const message = (id: string, conversationId: string, sentAt: number, extra: Record<string, unknown> = {}) => ({
  id,
  conversationId,
  senderId: "2001",
  type: "Text",
  body: { text: `text ${id}` },
  sentAt,
  unsent: false,
  editedAt: null,
  reactions: [],
  ...extra,
});

describe("storing messages", () => {
  it("keeps a deleted message deleted after 2,001 deletions", async () => {
    const { db } = await opened();
    const store = new MessageStore(db);
    for (let i = 0; i <= 2000; i += 1) store.deleted.add(`d${i}`);
    expect(store.deleted.size).toBe(2000);
    // Emptying the set when full would have forgotten all of these.
    await store.store("1001:2001", [message("d2000", "1001:2001", 5), message("d1", "1001:2001", 6), message("ok", "1001:2001", 7)]);
    expect(await getMessage(db, "d2000")).toBeNull();
    expect(await getMessage(db, "d1")).toBeNull();
    expect(await getMessage(db, "ok")).not.toBeNull();
  });

  it("evicts the least recently used id, not the one just checked", () => {
    const set = new RecentlyDeleted(2);
    set.add("a");
    set.add("b");
    expect(set.has("a")).toBe(true);
    set.add("c");
    expect([set.has("a"), set.has("b"), set.has("c")]).toEqual([true, false, true]);
  });

  it.each([
    ["a stored unsend stays", { unsent: true, body: null }, {}, { unsent: true }],
    ["a newer stored edit keeps its text", { editedAt: 50, body: { text: "edited" } }, { editedAt: 40, body: { text: "old" } }, { body: { text: "edited" }, editedAt: 50 }],
    ["an older stored edit gives way", { editedAt: 30, body: { text: "edited" } }, { editedAt: 40, body: { text: "newer" } }, { body: { text: "newer" }, editedAt: 40 }],
    ["a copy without an edit time keeps the stored one", { editedAt: 30, body: { text: "e" } }, { body: { text: "plain" } }, { editedAt: 30 }],
    ["a stored media address is kept", { type: "Image", body: { url: "file://a" } }, { type: "Image", body: { mediaId: 1 } }, { body: { mediaId: 1, url: "file://a" } }],
    ["not for a view-limited message", { type: "ExpiringImage", body: { url: "file://a" } }, { type: "ExpiringImage", body: { mediaId: 1 } }, { body: { mediaId: 1 } }],
  ])("%s", async (_, stored, incoming, expected) => {
    // Also when the caller took the message for new: the stored copy is found after all.
    for (const likelyNew of [false, true]) {
      const { db } = await opened();
      await saveMessages(db, "1001:2001", [{ ...message("x", "1001:2001", 5), ...stored } as never]);
      await new MessageStore(db).store("1001:2001", [message("x", "1001:2001", 5, incoming)], { likelyNew });
      expect(await getMessage(db, "x")).toMatchObject(expected);
    }
  });

  it("writes a page taken for new in one call without reading; one partly here already is read and merged, and the marks of the refused call are not kept", async () => {
    const h = await opened();
    const store = new MessageStore(h.db);
    // Each decision of the marks leaves a setting of its own.
    let decided = 0;
    const marks = (held: (id: string) => unknown) => [settingStatement(`mark${decided++}`, held("a") === undefined ? "a new" : "a held")];
    const calls = async (work: () => Promise<unknown>) => {
      const from = h.sql.calls.length;
      await work();
      return h.sql.calls.slice(from).map((c) => c.cmd);
    };

    const page = [message("a", "1001:2001", 5), message("b", "1001:2001", 6)];
    expect(await calls(() => store.store("1001:2001", page, { likelyNew: true, alongside: marks }))).toEqual(["batch"]);
    expect(await getSetting(h.db, "mark0")).toBe("a new");

    await markMessageUnsentLocally(h.db, "a");
    const next = [message("c", "1001:2001", 7), message("a", "1001:2001", 5)];
    expect(await calls(() => store.store("1001:2001", next, { likelyNew: true, alongside: marks }))).toEqual(["batch", "select", "batch"]);
    expect([await getSetting(h.db, "mark1"), await getSetting(h.db, "mark2")]).toEqual([null, "a held"]);
    expect(await getMessage(h.db, "a")).toMatchObject({ unsent: true });
    expect(h.sql.query("sqlite:chat-1001.sqlite3", "SELECT message_id FROM messages ORDER BY message_id")).toEqual([
      { message_id: "a" },
      { message_id: "b" },
      { message_id: "c" },
    ]);
  });
  it("lets pages of other conversations taken for new join the call still waiting, with the same outcome as one after the other", async () => {
    const h = await opened();
    const store = new MessageStore(h.db);
    await saveMessages(h.db, "1001:2002", [message("b1", "1001:2002", 1)]);
    await markMessageUnsentLocally(h.db, "b1");
    const marks = (name: string, id: string) => (held: (id: string) => unknown) => [
      settingStatement(name, held(id) === undefined ? "new" : "held"),
    ];
    const from = h.sql.calls.length;
    const page = (c: string, ids: string[]) => ids.map((id, i) => message(id, c, 10 + i));
    // A goes first; B (one message already here) and C wait behind it together, and
    // the second page of A waits for A, being the same conversation.
    await Promise.all([
      store.store("1001:2001", page("1001:2001", ["a1", "a2"]), { likelyNew: true, alongside: marks("markA", "a1") }),
      store.store("1001:2002", page("1001:2002", ["b2", "b1"]), { likelyNew: true, alongside: marks("markB", "b1") }),
      store.store("1001:2003", page("1001:2003", ["c1"]), { likelyNew: true, alongside: marks("markC", "c1") }),
      store.store("1001:2001", page("1001:2001", ["a0"]), { likelyNew: true }),
    ]);
    const conversationsOf = (c: (typeof h.sql.calls)[number]) => [...new Set((c.statements ?? []).flatMap((s) => s.shared?.[0] ?? []))];
    const batches = h.sql.calls.slice(from).filter((c) => c.cmd === "batch").map(conversationsOf);
    expect(batches).toContainEqual(["1001:2002", "1001:2003"]);
    // B's read and merge come after C's insert.
    const lastOf = (c: string) => Math.max(...batches.map((b, i) => (b.includes(c) ? i : -1)));
    expect(batches.findIndex((b) => b.includes("1001:2003"))).toBeLessThan(lastOf("1001:2002"));
    expect(batches.filter((b) => b.includes("1001:2001") && b.length > 1)).toEqual([]);

    expect(await getMessage(h.db, "b1")).toMatchObject({ unsent: true });
    expect(await Promise.all(["markA", "markB", "markC"].map((k) => getSetting(h.db, k)))).toEqual(["new", "held", "new"]);
    expect(h.sql.query("sqlite:chat-1001.sqlite3", "SELECT group_concat(message_id) AS ids FROM (SELECT message_id FROM messages ORDER BY message_id)")).toEqual([
      { ids: "a0,a1,a2,b1,b2,c1" },
    ]);
  });
});

function fakeService(pages: ServiceConversation[][], messages: Record<string, MessagePage> = {}) {
  const asked: (string | null)[] = [];
  return {
    asked,
    listConversations: async (cursor: string | null): Promise<ConversationPage> => {
      asked.push(cursor);
      const index = cursor === null ? 0 : Number(cursor);
      return { items: pages[index] ?? [], total: 0, nextCursor: index + 1 < pages.length ? String(index + 1) : null };
    },
    listMessages: async (id: string): Promise<MessagePage> =>
      messages[id] ?? { items: [message(`${id}-m`, id, 5)], readAt: null, seenAt: null, hasMore: false },
  };
}

describe("the inbox sync", () => {
  const pages = Array.from({ length: 6 }, (_, p) => [conversation(p * 2), conversation(p * 2 + 1)]);

  it("resumes an interrupted first sync at the fourth page", async () => {
    const { db } = await opened();
    const first = fakeService(pages);
    let calls = 0;
    const failing = {
      ...first,
      listConversations: async (cursor: string | null) => {
        if (++calls > 3) throw new Error("connection lost");
        return first.listConversations(cursor);
      },
    };
    await new InboxSync({ db, store: new MessageStore(db), me: "1001", ...failing, sleep: async () => {} }).start();
    expect(syncProgress.get()).toMatchObject({ phase: "error" });
    expect(await getSetting(db, syncKeys.resumeCursor)).toBe("3");

    const second = fakeService(pages);
    await new InboxSync({ db, store: new MessageStore(db), me: "1001", ...second, sleep: async () => {} }).start();
    expect(second.asked[0]).toBe("3");
    expect(await getSetting(db, syncKeys.completed)).toBe(true);
    expect(await getSetting(db, syncKeys.resumeCursor)).toBeNull();
  });

  it("stops the list at an unchanged page once a full sync has completed, and clears the gap only when clean", async () => {
    const { db } = await opened();
    const sleeps: number[] = [];
    const deps = (svc: ReturnType<typeof fakeService>) => ({
      db,
      store: new MessageStore(db),
      me: "1001",
      ...svc,
      sleep: async (ms: number) => void sleeps.push(ms),
    });
    await new InboxSync(deps(fakeService(pages))).start();
    expect(sleeps.filter((ms) => ms === 400).length).toBeGreaterThanOrEqual(5);

    await setSetting(db, syncKeys.gapSince, 123);
    const again = fakeService(pages);
    await new InboxSync(deps(again)).start();
    expect(again.asked).toEqual([null]);
    expect(syncProgress.get()).toMatchObject({ phase: "syncing_history" });
    expect(await getSetting(db, syncKeys.gapSince)).toBeNull();
  });

  // A changed chat whose history is under way is paged back until a page's oldest message
  // was already here (before the gap, when there is one).
  it.each([
    ["no gap, the oldest was here", true, null, 1],
    ["no gap, the oldest is new", false, null, 2],
    ["the oldest was here before the gap", true, 1, 1],
    ["the oldest came after the gap", true, -1, 2],
  ])("%s", async (_, storedBefore, gapFromNow, pagesAsked) => {
    const { db } = await opened();
    const c = conversation(0);
    await saveConversations(db, [{ ...c, peerId: "2000" }]);
    await setHistoryState(db, c.id, false, "older");
    if (storedBefore) await saveMessages(db, c.id, [message("p1-old", c.id, 10)]);
    if (gapFromNow !== null) await setSetting(db, syncKeys.gapSince, db.now() + gapFromNow);
    const asked: (string | null)[] = [];
    const svc = {
      ...fakeService([[c]]),
      listMessages: async (_id: string, before: string | null): Promise<MessagePage> => {
        asked.push(before);
        return before === null
          ? { items: [message("p1-new", c.id, 20), message("p1-old", c.id, 10)], readAt: null, seenAt: null, hasMore: true }
          : { items: [message("p2", c.id, 5)], readAt: null, seenAt: null, hasMore: false };
      },
    };
    await new InboxSync({ db, store: new MessageStore(db), me: "1001", ...svc, sleep: async () => {} }).start();
    // The history pass that follows asks from where the history stood ("older").
    expect(asked.filter((b) => b !== "older")).toEqual([null, "p1-old"].slice(0, pagesAsked));
    expect(await getMessage(db, "p1-new")).not.toBeNull();
  });
});
