// The browse map in the shipped app against the fake service's world: the map of the
// generated profiles around Berlin (clusters, faces, the own circle, the fake's raster
// tiles), dragged back and forth by the mouse for ten seconds; the frame-time p95 while
// it moves. Goal: at most 33 ms. Beside it, the CPU time each frame cost the browser's
// processes: headless without a GPU, the map's canvas is drawn by the GPU process in
// software, and that figure says where the frames went whatever the machine's load.
//
//   node bench/ui/map_pan.mjs <build dir>
//
// UI_BENCH_TRACE=<folder> records a DevTools performance trace of the drag (map-pan.json).

/* global requestAnimationFrame, window -- in the page's own functions */

import { mkdirSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { devTools, findPage, spawnAppOn, startFakeService, stop, treeCpu } from "./chromium.mjs";

const here = import.meta.dirname;
const require = createRequire(join(here, "../../ui/package.json"));
const { chromium } = require("playwright-core");

const build = resolve(process.argv[2] ?? "build");
const alex = { email: "alex@example.test", password: "Sunny-Day-42" };

const service = await startFakeService(build);
const { child, port, base } = await spawnAppOn(build, service, "map-pan");

let browser;
try {
  await devTools(port, child);
  browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const page = await findPage(browser, "http://app.localhost/");
  await page.setViewportSize({ width: 1280, height: 800 });
  // A loaded machine takes its time over the first start: every wait below is a long one.
  page.setDefaultTimeout(180_000);
  const skip = page.getByRole("button", { name: "Skip for now" });
  await Promise.race([skip.waitFor(), page.locator("[data-screen]").first().waitFor()]);
  if (await skip.isVisible()) await skip.click();
  await page.locator("[data-screen]").first().waitFor();
  // The grid's one-time gesture introduction would cover the list: it counts as seen.
  await page.evaluate(() => localStorage.setItem("tz-grid-gestures-intro-seen", "true"));
  await page.goto("http://app.localhost/auth/sign-in");
  await page.locator('[data-screen="/auth/sign-in"]').waitFor();
  await page.getByLabel("Email", { exact: true }).fill(alex.email);
  await page.getByLabel("Password", { exact: true }).fill(alex.password);
  await page.getByRole("button", { name: "Sign In", exact: true }).click();
  await page.waitForURL((url) => !url.pathname.startsWith("/auth/"));
  await page.locator('[data-screen="/"]').waitFor();
  await (await browser.newBrowserCDPSession()).send("Browser.setPermission", {
    permission: { name: "geolocation" },
    setting: "granted",
    origin: "http://app.localhost",
  });
  await (await page.context().newCDPSession(page)).send("Emulation.setGeolocationOverride", { latitude: 52.5201, longitude: 13.4049, accuracy: 25 });
  await page.getByRole("button", { name: "Set location" }).click();
  await page.getByRole("button", { name: "Use current location" }).click();
  await page.getByRole("list", { name: "Profiles nearby" }).getByRole("listitem").first().waitFor();

  await page.getByRole("button", { name: "Map", exact: true }).click();
  await page.locator('[data-map-state="ready"]').waitFor();
  const question = page.getByRole("dialog", { name: "How do you want to be seen?" });
  await question.getByRole("button", { name: "Done" }).click();
  await question.waitFor({ state: "detached" });
  const map = page.getByRole("region", { name: "Map of nearby profiles" });
  await map.locator(".mp-cluster").first().waitFor();
  const box = await map.boundingBox();

  const cx = box.x + box.width / 2,
    cy = box.y + box.height / 2;
  const traceDir = process.env.UI_BENCH_TRACE ? resolve(process.env.UI_BENCH_TRACE) : null;
  if (traceDir) {
    mkdirSync(traceDir, { recursive: true });
    const categories = ["devtools.timeline", "disabled-by-default-devtools.timeline", "disabled-by-default-devtools.timeline.frame", "v8.execute", "disabled-by-default-v8.cpu_profiler", "toplevel"];
    await browser.startTracing(page, { path: join(traceDir, "map-pan.json"), categories });
  }
  // Frames counted in the page while the mouse drags the map from the outside; only the
  // drag's, not the idle ones while a trace starts or is written.
  await page.evaluate(() => {
    const w = window;
    w.__frames = [];
    let last = performance.now();
    const step = (now) => {
      w.__frames.push(now - last);
      last = now;
      if (!w.__stop) requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  const cpuBefore = treeCpu(child.pid);
  const end = Date.now() + 10_000;
  let direction = 1;
  while (Date.now() < end) {
    await page.mouse.move(cx - direction * 250, cy - direction * 120);
    await page.mouse.down();
    await page.mouse.move(cx + direction * 250, cy + direction * 120, { steps: 30 });
    await page.mouse.up();
    direction = -direction;
  }
  const frames = await page.evaluate(() => {
    const w = window;
    w.__stop = true;
    return w.__frames.slice(1);
  });
  const cpuAfter = treeCpu(child.pid);
  if (traceDir) await browser.stopTracing();
  const perFrame = Object.entries(cpuAfter)
    .map(([kind, ms]) => [kind, (ms - (cpuBefore[kind] ?? 0)) / frames.length])
    .sort((a, b) => b[1] - a[1])
    .map(([kind, ms]) => `${kind} ${ms.toFixed(1)}`);
  console.log(`map pan CPU per frame, ms: ${perFrame.join(", ")}`);
  const sorted = frames.sort((a, b) => a - b);
  const p95 = sorted[Math.floor(sorted.length * 0.95)];
  console.log(`ratio: map pan frame p95, ms vs 33 ms (${sorted.length} frames)|${p95.toFixed(1)}|33|${(p95 / 33).toFixed(2)}|<= 1.0`);
} finally {
  await browser?.close().catch(() => {});
  await stop(child);
  rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  service.stop();
}
