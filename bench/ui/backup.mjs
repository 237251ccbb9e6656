// Backup export and import started from the Backup & Restore screen of the shipped app,
// beside the same native commands called alone from the page, on a profile of 100,000
// messages and 1 GiB of media (1,024 incompressible files of 1 MiB). For the screen runs
// it also reports the page's long tasks (over 50 ms) while the progress events arrive.
//
//   node bench/ui/backup.mjs <build dir> [messages] [media MiB] [runs]

/* global window, document -- in the page's own functions */

import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { devTools, findPage, median, spawnAppOn, spawnAppIn, startFakeService, stopApp } from "./chromium.mjs";

const here = import.meta.dirname;
const require = createRequire(join(here, "../../ui/package.json"));
const { chromium } = require("playwright-core");

const build = resolve(process.argv[2] ?? "build");
const messages = Number(process.argv[3] ?? 100_000);
const mediaMib = Number(process.argv[4] ?? 1024);
const runs = Number(process.argv[5] ?? 3);
const alex = { email: "alex@example.test", password: "Sunny-Day-42", id: 1001 };
const categories = [
  "chat_messages",
  "media_albums",
  "drawer_media",
  "own_albums",
  "profile_details",
  "profile_photos",
  "blocked_profiles",
  "saved_phrases",
  "saved_locations",
  "settings",
  "sexual_health",
  "favorites",
];

function find(dir, name) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.name === name) return path;
    if (entry.isDirectory()) {
      const found = find(path, name);
      if (found) return found;
    }
  }
  return null;
}

