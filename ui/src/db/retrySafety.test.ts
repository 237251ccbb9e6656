import { describe, expect, it } from "vitest";
import * as db from "./index";
import type { ProfileDb } from "./profileDb";
import { dump, profileHarness } from "./testing/harness";
import { isWrite } from "./testing/sqlAdapter";

// Every write is one job of the queue, and a job that meets a lock runs again from its
// first statement. So each operation, interrupted by a lock at its last statement and
// then run again, must leave the file exactly as one clean run does.

const FILE = "sqlite:chat-1.sqlite3";
const F1 = "11111111111111111111111111111111";
const F2 = "22222222222222222222222222222222";

async function seed(p: ProfileDb) {
  const participants = [{ profileId: "2" }];
  await db.saveConversation(p, { id: "1:2", name: "A", participants, lastActivityAt: 10, unreadCount: 1, lastMessage: { messageId: "a" } }, "2");
  await db.saveConversation(p, { id: "1:3", name: "B", participants, lastActivityAt: 5, unreadCount: 0, lastMessage: { messageId: "c" } }, "3");
  await db.saveMessages(p, "1:2", [
    { id: "a", senderId: "2", sentAt: 10, body: { text: "a" } },
    { id: "b", senderId: "1", sentAt: 20, body: { albumId: 4, albumContentId: 5 }, type: "AlbumContentReaction" },
  ]);
  await db.saveMessages(p, "1:3", [{ id: "c", senderId: "3", sentAt: 30 }]);
  await db.saveMediaFile(p, { mediaKey: "image:msg:a", conversationId: "1:2", messageId: "a", kind: "image", mimeType: "image/jpeg", file: F1, contentHash: null, sizeBytes: 1 });
  await db.saveMediaFile(p, { mediaKey: "drawer:9", conversationId: null, messageId: null, kind: "image", mimeType: null, file: F2, contentHash: null, sizeBytes: 1 });
  await db.saveAlbumItem(p, { contentId: "ct", albumId: "al", contentType: "image", thumbFile: F2, thumbMimeType: null, remainingViews: null, isViewable: true, position: 1 });
  await db.saveDrawerCollection(p, { id: "d1", name: "One", mediaIds: [9] });
  await db.saveDrawerCollection(p, { id: "d2", name: "Two", mediaIds: [9, 10] });
  await db.setSavedPhrases(p, ["hi", "yo"]);
  await db.replaceOwnAlbums(p, [{ albumId: "o1", albumName: "Me", items: [{ contentId: "oi", contentType: "image" }] }]);
  await db.setOfflineCache(p, "grid:1", { cards: [] });
  await db.setOfflineCache(p, "grid:2", { cards: [] });
}

const OPERATIONS: [string, (p: ProfileDb) => Promise<unknown>][] = [
  ["save messages", (p) => db.saveMessages(p, "1:2", Array.from({ length: 45 }, (_, i) => ({ id: `n${i}`, senderId: "2", sentAt: 100 + i })))],
  ["save conversation with read time", (p) => db.saveConversation(p, { id: "1:2", name: "A2", participants: [], lastActivityAt: 50, unreadCount: 0, readAt: 40 }, "2")],
  ["archive", (p) => db.setConversationArchived(p, "1:2", true, "x")],
  ["preview", (p) => db.setConversationPreview(p, "1:2", { messageId: "z" }, 99)],
  ["merge", (p) => db.mergeConversation(p, "1:2", "1:3")],
  ["delete conversation", (p) => db.deleteConversation(p, "1:2")],
  ["mark unsent", (p) => db.markMessageUnsentLocally(p, "a")],
  ["delete message", (p) => db.deleteMessage(p, "a")],
  ["translations", (p) => db.saveTranslations(p, [{ messageId: "a", targetLang: "de", conversationId: "1:2", sourceText: "a", translatedText: "ä", detectedSourceLang: "en" }])],
  ["media file", (p) => db.saveMediaFile(p, { mediaKey: "image:msg:a", conversationId: "1:2", messageId: null, kind: "image", mimeType: "image/png", file: F1, contentHash: "h", sizeBytes: 2 })],
  ["stale drawer media", (p) => db.deleteStaleDrawerMedia(p, [])],
  ["forget files", (p) => db.forgetKeptFiles(p, [F1, F2])],
  ["media sender", (p) => db.markMediaSentBy(p, ["image:msg:a", "drawer:9"], 7)],
  ["album cover", (p) => db.saveAlbumCover(p, "al", F1, "image/jpeg", "https://x/y")],
  ["drawer remove", (p) => db.removeMediaFromDrawerCollections(p, 9)],
  ["drawer remap", (p) => db.remapDrawerCollectionMediaIds(p, { 9: 11, 10: 11 })],
  ["phrases", (p) => db.setSavedPhrases(p, ["b", "a", "b"])],
  ["location", (p) => db.insertSavedLocation(p, { id: "l", name: "Home", geohash: "u33", lat: 52.5, lon: 13.4 })],
  ["appointment", (p) => db.insertAppointment(p, { id: "ap", title: "Test", scheduledAt: 5, kind: "clinic", location: null, note: null })],
  ["own albums", (p) => db.replaceOwnAlbums(p, [{ albumId: "o2", albumName: "New", items: [{ contentId: "oi", contentType: null }] }])],
  ["own photos", (p) => db.replaceOwnProfilePhotos(p, ["h2", "h1"])],
  ["blocks", (p) => db.replaceOwnBlockedProfiles(p, ["5", "5", "6"])],
  ["grid trim", (p) => db.trimOfflineCache(p, "grid:", 1)],
  ["outbox", (p) => db.saveOutboxMessage(p, { messageId: "q", conversationId: "1:2", payload: { to: { profileId: "2" }, type: "Text", body: null, replyTo: null } })],
  ["setting", (p) => db.setSetting(p, "privacy", { a: 1 })],
  ["reset settings", (p) => db.resetAllSettings(p)],
  ["snapshot", (p) => db.saveProfileSnapshot(p, "9", { id: 9 })],
];

describe("every write survives a lock at its last statement", () => {
  it.each(OPERATIONS)("%s", async (_name, operation) => {
    const clean = await profileHarness();
    await clean.db.switchTo("1");
    await seed(clean.db);
    const before = clean.sql.calls.length;
    const cleanResult = await operation(clean.db);
    const executes = clean.sql.calls.slice(before).filter(isWrite).length;

    const interrupted = await profileHarness();
    await interrupted.db.switchTo("1");
    await seed(interrupted.db);
    const start = interrupted.sql.calls.length;
    let seen = 0;
    interrupted.sql.failNext("database is locked (code: 5)", 1, (c) => isWrite(c) && ++seen === executes);
    const result = await operation(interrupted.db);

    expect(interrupted.sql.calls.slice(start).filter(isWrite).length).toBeGreaterThan(executes);
    expect(interrupted.log.messages("warn")).toContain("[profile-db] recovered from sqlite lock");
    expect(dump(interrupted.sql, FILE)).toEqual(dump(clean.sql, FILE));
    expect(result).toEqual(cleanResult);
  });
});
