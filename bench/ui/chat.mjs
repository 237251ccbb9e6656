// Chat sync and the event follower in the shipped app's page:
//  - a first inbox sync of 1,000 conversations with 100 messages each (100,000 messages)
//    into the profile database through the real SQL plugin, its pauses taken out, beside
//    the sqlite3 program inserting the same rows in one transaction; the time the pauses
//    alone would take is reported apart;
//  - 10,000 live frames with shuffled sequence numbers and repeats through the follower:
//    drain time, peak of parked frames, nothing lost or doubled.
//
// The sync's plugin calls are counted and timed by command (how many crossings, and how
// long the page waited on each kind). With UI_BENCH_PROFILE=<dir> the page's CPU profile
// of the sync is written there as chat-sync.cpuprofile.
//
//   node bench/ui/chat.mjs <build dir>

import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { attachApp, cpuProfiled, spawnApp, stopApp } from "./chromium.mjs";
import { freePort } from "./ports.mjs";

const here = import.meta.dirname;
const uiDir = join(here, "../../ui");
const require = createRequire(join(uiDir, "package.json"));
const { chromium } = require("playwright-core");
const esbuild = require("esbuild");

const build = resolve(process.argv[2] ?? "build");
const SQLITE3 = "/usr/bin/sqlite3";
const CONVERSATIONS = 1000;
const PER_CONVERSATION = 100;
const FRAMES = 10_000;
const LIST_PAGE = 50;
const profileDir = process.env.UI_BENCH_PROFILE;

const bundle = (
  await esbuild.build({
    stdin: {
      contents: [
        `export * from "./src/db/index.ts";`,
        `export { MessageStore } from "./src/features/chat/messageStore.ts";`,
        `export { InboxSync, pacing, messagesPerPage } from "./src/features/chat/inboxSync.ts";`,
        `export { EventFollower } from "./src/features/chat/follower.ts";`,
      ].join("\n"),
      resolveDir: uiDir,
      loader: "ts",
    },
    bundle: true,
    write: false,
    format: "iife",
    globalName: "__chat",
    target: "es2022",
    define: { "process.env.NODE_ENV": '"production"' },
  })
).outputFiles[0].text;


const base = mkdtempSync(join(tmpdir(), "qarvo-chat-bench-"));
mkdirSync(join(base, "qarvo/instances/b"), { recursive: true });
const direct = mkdtempSync(join(tmpdir(), "qarvo-chat-bench-direct-"));
const port = await freePort();
const child = spawnApp(build, base, port);

