import { type Page } from "playwright-core";
import { spawn, spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openApp, type RunningApp } from "../support/app";
import { dbBundle } from "../support/dbBundle.mjs";

// The page's database layer, bundled from its sources and run inside the shipped app's
// own Chromium, against the real SQL plugin and real files in the app data folder; the
// files are then read back with the sqlite3 program.

const SQLITE3 = "/usr/bin/sqlite3";

function sqlite(file: string, sql: string): string {
  const r = spawnSync(SQLITE3, [file, sql], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`sqlite3 failed: ${r.stderr}`);
  return r.stdout.trim();
}

let running: RunningApp | undefined;
let page: Page;
let dataDir: string;
const consoleLines: string[] = [];

beforeAll(async () => {
  running = await openApp("signed-out");
  page = running.page;
  page.on("console", (m) => consoleLines.push(m.text()));
  // The app's content policy refuses inline scripts; the DevTools protocol's own
  // evaluation is outside it.
  const cdp = await page.context().newCDPSession(page);
  const loaded = await cdp.send("Runtime.evaluate", {
    expression: await dbBundle(`export { searchStored } from "./src/features/chat/search/search.ts";`),
  });
  if (loaded.exceptionDetails) throw new Error(`the bundle failed: ${JSON.stringify(loaded.exceptionDetails)}`);
  dataDir = await page.evaluate(() => window.__QARVO_SHELL__!.invoke("plugin:path|resolve_directory", { directory: 14 }) as Promise<string>);
});

afterAll(async () => {
  await running?.close();
});

type Db = typeof import("../../../ui/src/db/index") & {
  searchStored: typeof import("../../../ui/src/features/chat/search/search").searchStored;
};
declare global {
  interface Window {
    __db: Db;
    __profile: InstanceType<Db["ProfileDb"]>;
  }
}

