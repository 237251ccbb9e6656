// Cold start of the app to its first screen, beside bare Chromium showing the same
// built page from a file. For each run: the time from starting the process to the
// page's first contentful paint, and to interactive (the first screen rendered by the
// UI); then the main chunk's gzip size, the requests made before the first paint and the
// scripts the page had loaded by the time it was interactive (main chunk, its static
// imports and what the start fetches at once, such as the English texts).
//
//   node bench/ui/cold_start.mjs <build dir> [runs]

import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { gzipSync } from "node:zlib";
import { cleanEnv, devTools, fileCopy, findPage, launchBare, median, stop } from "./chromium.mjs";
import { freePort } from "./ports.mjs";

const here = import.meta.dirname;
const require = createRequire(join(here, "../../ui/package.json"));
const { chromium } = require("playwright-core");

const build = resolve(process.argv[2] ?? "build");
const runs = Number(process.argv[3] ?? 5);
const dist = join(build, "context/ui-dist");
const ready = "[data-gate],[data-screen]";


// Paint, interactive and requests before paint, as epoch milliseconds from the page.
async function measure(page) {
  await page.waitForSelector(ready, { timeout: 30_000 });
  const interactiveAt = await page.evaluate(() => performance.timeOrigin + performance.now());
  await page.waitForFunction(() => performance.getEntriesByName("first-contentful-paint").length > 0, null, { timeout: 30_000 });
  const interactive = interactiveAt;
  return page.evaluate((at) => {
    const fcp = performance.getEntriesByName("first-contentful-paint")[0].startTime;
    const resources = performance.getEntriesByType("resource");
    const before = resources.filter((e) => e.startTime < fcp).length + 1;
    const scripts = resources
      .filter((e) => e.startTime + performance.timeOrigin <= at && /\/assets\/[^/?#]+\.js(?:[?#]|$)/.test(e.name))
      .map((e) => new URL(e.name).pathname.replace(/^.*\/assets\//, ""));
    return { paintAt: performance.timeOrigin + fcp, requests: before, scripts };
  }, interactive).then((m) => ({ ...m, interactiveAt }));
}

async function runApp() {
  const base = mkdtempSync(join(tmpdir(), "qarvo-ui-bench-"));
  mkdirSync(join(base, "qarvo/instances/b"), { recursive: true });
  const port = await freePort();
  const started = Date.now();
  const child = spawn(join(build, "src/qarvo"), ["--child", "--instance=b"], {
    env: { ...cleanEnv(), LOCALAPPDATA: base, HOME: base, QARVO_TEST_DEBUGGING_PORT: String(port) },
    stdio: "ignore",
    detached: true,
  });
  try {
    await devTools(port, child);
    const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
    const m = await measure(await findPage(browser, "http://app.localhost/"));
    await browser.close();
    return { paint: m.paintAt - started, interactive: m.interactiveAt - started, requests: m.requests, scripts: m.scripts };
  } finally {
    await stop(child);
    rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

async function runBare(dir) {
  const { child, port, profile, started } = await launchBare(dir);
  try {
    await devTools(port, child);
    const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
    const m = await measure(await findPage(browser, "file://"));
    await browser.close();
    return { paint: m.paintAt - started, interactive: m.interactiveAt - started, requests: m.requests };
  } finally {
    await stop(child);
    rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

const dir = fileCopy(dist);
const app = [];
const bare = [];
for (let i = 0; i < runs; i++) {
  app.push(await runApp());
  bare.push(await runBare(dir));
}
rmSync(dir, { recursive: true, force: true });

// The page's own script, as the page names it (other chunks may be called index-* too).
const mainChunk = /<script type="module"[^>]*src="\/assets\/([^"]+\.js)"/.exec(readFileSync(join(dist, "index.html"), "utf8"))[1];
const gzipOf = (file) => gzipSync(readFileSync(join(dist, "assets", file))).length;
const gz = gzipOf(mainChunk);
// Every script any app run had loaded when it became interactive (the page's own included).
const firstScripts = [...new Set([mainChunk, ...app.flatMap((r) => r.scripts)])].sort();
const firstGz = firstScripts.reduce((sum, f) => sum + gzipOf(f), 0);
const pick = (xs, k) => median(xs.map((x) => x[k]));
const fmt = (ms) => (ms / 1000).toFixed(3);

console.log(`runs: ${runs}`);
console.log(`app:  paint ${fmt(pick(app, "paint"))} s, interactive ${fmt(pick(app, "interactive"))} s, requests before paint ${pick(app, "requests")}`);
console.log(`bare: paint ${fmt(pick(bare, "paint"))} s, interactive ${fmt(pick(bare, "interactive"))} s, requests before paint ${pick(bare, "requests")}`);
console.log(`main chunk ${mainChunk}: ${(gz / 1024).toFixed(1)} KB gzip`);
console.log(`scripts loaded by the first screen: ${(firstGz / 1024).toFixed(1)} KB gzip in ${firstScripts.length} files`);
for (const f of firstScripts) console.log(`  ${f}: ${(gzipOf(f) / 1024).toFixed(1)} KB gzip`);
for (const k of ["paint", "interactive"]) {
  const ours = pick(app, k);
  const theirs = pick(bare, k);
  console.log(`ratio: ui cold start to ${k} vs bare chromium from a file|${fmt(ours)}|${fmt(theirs)}|${(ours / theirs).toFixed(2)}|${k === "interactive" ? "<= 0.5" : "<= 1.2"}`);
}
console.log(`ratio: ui main chunk gzip KB vs the 200 KB budget|${(gz / 1024).toFixed(1)}|200|${(gz / 1024 / 200).toFixed(2)}|<= 1.0`);
