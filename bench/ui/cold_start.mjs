// Cold start of the app to its first screen, beside bare Chromium showing the same
// built page from a file. For each run: the time from starting the process to the
// page's first contentful paint, and to interactive (the first screen rendered by the
// UI); then the main chunk's gzip size and the requests made before the first paint.
//
//   node bench/ui/cold_start.mjs <build dir> [runs]

import { spawn } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { gzipSync } from "node:zlib";
import { freePort } from "./ports.mjs";

const here = import.meta.dirname;
const require = createRequire(join(here, "../../ui/package.json"));
const { chromium } = require("playwright-core");

const build = resolve(process.argv[2] ?? "build");
const runs = Number(process.argv[3] ?? 5);
const dist = join(build, "context/ui-dist");
const chromiumPath = process.env.QARVO_CHROMIUM ?? "/usr/bin/chromium";
const ready = "[data-gate],[data-screen]";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function devTools(port, child) {
  for (;;) {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/json/version`);
      if (r.ok) return;
    } catch {
      // not yet
    }
    if (child.exitCode !== null) throw new Error("process ended before its DevTools port opened");
    await sleep(20);
  }
}

async function findPage(browser, prefix) {
  for (;;) {
    const page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(prefix));
    if (page) return page;
    await sleep(20);
  }
}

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

// Ends the process and everything it started (its own process group).
async function stop(child) {
  const gone = new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once("exit", r)));
  try {
    process.kill(-child.pid, "SIGTERM");
  } catch {
    // already gone
  }
  await gone;
  await sleep(200);
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch {
    // nothing left
  }
}

const cleanEnv = () =>
  Object.fromEntries(Object.entries(process.env).filter(([k]) => !/^(DISPLAY|WAYLAND_DISPLAY|DBUS_SESSION_BUS_ADDRESS|QARVO_)/.test(k)));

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

// The same built page from a file: absolute asset paths made relative, file access allowed.
function fileCopy() {
  const dir = mkdtempSync(join(tmpdir(), "qarvo-ui-bench-dist-"));
  cpSync(dist, dir, { recursive: true });
  const index = join(dir, "index.html");
  writeFileSync(index, readFileSync(index, "utf8").replace(/(src|href)="\//g, '$1="./'));
  return dir;
}

async function runBare(dir) {
  const profile = mkdtempSync(join(tmpdir(), "qarvo-ui-bench-profile-"));
  const port = await freePort();
  const started = Date.now();
  const child = spawn(
    chromiumPath,
    [
      "--headless=new",
      "--no-sandbox",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--allow-file-access-from-files",
      `--user-data-dir=${profile}`,
      "--remote-debugging-address=127.0.0.1",
      `--remote-debugging-port=${port}`,
      `file://${dir}/index.html`,
    ],
    { env: cleanEnv(), stdio: "ignore", detached: true },
  );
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

const dir = fileCopy();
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