describe("the page's databases through the shipped app", () => {
  it("the app opens the contact status file by itself at start-up, and no profile file while signed out", async () => {
    const file = join(dataDir, "chat_contact_status.sqlite3");
    // The file appears when it is opened, its tables a moment later.
    const tables = () => {
      try {
        return existsSync(file) ? sqlite(file, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name") : "";
      } catch {
        return "";  // still being written
      }
    };
    let found = tables();
    for (let i = 0; i < 100 && found !== "chat_contact_status\nchat_local_profile_meta"; i++) {
      await new Promise((r) => setTimeout(r, 100));
      found = tables();
    }
    expect(found).toBe("chat_contact_status\nchat_local_profile_meta");
    expect(existsSync(join(dataDir, "chat.sqlite3"))).toBe(false);
  });

  it("creates a profile's file at schema 13 in WAL mode and reads back what the write queue stored", async () => {
    const result = await page.evaluate(async () => {
      const db = window.__db;
      const profile = new db.ProfileDb();
      window.__profile = profile;
      await profile.switchTo("42");
      const messages = Array.from({ length: 85 }, (_, i) => ({
        id: `m${i}`,
        senderId: i % 2 ? "9007199254740993" : "7",
        sentAt: 1000 + i,
        type: "Text",
        body: { text: i === 3 ? "save 50% now" : `hello ${i}` },
      }));
      await db.saveMessages(profile, "7:42", messages);
      await db.saveConversation(profile, {
        id: "7:42", name: "Sam", participants: [{ profileId: "7" }], lastActivityAt: 1084, unreadCount: 2,
        lastMessage: { messageId: "m84", text: "hello 84" },
      }, "7");
      await db.setOfflineCache(profile, "rq:abc", { queryKey: ["x"], data: { n: 1 }, updatedAt: 1 });
      const page1 = await db.messagePage(profile, "7:42", { limit: 50 });
      const page2 = await db.messagePage(profile, "7:42", { limit: 50, before: page1[0].sentAt });
      return {
        file: profile.fileName,
        pages: [page1.length, page2.length, page2[0].id, page1.at(-1)!.id],
        search: (await db.searchMessages(profile, "50%")).map((h) => [h.messageId, h.senderId]),
        list: (await db.listConversations(profile)).map((c) => c.entry.unreadCount),
        cache: await db.getOfflineCache(profile, "rq:abc"),
        hasFile: await profile.hasProfileDatabase("42"),
      };
    });
    expect(result).toEqual({
      file: "chat-42.sqlite3",
      pages: [50, 35, "m0", "m84"],
      search: [["m3", "9007199254740993"]],
      list: [2],
      cache: { queryKey: ["x"], data: { n: 1 }, updatedAt: 1 },
      hasFile: true,
    });
    const file = join(dataDir, "chat-42.sqlite3");
    expect(existsSync(file)).toBe(true);
    expect(sqlite(file, "PRAGMA user_version")).toBe("13");
    expect(sqlite(file, "PRAGMA journal_mode")).toBe("wal");
    expect(sqlite(file, "SELECT count(*) FROM sqlite_schema WHERE type = 'table'")).toBe("32");
    expect(sqlite(file, "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name LIKE 'idx_%'")).toBe("7");
    expect(sqlite(file, "SELECT count(*), min(sender_id), max(sender_id) FROM messages")).toBe("85|7|9007199254740993");
  });

  it("retries a write that meets another program's lock, and recovers once the lock is gone", async () => {
    const file = join(dataDir, "chat-42.sqlite3");
    const holder = spawn(SQLITE3, [file], { stdio: ["pipe", "pipe", "inherit"] });
    // The lock is held once the statement after the ones that take it has answered.
    const holding = new Promise((r) => holder.stdout.once("data", r));
    holder.stdin.write("BEGIN IMMEDIATE;\nINSERT INTO settings VALUES ('holder', '1');\nSELECT 1;\n");
    await holding;
    const from = consoleLines.length;
    const write = page.evaluate(() => window.__db.setSetting(window.__profile, "privacy", { hideAge: true }));
    for (let i = 0; i < 200 && !consoleLines.slice(from).some((l) => l.includes("sqlite lock during write, retrying")); i++)
      await new Promise((r) => setTimeout(r, 50));
    holder.stdin.end("COMMIT;\n");
    await new Promise((r) => holder.once("exit", r));
    await write;
    const lines = consoleLines.slice(from);
    expect(lines.some((l) => l.startsWith("[profile-db] sqlite lock during write, retrying"))).toBe(true);
    expect(lines.some((l) => l.startsWith("[profile-db] recovered from sqlite lock"))).toBe(true);
    expect(sqlite(file, "SELECT key, value FROM settings ORDER BY key")).toBe('holder|1\nprivacy|{"hideAge":true}');
  });

  it("a switch lets queued writes land in the old file, then reads through its closed connection give nothing", async () => {
    const result = await page.evaluate(async () => {
      const db = window.__db;
      const profile = window.__profile;
      const old = await profile.open();
      const queued = Array.from({ length: 5 }, (_, i) =>
        db.saveOutboxMessage(profile, {
          messageId: `c${i}`,
          conversationId: "7:42",
          payload: { to: { profileId: "7" }, type: "Text", body: { text: `queued ${i}` }, replyTo: null },
        }),
      );
      await profile.switchTo("43");
      await Promise.all(queued);
      return {
        file: profile.fileName,
        newOutbox: (await db.listOutboxMessages(profile)).length,
        oldRead: await old.select("SELECT * FROM outbox_messages"),
      };
    });
    expect(result).toEqual({ file: "chat-43.sqlite3", newOutbox: 0, oldRead: [] });
    expect(sqlite(join(dataDir, "chat-42.sqlite3"), "SELECT group_concat(message_id) FROM outbox_messages ORDER BY created_at")).toBe(
      "c0,c1,c2,c3,c4",
    );
    expect(consoleLines.some((l) => l.startsWith("[profile-db] select skipped: connection pool already closed"))).toBe(true);
    expect(consoleLines.some((l) => l.includes("write dropped"))).toBe(false);
  });

  // The search index narrows the stored search to the rows it names, and the LIKE the
  // search always ran decides; so what it finds must be what the scan finds. Bodies with
  // case, accents, emoji, quotes, backslashes and LIKE's own characters; albums and
  // images with no text; unsent and empty messages; edits and deletions after the
  // build; and rows another program wrote without the triggers, which the next open
  // notices and rebuilds for.
  it("the search index finds what the scan finds, over 10,000 messages of cases", async () => {
    const terms = [
      "coffee", "COFFEE", "Coffee later", "zeppelin", "50%", "5_0", "a\\b", 'say "hi"', "café", "CAFÉ", "Ünïcödé",
      "über", "日本語", "本語", "🎉 party", "album", "image", "Shared", "text", "xt\"", "ext", "e t", "  ", "on", "é",
      "edited now", "first draft", "gone soon", "outside", "nothing like this", "ssa", "mess", "message 99",
    ];
    const result = await page.evaluate(async (terms) => {
      const db = window.__db;
      const profile = new db.ProfileDb();
      await profile.switchTo("search-cases");
      const bodies = [
        (i: number) => ({ text: `shall we meet for coffee later, message ${i}` }),
        (i: number) => ({ text: `COFFEE time ${i}` }),
        (i: number) => ({ text: i % 7 ? `the zeppelin ${i}` : `50% off, 5_0 a\\b ${i}` }),
        (i: number) => ({ text: `Say "hi" to the café ${i}` }),
        (i: number) => ({ text: `CAFÉ Ünïcödé über 日本語 ${i}` }),
        (i: number) => ({ text: `🎉 party ${i}`, extra: { caption: "album" } }),
        () => ({ albumId: "a1" }),
        () => ({ mediaId: "m1" }),
        () => null,
        (i: number) => ({ text: `first draft ${i}` }),
        (i: number) => ({ text: `gone soon ${i}` }),
        (i: number) => ({ text: `e\tt tab and e t space ${i}` }),
      ];
      const types = ["Text", "Text", "Text", "Text", "Text", "Text", "Album", "Image", "Text", "Text", "Text", "Text"];
      const ids: string[] = [];
      for (let c = 0; c < 10; c++) {
        const messages = Array.from({ length: 1000 }, (_, k) => {
          const i = c * 1000 + k;
          ids.push(`q${i}`);
          return {
            id: `q${i}`,
            senderId: String(100 + (i % 5)),
            // Apart by more than a second, so the newest-first order has no ties.
            sentAt: 1_700_000_000_000 + i * 1500,
            type: types[i % 12]!,
            body: bodies[i % 12]!(i),
            unsent: i % 97 === 0,
          };
        });
        await db.saveMessages(profile, `c${c}`, messages);
      }
      const texts = { album: "Shared an album", image: "Shared an image" };
      const index = profile.searchIndex!;
      await index.built;
      const state = index.state;
      // After the build: edits, new messages and deletions, through the triggers.
      await db.saveMessages(profile, "c0", Array.from({ length: 30 }, (_, k) => ({
        id: `q${k * 12 + 9}`, senderId: "100", sentAt: 1_700_000_000_000 + (k * 12 + 9) * 1500, type: "Text",
        body: { text: `edited now ${k}` },
      })));
      await db.saveMessages(profile, "c1", [{ id: "late1", senderId: "101", sentAt: 1_800_000_000_000, type: "Text", body: { text: "coffee after the build" } }]);
      await profile.write("drop", (c) => c.execute("DELETE FROM messages WHERE body_json LIKE '%gone soon 1%'"));
      const compare = async () => {
        const scan = { select: profile.select.bind(profile), searchIndex: null } as unknown as typeof profile;
        const out: [string, number, boolean][] = [];
        for (const t of terms) {
          const indexed = await db.searchStored(profile, t, texts);
          const scanned = await db.searchStored(scan, t, texts);
          out.push([t, scanned.length, JSON.stringify(indexed) === JSON.stringify(scanned)]);
        }
        return out;
      };
      return { state, after: await compare(), ids: ids.length, stateAfter: index.state };
    }, terms);
    expect(result.state).toBe("ready");
    expect(result.stateAfter).toBe("ready");
    expect(result.after.filter(([, , same]) => !same).map(([term]) => term)).toEqual([]);
    // The table finds something for most terms, so equality is not all empty lists.
    expect(result.after.filter(([, found]) => found > 0).length).toBeGreaterThan(20);
    expect(result.after.find(([t]) => t === "coffee")?.[1]).toBe(80);

    // Another program adds and changes rows without the triggers; the next open sees
    // that the index no longer adds up and builds it again.
    const file = join(dataDir, "chat-search-cases.sqlite3");
    sqlite(
      file,
      "INSERT INTO messages (message_id, conversation_id, sender_id, timestamp, type, body_json, unsent, local_history, " +
        "reactions_json, created_at, updated_at) VALUES ('outside1', 'c9', 1, 1900000000000, 'Text', " +
        "'{\"text\":\"written outside\"}', 0, 0, '[]', 1, 1);",
    );
    const reopened = await page.evaluate(async (terms) => {
      const db = window.__db;
      const profile = new db.ProfileDb();
      await profile.switchTo("search-cases");
      await profile.searchIndex!.built;
      const texts = { album: "Shared an album", image: "Shared an image" };
      const scan = { select: profile.select.bind(profile), searchIndex: null } as unknown as typeof profile;
      const same: boolean[] = [];
      for (const t of terms)
        same.push(JSON.stringify(await db.searchStored(profile, t, texts)) === JSON.stringify(await db.searchStored(scan, t, texts)));
      const outside = await db.searchStored(profile, "outside", texts);
      await profile.switchTo("search-done");
      return { state: profile.searchIndex?.state, same, outside: outside.map((h) => h.messageId) };
    }, terms);
    expect(reopened.same.every(Boolean)).toBe(true);
    expect(reopened.outside).toEqual(["outside1"]);
    // The index is a file of its own; the profile's file holds none of it.
    const searchFile = join(dataDir, "search-search-cases.sqlite3");
    expect(existsSync(searchFile)).toBe(true);
    // Every message has its row there, the one written outside included.
    expect(sqlite(searchFile, "SELECT count(*) FROM search_docs")).toBe(sqlite(file, "SELECT count(*) FROM messages"));
    expect(sqlite(file, "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'search%' OR type = 'trigger'")).toBe("0");
  });

  it("keeps the contact status file beside the profiles' files", async () => {
    const statuses = await page.evaluate(async () => {
      const contacts = new window.__db.ContactStatusDb();
      contacts.setAccount("42");
      await contacts.recordGrid([{ profileId: "7", unreadCount: 0 }, { profileId: "8", unreadCount: 3 }]);
      await contacts.countReceived("7", "7:42", 5000);
      return contacts.statuses(["7", "8", "9"]);
    });
    expect(statuses.map((s) => [s.profileId, s.unreadCount, s.hasChatted])).toEqual([
      ["7", 1, true],
      ["8", 3, true],
    ]);
    const file = join(dataDir, "chat_contact_status.sqlite3");
    expect(sqlite(file, "PRAGMA journal_mode")).toBe("wal");
  });
});
