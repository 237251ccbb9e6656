// Local message search through the shipped app's SQL plugin, beside the sqlite3 program
// running the same statement on the same file: a profile database of 100,000 and then
// 1,000,000 messages in the real schema, searched as the inbox's search box does
// (`searchStored`) without its index for a common word, a rare word, a word nobody
// wrote, a literal "50%" and the two letters it starts searching at. Each query is timed
// several times and its median kept; the ratio sums those medians.
//
// Then the search index at 1,000,000 messages: built from the messages sqlite3 wrote
// (which no trigger saw) when the page opens the file again, timed, with a small write
// and a read of the page's timed every 20 ms while it builds; its file's size; and 100
// random terms of two to six letters searched through it, each beside the same search
// without it, the median of each kept (terms of two letters search without the index).
//
//   node bench/ui/search.mjs <build dir> [runs]

import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from "node:fs";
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
let indexed;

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
          // The search as it runs without its index (these rows are the scan's).
          const scan = { select: profile.select.bind(profile), searchIndex: null };
          const times = [];
          let hits = 0;
          // One untimed run warms the file's pages, as sqlite3's own first run below does.
          for (let r = 0; r <= RUNS; r++) {
            sent.length = 0;
            const started = performance.now();
            const found = await db.searchStored(scan, q.text, TEXTS);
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

  indexed = await page.evaluate(
    async ({ TEXTS }) => {
      const { profile } = globalThis.__bench;
      const db = globalThis.__db;
      await profile.switchTo("search-elsewhere");
      await profile.switchTo("search");
      const index = profile.searchIndex;
      const started = performance.now();
      let building = true;
      void index.built.then(() => (building = false));
      const meanwhile = [];
      while (building) {
        const t = performance.now();
        await db.setSetting(profile, "bench", { n: meanwhile.length });
        await profile.select("SELECT count(*) AS n FROM conversations");
        meanwhile.push(performance.now() - t);
        await new Promise((r) => setTimeout(r, 20));
      }
      const buildMs = index.buildMs ?? performance.now() - started;
      // Terms from a fixed seed, so every run searches the same ones.
      let seed = 80;
      const random = () => {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        return seed / 2147483648;
      };
      const terms = Array.from({ length: 100 }, () =>
        Array.from({ length: 2 + Math.floor(random() * 5) }, () => String.fromCharCode(97 + Math.floor(random() * 26))).join(""),
      );
      const scan = { select: profile.select.bind(profile), searchIndex: null };
      const ours = [];
      const theirs = [];
      let differ = 0;
      for (const term of terms) {
        let t = performance.now();
        const a = await db.searchStored(profile, term, TEXTS);
        ours.push(performance.now() - t);
        t = performance.now();
        const b = await db.searchStored(scan, term, TEXTS);
        theirs.push(performance.now() - t);
        if (JSON.stringify(a) !== JSON.stringify(b)) differ++;
      }
      return { state: index.state, buildMs, meanwhile, ours, theirs, differ, short: terms.filter((t) => t.length < 3).length };
    },
    { TEXTS },
  );
  const searchFile = join(dataDir, "search-search.sqlite3");
  indexed.bytes = [searchFile, `${searchFile}-wal`].reduce((n, f) => n + (existsSync(f) ? statSync(f).size : 0), 0);
  indexed.profileBytes = [file, `${file}-wal`].reduce((n, f) => n + (existsSync(f) ? statSync(f).size : 0), 0);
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

if (indexed) {
  const mb = (n) => (n / 1048576).toFixed(1);
  const sorted = [...indexed.meanwhile].sort((a, b) => a - b);
  console.log(
    `search index over 1M messages (${indexed.state}): built in ${(indexed.buildMs / 1000).toFixed(1)} s, ` +
      `${mb(indexed.bytes)} MB beside a ${mb(indexed.profileBytes)} MB profile file; ` +
      `a page write and read while it built: median ${median(sorted).toFixed(1)} ms, slowest ${sorted.at(-1)?.toFixed(1)} ms of ${sorted.length}`,
  );
  const ours = median(indexed.ours);
  const theirs = median(indexed.theirs);
  console.log(
    `100 random terms of 2-6 letters (${indexed.short} of 2 letters, searched without the index), ` +
      `${indexed.differ} answered differently from the search without the index`,
  );
  console.log(`ratio: local search over 1M messages, median of 100 random 2-6 letter terms vs without the index (ms)|${ours.toFixed(1)}|${theirs.toFixed(1)}|${(ours / theirs).toFixed(2)}|info`);
  console.log(`ratio: local search over 1M messages, median of 100 random 2-6 letter terms vs a 20 ms budget (ms)|${ours.toFixed(1)}|20|${(ours / 20).toFixed(2)}|<= 1`);
}