try {
  const { browser, page } = await attachApp(chromium, port, child);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Runtime.evaluate", { expression: bundle });

  const sync = await cpuProfiled(cdp, profileDir, "chat-sync", () => page.evaluate(
    async ({ CONVERSATIONS, PER_CONVERSATION, LIST_PAGE }) => {
      const c = globalThis.__chat;
      // Each plugin call's wait, by command and the statement's first word.
      const calls = {};
      const timed = (cmd, fn) => async (db, query, ...rest) => {
        const started = performance.now();
        try {
          return await fn(db, query, ...rest);
        } finally {
          const key = `${cmd} ${/^\s*(?:BEGIN IMMEDIATE;\s*)?(\w+)/i.exec(query ?? "")?.[1]?.toUpperCase() ?? ""}`.trim();
          const entry = (calls[key] ??= { n: 0, ms: 0 });
          entry.n += 1;
          entry.ms += performance.now() - started;
        }
      };
      const sql = {
        ...c.bridgeSql,
        execute: timed("execute", c.bridgeSql.execute),
        select: timed("select", c.bridgeSql.select),
        batch: (db, statements) => timed("batch", (d) => c.bridgeSql.batch(d, statements))(db, statements[0]?.query),
      };
      const db = new c.ProfileDb({ sql });
      await db.switchTo("chatbench");
      const conversation = (n) => ({
        id: `1:${1000 + n}`,
        name: `Contact ${n}`,
        participants: [{ profileId: "1" }, { profileId: String(1000 + n) }],
        lastActivityAt: 1_700_000_000_000 + n,
        unreadCount: 0,
        readAt: null,
        lastMessage: { messageId: `m${n}-${PER_CONVERSATION - 1}`, senderId: String(1000 + n), type: "Text", text: "last" },
        muted: false,
        pinned: false,
        favorite: false,
        group: null,
      });
      const message = (n, i) => ({
        id: `m${n}-${i}`,
        conversationId: `1:${1000 + n}`,
        senderId: String(i % 2 ? 1 : 1000 + n),
        type: "Text",
        body: { text: `message ${i} of conversation ${n}` },
        sentAt: 1_600_000_000_000 + n * 1000 + i,
        unsent: false,
        editedAt: null,
        reactions: [],
      });
      const pauses = [];
      const pages = { list: 0, messages: 0 };
      const run = new c.InboxSync({
        db,
        store: new c.MessageStore(db),
        me: "1",
        listConversations: async (cursor) => {
          pages.list += 1;
          const from = cursor === null ? 0 : Number(cursor);
          const items = Array.from({ length: Math.min(LIST_PAGE, CONVERSATIONS - from) }, (_, i) => conversation(from + i));
          return { items, total: CONVERSATIONS, nextCursor: from + LIST_PAGE < CONVERSATIONS ? String(from + LIST_PAGE) : null };
        },
        listMessages: async (id) => {
          pages.messages += 1;
          const n = Number(id.split(":")[1]) - 1000;
          return { items: Array.from({ length: PER_CONVERSATION }, (_, i) => message(n, i)), readAt: null, seenAt: null, hasMore: false };
        },
        ensureStartingPoint: async () => {},
        sleep: async (ms) => void pauses.push(ms),
      });
      for (const key of Object.keys(calls)) delete calls[key];
      const started = performance.now();
      // The history pass finds nothing left: every conversation came whole.
      await run.start();
      const ms = performance.now() - started;
      const during = structuredClone(calls);
      const counted = await db.select("SELECT COUNT(*) AS n FROM messages");
      return {
        ms,
        pausedMs: pauses.reduce((a, b) => a + b, 0),
        pages,
        calls: during,
        stored: Number(counted[0].n),
        dataDir: await globalThis.__QARVO_SHELL__.invoke("plugin:path|resolve_directory", { directory: 14 }),
      };
    },
    { CONVERSATIONS, PER_CONVERSATION, LIST_PAGE },
  ));

  const follower = await page.evaluate(
    async ({ FRAMES }) => {
      const c = globalThis.__chat;
      let applied = 0;
      const seen = new Set();
      let doubled = 0;
      const f = new c.EventFollower(
        {
          fetchLog: async (after) => ({ items: [], cursor: after ?? 0, hasMore: false, reset: false }),
          readPosition: async () => ({ cursor: 0, at: 0 }),
          writePosition: async () => {},
          readGapSince: async () => null,
          writeGapSince: async () => {},
          apply: (e) => {
            if (seen.has(e.seq)) doubled += 1;
            seen.add(e.seq);
            applied += 1;
          },
          log: () => {},
        },
        "bench",
      );
      await f.start();
      const seqs = Array.from({ length: FRAMES }, (_, i) => i + 1);
      const frames = [...seqs, ...seqs.filter((s) => s % 10 === 0)];
      for (let i = frames.length - 1; i > 0; i -= 1) {
        const j = Math.floor(Math.random() * (i + 1));
        [frames[i], frames[j]] = [frames[j], frames[i]];
      }
      const started = performance.now();
      for (const s of frames) f.receive({ type: "message", id: `e${s}`, seq: s, data: {} });
      await f.settled();
      const ms = performance.now() - started;
      f.stop();
      return { ms, applied, doubled, peak: f.peakPending, lost: FRAMES - seen.size };
    },
    { FRAMES },
  );
  await browser.close();

  // The same rows from the sqlite3 program in one transaction, on a file of the same schema.
  const appFile = join(sync.dataDir, "chat-chatbench.sqlite3");
  const directFile = join(direct, "chat-direct.sqlite3");
  const schema = spawnSync(SQLITE3, [appFile, ".schema"], { encoding: "utf8" }).stdout;
  spawnSync(SQLITE3, [directFile], { input: `${schema}\nPRAGMA journal_mode = WAL;`, encoding: "utf8" });
  const script = join(direct, "insert.sql");
  writeFileSync(
    script,
    `BEGIN;
     WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${CONVERSATIONS * PER_CONVERSATION - 1})
     INSERT INTO messages (message_id, conversation_id, sender_id, timestamp, type, body_json, unsent, local_history,
       reactions_json, created_at, updated_at)
     SELECT 'm' || (i / ${PER_CONVERSATION}) || '-' || (i % ${PER_CONVERSATION}), '1:' || (1000 + i / ${PER_CONVERSATION}),
       1000 + i / ${PER_CONVERSATION}, 1600000000000 + i, 'Text',
       json_object('text', 'message ' || (i % ${PER_CONVERSATION}) || ' of conversation ' || (i / ${PER_CONVERSATION})),
       0, 0, '[]', 1, 1 FROM n;
     WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${CONVERSATIONS - 1})
     INSERT INTO conversations (conversation_id, other_profile_id, name, participants_json, last_activity_timestamp,
       unread_count, pinned, muted, favorite, preview_json, archived, created_at, updated_at)
     SELECT '1:' || (1000 + i), 1000 + i, 'Contact ' || i, '[]', 1700000000000 + i, 0, 0, 0, 0, NULL, 0, 1, 1 FROM n;
     COMMIT;`,
  );
  const started = performance.now();
  const r = spawnSync(SQLITE3, [directFile, `.read ${script}`], { encoding: "utf8" });
  const directMs = performance.now() - started;
  if (r.status !== 0) throw new Error(`sqlite3: ${r.stderr}`);

  const s = (ms) => (ms / 1000).toFixed(3);
  console.log(
    `sync ${CONVERSATIONS} conversations, ${sync.stored} messages stored: ${s(sync.ms)} s without pauses ` +
      `(${sync.pages.list} list pages, ${sync.pages.messages} message pages); sqlite3 one transaction ${s(directMs)} s`,
  );
  for (const [kind, { n, ms }] of Object.entries(sync.calls).sort((a, b) => b[1].ms - a[1].ms))
    console.log(`  plugin ${kind}: ${n} calls, ${(ms / 1000).toFixed(3)} s waited, ${(ms / n).toFixed(2)} ms each`);
  console.log(`pacing: the pauses alone would take ${(sync.pausedMs / 60_000).toFixed(1)} min`);
  console.log(
    `follower: ${FRAMES} frames (+${FRAMES / 10} repeats, shuffled) drained in ${follower.ms.toFixed(0)} ms; ` +
      `peak parked ${follower.peak}; applied ${follower.applied}, lost ${follower.lost}, doubled ${follower.doubled}`,
  );
  console.log(`ratio: chat sync storage vs sqlite3 one transaction (s)|${s(sync.ms)}|${s(directMs)}|${(sync.ms / directMs).toFixed(2)}|<= 3`);
  console.log(`ratio: follower drain of ${FRAMES} shuffled frames vs 1 s budget (ms)|${follower.ms.toFixed(0)}|1000|${(follower.ms / 1000).toFixed(2)}|<= 1.0`);
  if (follower.lost !== 0 || follower.doubled !== 0) process.exitCode = 1;
} finally {
  await stopApp(child);
  rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  rmSync(direct, { recursive: true, force: true });
}
