// The page's databases through the shipped app's SQL plugin, beside the sqlite3 program
// running the same statements on the same kind of file:
//  - 10,000 messages saved through the write queue (200 saves of 50, all queued at
//    once, as a history sync does), against the same INSERT statements from a script;
//  - a 100,000-message conversation paged 50 at a time from the newest, each page
//    timed, against the same SELECTs timed by the sqlite3 program.
//
//   node bench/ui/db.mjs <build dir>

import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { dbBundle } from "../../tests/ui/support/dbBundle.mjs";
import { attachApp, spawnApp, stopApp } from "./chromium.mjs";
import { freePort } from "./ports.mjs";

const here = import.meta.dirname;
const uiDir = join(here, "../../ui");
const require = createRequire(join(uiDir, "package.json"));
const { chromium } = require("playwright-core");

const build = resolve(process.argv[2] ?? "build");
const SQLITE3 = "/usr/bin/sqlite3";
const MESSAGES = 10_000;
const SAVE_SIZE = 50;
const CONVERSATION = 100_000;
const PAGE = 50;
const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];


function sqlite(file, input) {
  const started = performance.now();
  const r = spawnSync(SQLITE3, [file], { input, encoding: "utf8", maxBuffer: 64 << 20 });
  if (r.status !== 0) throw new Error(`sqlite3: ${r.stderr}`);
  return { ms: performance.now() - started, out: r.stdout };
}

const lit = (v) => (v === null ? "NULL" : typeof v === "number" ? String(v) : `'${String(v).replaceAll("'", "''")}'`);

// The batches the write queue sends, each as the plugin runs it: one transaction, every
// statement once per row of values (after the values its rows share), the values written in.
function insertScript(batches) {
  const one = (query, values) => query.replace(/\$(\d+)/g, (_, n) => lit(values[Number(n) - 1])).replace(/;?\s*$/, ";");
  return batches
    .map((statements) =>
      ["BEGIN IMMEDIATE;", ...statements.flatMap((s) => (s.rows ?? [s.values]).map((values) => one(s.query, [...(s.shared ?? []), ...values]))), "COMMIT;"].join("\n"),
    )
    .join("\n");
}

const bundle = await dbBundle();

const base = mkdtempSync(join(tmpdir(), "qarvo-db-bench-"));
mkdirSync(join(base, "qarvo/instances/b"), { recursive: true });
const direct = mkdtempSync(join(tmpdir(), "qarvo-db-bench-direct-"));
const port = await freePort();
const child = spawnApp(build, base, port);

