// Local message search through the shipped app's SQL plugin, beside the sqlite3 program
// running the same statement on the same file: a profile database of 100,000 and then
// 1,000,000 messages in the real schema, searched as the inbox's search box does
// (`searchStored`) for a common word, a rare word, a word nobody wrote, a literal "50%"
// and the two letters it starts searching at. Each query is timed several times and its
// median kept; the ratio sums those medians.
//
//   node bench/ui/search.mjs <build dir> [runs]

import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { attachApp, median, spawnApp, stopApp } from "./chromium.mjs";
import { freePort } from "./ports.mjs";

const here = import.meta.dirname;
const uiDir = join(here, "../../ui");
const require = createRequire(join(uiDir, "package.json"));
const { chromium } = require("playwright-core");

const build = resolve(process.argv[2] ?? "build");
const RUNS = Number(process.argv[3] ?? 5);
const SQLITE3 = "/usr/bin/sqlite3";
const SIZES = [100_000, 1_000_000];
const CONVERSATIONS = 200;

// What a reader types: a word in about one message in ten, one in about one in ten
// thousand, one in none, a percent sign that must match literally, and two letters.
const QUERIES = [
  { name: "common word", text: "coffee" },
  { name: "rare word", text: "zeppelin" },
  { name: "no match", text: "quixotic" },
  { name: "literal 50%", text: "50%" },
  { name: "two letters", text: "on" },
];
const TEXTS = { album: "Shared an album", image: "Shared an image" };

function sqlite(file, input) {
  const r = spawnSync(SQLITE3, [file], { input, encoding: "utf8", maxBuffer: 64 << 20 });
  if (r.status !== 0) throw new Error(`sqlite3: ${r.stderr}`);
  return r.stdout;
}

const lit = (v) => (v === null ? "NULL" : typeof v === "number" ? String(v) : `'${String(v).replaceAll("'", "''")}'`);
const inline = ({ query, values }) => query.replace(/\$(\d+)/g, (_, n) => lit(values[Number(n) - 1]));

// Messages `from`..`to`-1 written straight into the app's file (only reads are measured):
// a dozen everyday words in turn, "coffee" in every tenth message, "zeppelin" in every
// ten-thousandth, "50% off" in every thousandth, spread over the conversations.
function fill(file, from, to) {
  sqlite(
    file,
    `WITH RECURSIVE n(i) AS (SELECT ${from} UNION ALL SELECT i + 1 FROM n WHERE i < ${to - 1})
     INSERT INTO messages (message_id, conversation_id, sender_id, timestamp, type, body_json, unsent, local_history,
       reactions_json, created_at, updated_at)
     SELECT 's' || i, 'c' || (i % ${CONVERSATIONS}), 1000 + i % 7, 1700000000000 + i * 1000, 'Text',
       json_object('text',
         CASE WHEN i % 10000 = 5 THEN 'the zeppelin flew over at noon'
              WHEN i % 1000 = 3 THEN 'everything is 50% off today'
              WHEN i % 10 = 1 THEN 'shall we meet for coffee later, number ' || i
              ELSE CASE i % 6 WHEN 0 THEN 'hello there' WHEN 1 THEN 'see you soon' WHEN 2 THEN 'on my way'
                     WHEN 3 THEN 'sounds great' WHEN 4 THEN 'what time works for you?' ELSE 'running a little late' END
                   || ', message ' || i END),
       0, 0, '[]', 1, 1 FROM n;`,
  );
}

// The page's database layer and the search, bundled from their sources into one script
// that defines `globalThis.__db`.
const { outputFiles } = await require("esbuild").build({
  stdin: {
    contents: `export * from "./src/db/index.ts"; export { searchStored } from "./src/features/chat/search/search.ts";`,
    resolveDir: uiDir,
    loader: "ts",
  },
  bundle: true,
  write: false,
  format: "iife",
  globalName: "__db",
  target: "es2022",
});
const bundle = outputFiles[0].text;
const base = mkdtempSync(join(tmpdir(), "qarvo-search-bench-"));
mkdirSync(join(base, "qarvo/instances/b"), { recursive: true });
const port = await freePort();
const child = spawnApp(build, base, port);
const results = [];

try {
  const { browser, page } = await attachApp(chromium, port, child);
  // The app's content policy refuses inline scripts; the DevTools protocol's own
  // evaluation is outside it.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Runtime.evaluate", { expression: bundle });
  const dataDir = await page.evaluate(async () => {
    const db = globalThis.__db;
    const sent = [];
    // The statements the search sends, recorded so sqlite3 runs exactly those.
    const sql = {
      ...db.bridgeSql,
      select: (path, query, values) => {
        if (query.includes(" LIKE ")) sent.push({ query, values });
        return db.bridgeSql.select(path, query, values);
      },
    };
    const profile = new db.ProfileDb({ sql });
    await profile.switchTo("search");
    globalThis.__bench = { profile, sent };
    return globalThis.__QARVO_SHELL__.invoke("plugin:path|resolve_directory", { directory: 14 });
  });
  const file = join(dataDir, "chat-search.sqlite3");

  let filled = 0;
  for (const size of SIZES) {
    fill(file, filled, size);
    filled = size;
    sqlite(file, "PRAGMA wal_checkpoint(TRUNCATE);");
    for (const q of QUERIES) {
      const { times, statement, hits } = await page.evaluate(
        async ({ q, RUNS, TEXTS }) => {
          const { profile, sent } = globalThis.__bench;
          const db = globalThis.__db;
          const times = [];
          let hits = 0;
          // One untimed run warms the file's pages, as sqlite3's own first run below does.
          for (let r = 0; r <= RUNS; r++) {
            sent.length = 0;
            const started = performance.now();
            const found = await db.searchStored(profile, q.text, TEXTS);
            if (r > 0) times.push(performance.now() - started);
            hits = found.length;
          }
          return { times, statement: sent[0], hits };
        },
        { q, RUNS, TEXTS },
      );
      const once = `${inline(statement)};`;
      const out = sqlite(file, `.output /dev/null\n${once}\n.timer on\n${Array(RUNS).fill(once).join("\n")}\n`);
      const direct = [...out.matchAll(/Run Time: real ([\d.]+)/g)].map((m) => Number(m[1]) * 1000);
      results.push({ size, name: q.name, hits, ours: median(times), direct: median(direct) });
    }
  }
  await browser.close();
} finally {
  await stopApp(child);
  rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

for (const r of results)
  console.log(`${r.size} messages, ${r.name} (${r.hits} hits): through the layer ${r.ours.toFixed(1)} ms, sqlite3 ${r.direct.toFixed(1)} ms`);
for (const size of SIZES) {
  const of = results.filter((r) => r.size === size);
  const ours = of.reduce((s, r) => s + r.ours, 0);
  const direct = of.reduce((s, r) => s + r.direct, 0);
  const label = size >= 1e6 ? `${size / 1e6}M` : `${size / 1e3}k`;
  console.log(`ratio: local search over ${label} messages, ${of.length} queries vs sqlite3 (ms)|${ours.toFixed(1)}|${direct.toFixed(1)}|${(ours / direct).toFixed(2)}|<= 1.5`);
}