async function attach(app) {
  await devTools(app.port, app.child);
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${app.port}`);
  return { browser, page: await findPage(browser, "http://app.localhost/") };
}

// The profile, filled while the app is closed: conversations of 100 messages each, and a
// media row with its file for every MiB.
function fill(db) {
  const conversations = Math.ceil(messages / 100);
  const sql = `
    BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ${conversations})
    INSERT OR REPLACE INTO conversations (conversation_id, other_profile_id, name, participants_json, last_activity_timestamp, created_at, updated_at)
      SELECT '1001:' || (5000 + i), CAST(5000 + i AS TEXT), 'Contact ' || i, '[]', 1700000000000 + i, 1700000000000, 1700000000000 FROM n;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ${messages})
    INSERT OR REPLACE INTO messages (message_id, conversation_id, sender_id, timestamp, type, body_json, created_at, updated_at)
      SELECT 'm' || i, '1001:' || (5000 + i / 100), CASE WHEN i % 2 = 0 THEN 1001 ELSE 5000 + i / 100 END,
        1700000000000 + i, 'Text', '{"text":"message number ' || i || ' with a few words of text in it"}', 1700000000000 + i, 1700000000000 + i FROM n;
    COMMIT;`;
  execFileSync("sqlite3", [db], { input: sql });
  const media = join(db, "..", `media-${alex.id}`);
  mkdirSync(media, { recursive: true });
  const rows = [];
  for (let i = 0; i < mediaMib; i++) {
    const file = randomBytes(16).toString("hex");
    writeFileSync(join(media, file), randomBytes(1 << 20));
    rows.push(
      `INSERT OR REPLACE INTO media_files (media_key, conversation_id, message_id, kind, mime_type, file, size_bytes, fetched_at) VALUES ('chat:${i}', '1001:5000', 'm${i}', 'image', 'image/jpeg', '${file}', 1048576, 1700000000000);`,
    );
  }
  // The media table may not exist yet on a profile that never kept a file; the app's own form.
  const table = `CREATE TABLE IF NOT EXISTS media_files (media_key TEXT PRIMARY KEY, conversation_id TEXT, message_id TEXT,
    kind TEXT NOT NULL, mime_type TEXT, file TEXT, content_hash TEXT, view_once INTEGER NOT NULL DEFAULT 0, size_bytes INTEGER,
    fetch_status TEXT NOT NULL DEFAULT 'ok', fetched_at INTEGER NOT NULL, sender_id INTEGER);`;
  execFileSync("sqlite3", [db], { input: `${table}\nBEGIN;\n${rows.join("\n")}\nCOMMIT;` });
}

// Long tasks from now on and the arrival of each progress event, kept on the page. The
// bench listens to the native events itself, so the window "while progress arrives" is
// the one the page really saw, whatever the screen draws of it. The run ends when a node
// showing `done` (a pattern) appears: an observer in the page sees it, where a wait from
// the bench would poll the whole page's text every frame while the export runs. It
// starts at the press itself: Playwright's click first waits for its button to stop
// moving, and the restore sheet is still sliding in when its button appears, so a clock
// started before the click also counted up to a second of that wait.
const watchPage = (page, event, done) =>
  page.evaluate(
    async ({ event, source, flags }) => {
      const w = window;
      const pattern = new RegExp(source, flags);
      const bench = (w.__bench = { longTasks: [], progress: [], start: performance.now(), press: null });
      document.addEventListener("pointerdown", () => (bench.press = performance.now()), { capture: true, once: true });
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) bench.longTasks.push({ start: e.startTime, duration: e.duration });
      }).observe({ type: "longtask" });
      const unlisten = await w.__QARVO_SHELL__.listen(event, () => bench.progress.push(performance.now()));
      bench.finished = new Promise((resolve) => {
        const shows = (node) => node.nodeType === 1 && [node, ...node.querySelectorAll("*")].some((e) => pattern.test(e.textContent.trim()));
        const observer = new window.MutationObserver((records) => {
          const seen = records.some((r) =>
            r.type === "characterData" ? pattern.test(r.target.parentElement?.textContent.trim() ?? "") : [...r.addedNodes].some(shows),
          );
          if (!seen) return;
          const from = bench.press ?? bench.start;
          const ms = performance.now() - from;
          observer.disconnect();
          void unlisten().catch(() => {});
          // Long tasks that overlap the span from the first progress event to the last.
          const first = bench.progress[0];
          const last = bench.progress.at(-1);
          const during =
            first === undefined ? [] : bench.longTasks.filter((t) => t.start + t.duration >= first && t.start <= last);
          resolve({
            ms,
            longTasks: bench.longTasks.map((t) => t.duration),
            duringProgress: during.map((t) => t.duration),
            progressEvents: bench.progress.length,
            firstProgressMs: first === undefined ? null : first - from,
            beforePressMs: from - bench.start,
          });
        });
        observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      });
    },
    { event, source: done.source, flags: done.flags },
  );

const finished = (page) => page.evaluate(() => window.__bench.finished);

async function openScreen(page) {
  await page.goto("http://app.localhost/settings/data");
  await page.locator('[data-screen="/settings/data"]').getByRole("button", { name: "Import data" }).waitFor({ timeout: 60_000 });
}

async function screenExport(page) {
  await openScreen(page);
  await page.getByRole("button", { name: "Export all data" }).click();
  const sheet = page.getByRole("dialog", { name: "Export all data" });
  await sheet.getByRole("radio", { name: "Downloads" }).click();
  await watchPage(page, "backup-export-progress", /Data exported to Downloads\/Qarvo\./);
  await sheet.getByRole("button", { name: "Export", exact: true }).click();
  return finished(page);
}

async function screenImport(page) {
  await openScreen(page);
  await page.getByRole("button", { name: "Import data" }).click();
  await page.getByRole("dialog", { name: "Choose a backup" }).locator(".backup-row").first().click();
  const sheet = page.getByRole("dialog", { name: "What do you want to restore?" });
  await sheet.getByRole("button", { name: "Restore", exact: true }).waitFor({ timeout: 600_000 });
  await watchPage(page, "backup-import-progress", /Imported \d+ rows\. Reloading…/);
  await sheet.getByRole("button", { name: "Restore", exact: true }).click();
  const result = await finished(page);
  // The page reloads after an import; the fresh page has none of the bench's marks.
  await page.waitForFunction(() => window.__bench === undefined && document.querySelector("[data-screen]") !== null, null, {
    timeout: 120_000,
  });
  return result;
}

// The native command alone, from the same freshly loaded screen the screen runs start
// from, so that whatever the app does as a page loads weighs on both sides alike.
const nativeCall = async (page, command, args) => {
  await openScreen(page);
  return page.evaluate(
    async ({ command, args }) => {
      const start = performance.now();
      await window.__QARVO_SHELL__.invoke(command, args);
      return performance.now() - start;
    },
    { command, args },
  );
};

const service = await startFakeService(build);
const app = await spawnAppOn(build, service, "backup");
let current = app;
try {
  // Past the introduction, signed in once so the profile's database exists.
  let { browser, page } = await attach(app);
  await page.getByRole("button", { name: "Skip for now" }).click();
  await page.getByLabel("Email", { exact: true }).fill(alex.email);
  await page.getByLabel("Password", { exact: true }).fill(alex.password);
  await page.getByRole("button", { name: "Sign In", exact: true }).click();
  await page.locator(".main-layout [data-screen]").first().waitFor({ timeout: 60_000 });
  // The app lays out the profile's tables as it opens it; the filling waits for them.
  let db = null;
  for (let tries = 0; ; tries++) {
    db = find(app.base, `chat-${alex.id}.sqlite3`);
    const tables = db
      ? execFileSync("sqlite3", [db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('messages', 'conversations')"], { encoding: "utf8" })
      : "0";
    if (Number(tables) === 2) break;
    if (tries > 120) throw new Error("the profile's database was not laid out");
    await new Promise((r) => setTimeout(r, 500));
  }
  await browser.close();
  await stopApp(app.child);
  console.log(`[backup-bench] filling ${messages} messages and ${mediaMib} MiB of media into ${db}`);
  fill(db);

  current = { ...(await spawnAppIn(build, service, app.base)), base: app.base };
  ({ browser, page } = await attach(current));
  await page.locator(".main-layout [data-screen]").first().waitFor({ timeout: 120_000 });
  const nativeZip = join(app.base, "native.zip");
  const target = { dbFileName: `chat-${alex.id}.sqlite3`, ownerUserId: alex.id };

  const result = {
    nativeExport: [],
    screenExport: [],
    screenExportFirst: [],
    nativeImport: [],
    screenImport: [],
    screenImportFirst: [],
    screenImportBeforePress: [],
    longTasks: [],
    duringProgress: [],
    progress: 0,
  };
  // The two sides take turns going first, so neither always pays for the other's writes
  // still being flushed.
  const exportNative = async () => {
    rmSync(nativeZip, { force: true });
    result.nativeExport.push(
      await nativeCall(page, "export_backup_to_file", { ...target, destPath: nativeZip, categories, remoteEntries: {} }),
    );
  };
  // Both sides write a new archive: the native run's is removed before it starts, and so
  // is the screen's own from the run before (the screen saves under the same dated name
  // each time). Replacing a 1 GiB file has the file system flush the new one first, which
  // is no work of the screen's.
  const screenTarget = String(
    await page.evaluate(() =>
      window.__QARVO_SHELL__.invoke("plugin:path|resolve_directory", { directory: 7, path: "Qarvo" }),
    ),
  );
  const exportScreen = async () => {
    mkdirSync(screenTarget, { recursive: true });
    for (const name of readdirSync(screenTarget)) if (name.endsWith(".zip")) rmSync(join(screenTarget, name), { force: true });
    const shown = await screenExport(page);
    result.screenExport.push(shown.ms);
    result.screenExportFirst.push(shown.firstProgressMs);
    result.longTasks.push(...shown.longTasks);
    result.duringProgress.push(...shown.duringProgress);
    result.progress += shown.progressEvents;
  };
  // `runs` rounds of both, the native one first in every other round. Each run starts with
  // the file system's dirty pages written out: a gigabyte still being flushed from the run
  // before slows whichever run comes next by seconds, which is neither side's own work.
  const inTurns = async (native, screen) => {
    for (let i = 0; i < runs; i++)
      for (const run of i % 2 === 0 ? [native, screen] : [screen, native]) {
        execFileSync("sync");
        await run();
      }
  };
  await inTurns(exportNative, exportScreen);
  const archiveCategories = categories.filter((c) => c !== "favorites");
  // Each import writes its 1 GiB of media anew, and the one that follows right behind it
  // meets the writeback of those files in its own writes and commits; the screen's run
  // is followed by the notice's delay and a reload, the native one by nothing. So the
  // two take turns going first here too.
  const importNative = async () => {
    result.nativeImport.push(
      await nativeCall(page, "import_backup_from_file", { ...target, srcPath: nativeZip, categories: archiveCategories }),
    );
  };
  const importScreen = async () => {
    const shown = await screenImport(page);
    result.screenImport.push(shown.ms);
    result.screenImportFirst.push(shown.firstProgressMs);
    result.screenImportBeforePress.push(shown.beforePressMs);
    result.longTasks.push(...shown.longTasks);
    result.duringProgress.push(...shown.duringProgress);
    result.progress += shown.progressEvents;
  };
  await inTurns(importNative, importScreen);
  await browser.close();

  const s = (xs) => (median(xs) / 1000).toFixed(2);
  const each = (xs) => xs.map((x) => (x / 1000).toFixed(2)).join(", ");
  console.log(`runs (s): export native ${each(result.nativeExport)}; screen ${each(result.screenExport)}`);
  console.log(`runs (s): import native ${each(result.nativeImport)}; screen ${each(result.screenImport)}`);
  const mib = (statSync(nativeZip).size / 1048576).toFixed(0);
  console.log(`\n${`backup, ${messages} messages, ${mediaMib} MiB media (archive ${mib} MiB), median of ${runs}`.padEnd(60)} ${"s".padStart(8)}`);
  console.log(`${"export_backup_to_file alone".padEnd(60)} ${s(result.nativeExport).padStart(8)}`);
  console.log(`${"export from the screen (press to done notice)".padEnd(60)} ${s(result.screenExport).padStart(8)}`);
  console.log(`${"  of which press to the first progress event".padEnd(60)} ${s(result.screenExportFirst).padStart(8)}`);
  console.log(`${"  ratio screen / native".padEnd(60)} ${(median(result.screenExport) / median(result.nativeExport)).toFixed(3).padStart(8)}`);
  console.log(`${"import_backup_from_file alone".padEnd(60)} ${s(result.nativeImport).padStart(8)}`);
  console.log(`${"import from the screen (press to done notice)".padEnd(60)} ${s(result.screenImport).padStart(8)}`);
  console.log(`${"  of which press to the first progress event".padEnd(60)} ${s(result.screenImportFirst).padStart(8)}`);
  console.log(`${"  ratio screen / native".padEnd(60)} ${(median(result.screenImport) / median(result.nativeImport)).toFixed(3).padStart(8)}`);
  console.log(`${"  (not counted: the click's wait for the sheet, before the press)".padEnd(60)} ${s(result.screenImportBeforePress).padStart(8)}`);
  const over = (xs) => {
    const long = xs.filter((d) => d > 50);
    return `${long.length}${long.length ? ` (longest ${Math.max(...long).toFixed(0)} ms)` : ""}`;
  };
  console.log(`long tasks over 50 ms while progress events arrive: ${over(result.duringProgress)} (goal 0; ${result.progress} events seen)`);
  console.log(`long tasks over 50 ms anywhere in the screen runs: ${over(result.longTasks)}`);
} finally {
  await stopApp(current.child);
  service.stop();
  rmSync(app.base, { recursive: true, force: true });
}
