// The browse map in the shipped app against the fake service's world: the map of the
// generated profiles around Berlin (clusters, faces, the own circle, the fake's raster
// tiles), dragged back and forth by the mouse; the frame-time p95 while it moves. Beside
// it the same drag on a bare maplibre-gl page (bare-map.html: the app's own copy of the
// library, a map of the same size, style and tiles from the same fake tile host) opened in
// the app's own browser, so both draw with the same engine and settings. The two take
// turns, ten seconds each, twice. Goals: the p95 at most two refresh intervals, and at
// most 1.1 times the bare page's. Beside them, the CPU time each frame cost the browser's
// processes: headless without a GPU, a map's canvas is drawn by the GPU process in
// software, and that figure says where the frames went whatever the machine's load.
//
//   node bench/ui/map_pan.mjs <build dir>
//
// UI_BENCH_TRACE=<folder> records a DevTools performance trace of the first drag of each
// (map-pan.json, map-pan-bare.json).

/* global requestAnimationFrame, window, document, getComputedStyle -- in the page's own functions */

import { createReadStream, existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { request as httpsRequest } from "node:https";
import { createRequire } from "node:module";
import { basename, join, resolve } from "node:path";
import { devTools, findPage, spawnAppOn, startFakeService, stop, treeCpu, useDevicePositionThroughScreens } from "./chromium.mjs";

const here = import.meta.dirname;
const require = createRequire(join(here, "../../ui/package.json"));
const { chromium } = require("playwright-core");

const build = resolve(process.argv[2] ?? "build");
const alex = { email: "alex@example.test", password: "Sunny-Day-42" };
const rounds = 2;
const dragMs = 10_000;
const libraryDir = join(here, "../../ui/node_modules/maplibre-gl/dist");

// One local origin for the bare page: the page, the library's files, and everything else
// asked of the fake service's tile host (its styles and tiles), trusted by its own CA.
function serveBarePage(service) {
  const ca = readFileSync(service.caFile);
  const types = { ".html": "text/html", ".mjs": "text/javascript", ".css": "text/css", ".map": "application/json" };
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://localhost").pathname;
    const send = (file) => {
      res.writeHead(200, { "content-type": types[file.slice(file.lastIndexOf("."))] ?? "application/octet-stream" });
      createReadStream(file).pipe(res);
    };
    if (path === "/") return send(join(here, "bare-map.html"));
    if (path.startsWith("/maplibre/")) {
      const file = join(libraryDir, basename(path));
      if (existsSync(file)) return send(file);
      res.writeHead(404).end();
      return;
    }
    const upstream = httpsRequest(`${service.baseUrl}${req.url}`, { ca, method: "GET" }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    upstream.on("error", () => res.writeHead(502).end());
    upstream.end();
  });
  return new Promise((ready) => server.listen(0, "127.0.0.1", () => ready({ server, origin: `http://127.0.0.1:${server.address().port}` })));
}

// The page's refresh interval: the median gap between animation frames while nothing moves.
const refreshInterval = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        const gaps = [];
        let last;
        const step = (now) => {
          if (last !== undefined) gaps.push(now - last);
          last = now;
          if (gaps.length < 60) requestAnimationFrame(step);
          else resolve(gaps.sort((a, b) => a - b)[30]);
        };
        requestAnimationFrame(step);
      }),
  );

