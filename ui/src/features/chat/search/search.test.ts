import { beforeEach, describe, expect, it } from "vitest";
import { saveMessages } from "../../../db";
import { profileHarness } from "../../../db/testing/harness";
import { clearPageIndex, escapeLike, highlightParts, indexMessages, mergeHits, scoreText, searchPage, searchStored, shownText } from "./search";

const texts = { album: "Shared an album", image: "Shared an image" };

async function storedWith(messages: { id: string; text?: string; type?: string; at: number; unsent?: boolean; body?: Record<string, unknown> }[]) {
  const h = await profileHarness();
  await h.db.switchTo("1");
  await saveMessages(
    h.db,
    "1:2",
    messages.map((m) => ({
      id: m.id,
      senderId: "2",
      sentAt: m.at,
      type: m.type ?? "Text",
      body: m.body ?? (m.text === undefined ? {} : { text: m.text }),
      unsent: m.unsent ?? false,
      editedAt: null,
      reactions: [],
    })),
  );
  return h;
}

describe("the stored-message search", () => {
  it.each([
    ["50%", "50\\%"],
    ["a_b", "a\\_b"],
    ["c:\\temp", "c:\\\\temp"],
    ["plain", "plain"],
  ])("escapes LIKE's own characters in %j", (query, escaped) => {
    expect(escapeLike(query)).toBe(escaped);
  });

  it("matches the escaped characters literally, trims the query and skips unsent messages", async () => {
    const h = await storedWith([
      { id: "m1", text: "Discount of 50% today", at: 1 },
      { id: "m2", text: "50 percent or 500 guests", at: 2 },
      { id: "m3", text: "file_name and filename", at: 3 },
      { id: "m4", text: "Unsent 50%", at: 4, unsent: true },
      { id: "m5", text: "Another 50% deal", at: 5 },
    ]);
    const ids = async (q: string) => (await searchStored(h.db, q, texts)).map((m) => m.messageId);
    expect(await ids("  50%  ")).toEqual(["m5", "m1"]);
    const like = h.sql.statements(/body_json LIKE/).at(-1)?.values ?? [];
    expect(like).toEqual(["%50\\%%", 240]);
    // The database itself already leaves out "50 percent": the escape reaches SQLite.
    const rows = await h.db.select("SELECT message_id FROM messages WHERE body_json LIKE $1 ESCAPE '\\' ORDER BY message_id", [like[0]]);
    expect(rows.map((r) => r.message_id)).toEqual(["m1", "m4", "m5"]);
    expect(await ids("e_n")).toEqual(["m3"]);
    expect(await ids("DISCOUNT")).toEqual(["m1"]);
    expect(await ids("")).toEqual([]);
  });

  it("keeps only messages whose shown text holds the query, reading at most three times the limit", async () => {
    const h = await storedWith([
      { id: "k1", type: "Image", body: { mediaHash: "holiday" }, at: 1 },
      { id: "k2", type: "Album", body: { albumId: "9", caption: "x" }, at: 2 },
      { id: "k3", text: "our holiday pictures", at: 3 },
      ...Array.from({ length: 10 }, (_, i) => ({ id: `n${i}`, text: `note ${i}`, at: 10 + i })),
    ]);
    // The image's body holds "holiday" only in its media hash: the shown text does not.
    expect((await searchStored(h.db, "holiday", texts)).map((m) => m.messageId)).toEqual(["k3"]);
    const found = await searchStored(h.db, "note", texts, 3);
    expect(found.map((m) => m.messageId)).toEqual(["n9", "n8", "n7"]);
    expect(h.sql.statements(/FROM messages WHERE unsent = 0 AND body_json LIKE/).at(-1)?.values).toEqual(["%note%", 9]);
  });

  it.each([
    ["Text", { text: "hi" }, "hi"],
    ["Album", {}, "Shared an album"],
    ["ExpiringAlbumV2", { text: "" }, "Shared an album"],
    ["ExpiringImage", {}, "Shared an image"],
    ["Location", { lat: 1 }, ""],
  ])("shows a %s message as %j", (type, body, shown) => {
    expect(shownText(type, body, texts)).toBe(shown);
  });
});

describe("the page index", () => {
  beforeEach(clearPageIndex);

  it.each([
    ["hello there", "hello", 100],
    ["say hello", "hello", 36],
    [`${"x".repeat(50)}hello`, "hello", 0],
    ["nothing", "hello", null],
  ])("scores %j for %j as %j", (text, query, score) => {
    expect(scoreText(text, query)).toBe(score);
  });

  it("ranks by score then newest, leaves out placeholders, and its copy wins a merge", () => {
    indexMessages(
      [
        { id: "a", conversationId: "c", senderId: "2", sentAt: 1, type: "Text", body: { text: "Lake later?" } },
        { id: "b", conversationId: "c", senderId: "2", sentAt: 2, type: "Text", body: { text: "the lake is warm" } },
        { id: "c", conversationId: "c", senderId: "2", sentAt: 3, type: "Text", body: { text: "lake!" } },
        { id: "local:1", conversationId: "c", senderId: "1", sentAt: 4, type: "Text", body: { text: "lake" } },
      ],
      texts,
    );
    expect(searchPage(" LAKE ").map((h) => h.messageId)).toEqual(["c", "a", "b"]);
    const stored = [{ messageId: "b", conversationId: "c", senderId: "2", sentAt: 2, text: "old copy" }];
    expect(mergeHits(stored, searchPage("lake")).map((h) => [h.messageId, h.text])).toEqual([
      ["c", "lake!"],
      ["b", "the lake is warm"],
      ["a", "Lake later?"],
    ]);
  });

  it("follows a message's edit and unsend and forgets everything when cleared", () => {
    const lake = (id: string, text: string, unsent = false) => ({ id, conversationId: "c", senderId: "2", sentAt: 1, type: "Text", body: { text }, unsent });
    indexMessages([lake("a", "lake at noon"), lake("b", "lake at six")], texts);
    indexMessages([lake("a", "river at noon"), lake("b", "lake at six", true)], texts);
    expect(searchPage("lake")).toEqual([]);
    expect(searchPage("river").map((h) => h.text)).toEqual(["river at noon"]);
    clearPageIndex();
    expect(searchPage("river")).toEqual([]);
  });

  it("highlights every case-insensitive occurrence", () => {
    expect(highlightParts("Lake, lake, LAKE.", "lake").filter((p) => p.match).map((p) => p.text)).toEqual(["Lake", "lake", "LAKE"]);
    expect(highlightParts("no match", "zz")).toEqual([{ text: "no match", match: false }]);
  });
});