try {
  const { browser, page } = await attachApp(chromium, port, child);
  // The app's content policy refuses inline scripts; the DevTools protocol's own
  // evaluation is outside it.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Runtime.evaluate", { expression: bundle });

  // Inserts through the write queue, recording the statements sent.
  const inserted = await page.evaluate(
    async ({ MESSAGES, SAVE_SIZE }) => {
      const db = globalThis.__db;
      const sent = [];
      const sql = {
        ...db.bridgeSql,
        batch: (path, statements) => {
          if (statements.some((st) => st.query.startsWith("INSERT INTO messages"))) sent.push(statements);
          return db.bridgeSql.batch(path, statements);
        },
      };
      const profile = new db.ProfileDb({ sql });
      await profile.switchTo("bench");
      const saves = [];
      const started = performance.now();
      for (let s = 0; s < MESSAGES / SAVE_SIZE; s++) {
        const list = Array.from({ length: SAVE_SIZE }, (_, i) => {
          const n = s * SAVE_SIZE + i;
          return { id: `m${n}`, senderId: String(1000 + (n % 7)), sentAt: 1_700_000_000_000 + n, type: "Text", body: { text: `message number ${n}` } };
        });
        saves.push(db.saveMessages(profile, "1:2", list));
      }
      await Promise.all(saves);
      const ms = performance.now() - started;
      globalThis.__bench = profile;
      return { ms, sent, dataDir: await globalThis.__QARVO_SHELL__.invoke("plugin:path|resolve_directory", { directory: 14 }) };
    },
    { MESSAGES, SAVE_SIZE },
  );

  // The same statements on a fresh file of the same schema, from the sqlite3 program.
  const directFile = join(direct, "chat-direct.sqlite3");
  const appFile = join(inserted.dataDir, "chat-bench.sqlite3");
  sqlite(directFile, sqlite(appFile, ".schema").out + "\nPRAGMA journal_mode = WAL;");
  const directInsert = sqlite(directFile, insertScript(inserted.sent));

  // A 100,000-message conversation in the app's file (written directly: only the reads are measured).
  sqlite(
    appFile,
    `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${CONVERSATION - 1})
     INSERT INTO messages (message_id, conversation_id, sender_id, timestamp, type, body_json, unsent, local_history,
       reactions_json, created_at, updated_at)
     SELECT 'big' || i, 'big', 1000 + i % 7, i + 1, 'Text', json_object('text', 'paged message ' || i), 0, 0, '[]', 1, 1 FROM n;`,
  );
  sqlite(directFile, `ATTACH '${appFile}' AS app; INSERT INTO messages SELECT * FROM app.messages WHERE conversation_id = 'big';`);

  const { times: pages, bare } = await page.evaluate(
    async ({ PAGE }) => {
      const db = globalThis.__db;
      const times = [];
      const bare = [];
      const conn = await globalThis.__bench.open();
      let before;
      for (;;) {
        const started = performance.now();
        const list = await db.messagePage(globalThis.__bench, "big", before === undefined ? { limit: PAGE } : { before, limit: PAGE });
        times.push(performance.now() - started);
        if (list.length < PAGE) break;
        before = list[0].sentAt;
        // The same read as a bare plugin call, to show what the layer itself adds.
        const t = performance.now();
        await db.bridgeSql.select(
          conn.path,
          "SELECT * FROM messages WHERE conversation_id = $1 AND timestamp < $2 ORDER BY timestamp DESC LIMIT $3",
          ["big", before, PAGE],
        );
        bare.push(performance.now() - t);
      }
      return { times, bare };
    },
    { PAGE },
  );
  await browser.close();

  const selects = [];
  for (let before = CONVERSATION + 1; before > 1; before -= PAGE)
    selects.push(`SELECT * FROM messages WHERE conversation_id = 'big' AND timestamp < ${before} ORDER BY timestamp DESC LIMIT ${PAGE};`);
  const timed = sqlite(directFile, `.timer on\n.output /dev/null\n${selects.join("\n")}\n`);
  const directPages = [...timed.out.matchAll(/Run Time: real ([\d.]+)/g)].map((m) => Number(m[1]) * 1000);

  const p = (xs, q) => quantile(xs, q).toFixed(2);
  const runs = inserted.sent.reduce((n, statements) => n + statements.reduce((k, st) => k + (st.rows?.length ?? 1), 0), 0);
  console.log(`insert ${MESSAGES} messages: write queue ${inserted.ms.toFixed(0)} ms in ${inserted.sent.length} calls of ${runs} statement runs; sqlite3 ${directInsert.ms.toFixed(0)} ms`);
  console.log(`pages of ${PAGE} (${pages.length}): through the layer p50 ${p(pages, 0.5)} ms, p99 ${p(pages, 0.99)} ms; bare plugin select p50 ${p(bare, 0.5)} ms, p99 ${p(bare, 0.99)} ms; sqlite3 p50 ${p(directPages, 0.5)} ms, p99 ${p(directPages, 0.99)} ms`);
  const s = (ms) => (ms / 1000).toFixed(3);
  console.log(`ratio: db insert ${MESSAGES} messages via write queue vs sqlite3 (s)|${s(inserted.ms)}|${s(directInsert.ms)}|${(inserted.ms / directInsert.ms).toFixed(2)}|<= 3`);
  console.log(`ratio: db page of ${PAGE} from ${CONVERSATION} p99 vs sqlite3 (ms)|${p(pages, 0.99)}|${p(directPages, 0.99)}|${(quantile(pages, 0.99) / quantile(directPages, 0.99)).toFixed(2)}|info`);
  console.log(`ratio: db page of ${PAGE} from ${CONVERSATION} p99 vs 20 ms budget (ms)|${p(pages, 0.99)}|20|${(quantile(pages, 0.99) / 20).toFixed(2)}|<= 1.0`);
} finally {
  await stopApp(child);
  rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  rmSync(direct, { recursive: true, force: true });
}