// The mouse drags the map in `box` back and forth for the drag's time; the frame times the
// page saw meanwhile (only the drag's, not the idle ones while a trace starts or is
// written), and the CPU time the app's processes spent, by kind.
async function drag(page, box, pid) {
  await page.bringToFront();
  const cx = box.x + box.width / 2,
    cy = box.y + box.height / 2;
  await page.evaluate(() => {
    const w = window;
    w.__frames = [];
    w.__stop = false;
    let last = performance.now();
    const step = (now) => {
      w.__frames.push(now - last);
      last = now;
      if (!w.__stop) requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  const cpuBefore = treeCpu(pid);
  const end = Date.now() + dragMs;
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
  const cpuAfter = treeCpu(pid);
  const cpu = Object.fromEntries(Object.entries(cpuAfter).map(([kind, ms]) => [kind, ms - (cpuBefore[kind] ?? 0)]));
  return { frames, cpu };
}

// The p95 of the frame times, each counted as the whole refresh intervals it spans (the
// page's clock is coarsened with jitter: an on-time frame reads a little over or under),
// and the clock's own p95.
function summary(frames, interval) {
  const raw = [...frames].sort((a, b) => a - b);
  const spans = raw.map((f) => Math.max(1, Math.round(f / interval)));
  const at95 = Math.floor(raw.length * 0.95);
  return { p95: spans[at95] * interval, rawP95: raw[at95], late: spans.filter((n) => n > 1).length, count: raw.length };
}

const perFrame = (cpu, count) =>
  Object.entries(cpu)
    .map(([kind, ms]) => [kind, ms / count])
    .sort((a, b) => b[1] - a[1])
    .map(([kind, ms]) => `${kind} ${ms.toFixed(1)}`)
    .join(", ");

const service = await startFakeService(build);
const { child, port, base } = await spawnAppOn(build, service, "map-pan");

let browser;
let server;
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
  await useDevicePositionThroughScreens(browser, page);
  await page.getByRole("list", { name: "Profiles nearby" }).getByRole("listitem").first().waitFor();

  // Which of the tile host's two styles the app draws (the scheme decides).
  const styleAsked = service.nextRequest((r) => /^GET \/gl\/[\w-]+\/style\.json/.test(r));
  await page.getByRole("button", { name: "Map", exact: true }).click();
  await page.locator('[data-map-state="ready"]').waitFor();
  const question = page.getByRole("dialog", { name: "How do you want to be seen?" });
  await question.getByRole("button", { name: "Done" }).click();
  await question.waitFor({ state: "detached" });
  const map = page.getByRole("region", { name: "Map of nearby profiles" });
  await map.locator(".mp-cluster").first().waitFor();
  const box = await map.boundingBox();
  const stylePath = (await styleAsked).split(" ")[1];
  // The dark style is drawn recoloured in the theme's colours; on this style that is its
  // background alone, which the bare page takes over.
  const themeBackground = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--bg").trim());
  const background = stylePath.includes("dark") && /^#[0-9a-f]{3,6}$/i.test(themeBackground) ? themeBackground : "";

  const served = await serveBarePage(service);
  server = served.server;
  const origin = served.origin;
  const bare = await page.context().newPage();
  await bare.setViewportSize({ width: 1280, height: 800 });
  bare.setDefaultTimeout(180_000);
  const where = new URLSearchParams({
    x: String(box.x),
    y: String(box.y),
    w: String(box.width),
    h: String(box.height),
    lat: "52.5201",
    lon: "13.4049",
    // The app's map opens on a known place at this zoom.
    zoom: "13",
    style: `${service.baseUrl}${stylePath}`,
    background,
  });
  await bare.goto(`${origin}/?${where}`);
  await bare.locator('#map[data-map-state="ready"]').waitFor();
  const bareBox = await bare.locator("#map").boundingBox();

  const traceDir = process.env.UI_BENCH_TRACE ? resolve(process.env.UI_BENCH_TRACE) : null;
  const categories = ["devtools.timeline", "disabled-by-default-devtools.timeline", "disabled-by-default-devtools.timeline.frame", "v8.execute", "disabled-by-default-v8.cpu_profiler", "toplevel"];
  if (traceDir) mkdirSync(traceDir, { recursive: true });
  const sides = [
    { name: "app", page, box, trace: "map-pan.json", frames: [], cpu: {} },
    { name: "bare", page: bare, box: bareBox, trace: "map-pan-bare.json", frames: [], cpu: {} },
  ];
  for (const side of sides) side.interval = await refreshInterval(side.page);
  // Tiles asked of the tile host while a map moves over ground it has already drawn: a
  // tile asked again was dropped, or not kept where the browser could find it.
  let tilesAsked = 0;
  void service.nextRequest((r) => {
    if (r.startsWith("GET /tiles/")) tilesAsked++;
    return false;
  });
  for (let round = 0; round < rounds; round++) {
    for (const side of sides) {
      const tracing = traceDir && round === 0;
      if (tracing) await browser.startTracing(side.page, { path: join(traceDir, side.trace), categories });
      const asked = tilesAsked;
      const { frames, cpu } = await drag(side.page, side.box, child.pid);
      side.tiles = (side.tiles ?? 0) + tilesAsked - asked;
      if (tracing) await browser.stopTracing();
      side.frames.push(...frames);
      for (const [kind, ms] of Object.entries(cpu)) side.cpu[kind] = (side.cpu[kind] ?? 0) + ms;
    }
  }

  const fmt = (ms) => ms.toFixed(1);
  for (const side of sides) {
    side.summary = summary(side.frames, side.interval);
    const s = side.summary;
    console.log(`map pan, ${side.name}: ${s.count} frames, refresh interval ${side.interval.toFixed(2)} ms, ${s.late} late; p95 ${fmt(s.p95)} ms (the clock's readings ${fmt(s.rawP95)} ms)`);
    console.log(`map pan, ${side.name}: CPU per frame, ms: ${perFrame(side.cpu, s.count)}; tiles asked of the tile host while dragging: ${side.tiles}`);
  }
  console.log(`map pan: both maps ${Math.round(box.width)}×${Math.round(box.height)} px, the bare page's ${Math.round(bareBox.width)}×${Math.round(bareBox.height)}`);
  const [app, reference] = sides.map((side) => side.summary);
  const twoIntervals = 2 * sides[0].interval;
  console.log(`ratio: map pan frame p95, ms vs two refresh intervals|${fmt(app.p95)}|${fmt(twoIntervals)}|${(app.p95 / twoIntervals).toFixed(2)}|<= 1.0`);
  console.log(`ratio: map pan frame p95, ms vs a bare maplibre-gl page|${fmt(app.p95)}|${fmt(reference.p95)}|${(app.p95 / reference.p95).toFixed(2)}|<= 1.1`);
  // Frames stretch with the machine's load; what a frame costs the browser hardly does.
  const cpuPerFrame = (side) => Object.values(side.cpu).reduce((a, b) => a + b, 0) / side.summary.count;
  const [appCpu, bareCpu] = sides.map(cpuPerFrame);
  console.log(`ratio: map pan browser CPU per frame, ms vs a bare maplibre-gl page|${fmt(appCpu)}|${fmt(bareCpu)}|${(appCpu / bareCpu).toFixed(2)}|info`);
} finally {
  server?.close();
  await browser?.close().catch(() => {});
  await stop(child);
  rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  service.stop();
}
