// Cold start of the app to its first screen, beside bare Chromium showing the same
// built page from a file. For each run: the time from starting the process to the
// page's first contentful paint, and to interactive (the first screen rendered by the
// UI); then the main chunk's gzip size and the requests made before the first paint.
//
//   node bench/ui/cold_start.mjs <build dir> [runs]

import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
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
  return page.evaluate(() => {
    const fcp = performance.getEntriesByName("first-contentful-paint")[0].startTime;
    const before = performance.getEntriesByType("resource").filter((e) => e.startTime < fcp).length + 1;
    return { paintAt: performance.timeOrigin + fcp, requests: before };
  }).then((m) => ({ ...m, interactiveAt }));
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
    return { paint: m.paintAt - started, interactive: m.interactiveAt - started, requests: m.requests };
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

const mainChunk = readdirSync(join(dist, "assets")).find((f) => /^index-.*\.js$/.test(f));
const gz = gzipSync(readFileSync(join(dist, "assets", mainChunk))).length;
const pick = (xs, k) => median(xs.map((x) => x[k]));
const fmt = (ms) => (ms / 1000).toFixed(3);

console.log(`runs: ${runs}`);
console.log(`app:  paint ${fmt(pick(app, "paint"))} s, interactive ${fmt(pick(app, "interactive"))} s, requests before paint ${pick(app, "requests")}`);
console.log(`bare: paint ${fmt(pick(bare, "paint"))} s, interactive ${fmt(pick(bare, "interactive"))} s, requests before paint ${pick(bare, "requests")}`);
console.log(`main chunk ${mainChunk}: ${(gz / 1024).toFixed(1)} KB gzip`);
for (const k of ["paint", "interactive"]) {
  const ours = pick(app, k);
  const theirs = pick(bare, k);
  console.log(`ratio: ui cold start to ${k} vs bare chromium from a file|${fmt(ours)}|${fmt(theirs)}|${(ours / theirs).toFixed(2)}|<= 1.2`);
}
console.log(`ratio: ui main chunk gzip KB vs the 250 KB budget|${(gz / 1024).toFixed(1)}|250|${(gz / 1024 / 250).toFixed(2)}|<= 1.0`);
