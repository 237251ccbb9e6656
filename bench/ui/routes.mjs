// A screen's first visit in the shipped app against the fake service's world: signed in,
// the app started afresh on another screen, then the time from the person's click (on the
// navigation bar, or on the inbox's row for a conversation) to the first frame painted
// with the screen's real content in view (its first card, row or message). Browse, the
// inbox, a conversation and settings; every run a new start of the app, so the screen's
// code has not been loaded into the page yet. Goal: at most 150 ms each (median).
//
//   node bench/ui/routes.mjs <build dir> [runs]
//
// Both ends are taken in the page: the click's own time stamp (when the browser took the
// input) and the moment after the frame that draws the content in view is painted (as an
// intersection observer's entry records it). Each run prints where the span
// went: when the screen's frame and its content came, and the files fetched meanwhile.
// UI_BENCH_TRACE=<folder> records a DevTools performance trace of each route's first run
// (route-<name>.json) and prints where the page's main thread spent that span;
// UI_BENCH_PROFILE=<folder> writes the page's sampled CPU profile of it instead
// (route-<name>.cpuprofile), lighter on the page than a trace.

/* global window, document, MutationObserver, IntersectionObserver -- in the page's own functions */

import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { attachApp, cpuProfiled, median, signInThroughScreens, sleep, spawnAppIn, startFakeService, stopApp, useDevicePositionThroughScreens } from "./chromium.mjs";
import { summarise } from "./trace.mjs";

const here = import.meta.dirname;
const require = createRequire(join(here, "../../ui/package.json"));
const { chromium } = require("playwright-core");

const build = resolve(process.argv[2] ?? "build");
const runs = Number(process.argv[3] ?? 5);
const goalMs = 150;
// What start-up does right after the first screen (the background workers, the first reads,
// the realtime connection) gets this long before the click, as a person reads that screen.
const settleMs = 2000;
const traceDir = process.env.UI_BENCH_TRACE ? resolve(process.env.UI_BENCH_TRACE) : null;
const profileDir = process.env.UI_BENCH_PROFILE ? resolve(process.env.UI_BENCH_PROFILE) : null;
if (traceDir) mkdirSync(traceDir, { recursive: true });
// No sampling of the page's functions: on a busy machine it cost the page more than the
// span itself (UI_BENCH_PROFILE samples them alone).
const traceCategories = ["devtools.timeline", "disabled-by-default-devtools.timeline", "disabled-by-default-devtools.timeline.frame", "v8.execute", "blink.user_timing", "toplevel", "loading"];

const firstCard = '[data-screen="/"] .bw-card';
const firstConversation = '[data-screen="/chat"] ul.chat-rows > li';
const firstSetting = '[data-screen="/settings"] .settings-link';
const firstMessage = ".thread-pane .thread-message";

// Each route: how the start reaches the screen the click is made on, what is clicked, and
// the content that counts as the route's first paint.
const routes = [
  {
    name: "browse",
    path: "/",
    // The app opens on browse: it is started on settings instead, a fresh page there.
    async before(page) {
      await page.goto("http://app.localhost/settings");
      await page.locator(firstSetting).first().waitFor();
    },
    click: '[data-nav="browse"]',
    screen: '[data-screen="/"]',
    content: firstCard,
  },
  { name: "inbox", path: "/chat", click: '[data-nav="inbox"]', screen: '[data-screen="/chat"]', content: firstConversation },
  {
    name: "a conversation",
    path: "/chat/<id>",
    async before(page) {
      await page.locator('[data-nav="inbox"]').click();
      await page.locator(firstConversation).first().waitFor();
    },
    click: '[data-screen="/chat"] li[aria-label="Sam"] .chat-row-main',
    screen: ".thread-pane",
    content: firstMessage,
  },
  { name: "settings", path: "/settings", click: '[data-nav="settings"]', screen: '[data-screen="/settings"]', content: firstSetting },
];

// Resolves with the span from the next click in the page to the first frame painted after
// `content` is in view, and where that span went: when the screen's frame (`screen`) came
// and its content, and the files the page fetched meanwhile (its code, by name). Marks both
// ends for a trace (bench:click, bench:painted).
function armFirstPaint({ screen, content }) {
  const w = window;
  w.__routePaint = new Promise((resolve) => {
    let clickedAt;
    let screenAt;
    let contentAt;
    let shown = null;
    let done = false;
    // Whether the content is in view is left to an intersection observer: the browser works
    // that out once the frame that lays it out is painted. Asking for the element's box
    // here would lay the page out early.
    const visible = new IntersectionObserver((entries) => {
      const seen = entries.at(-1);
      if (done || !seen.isIntersecting || seen.boundingClientRect.width === 0 || seen.boundingClientRect.height === 0) return;
      done = true;
      // The entry's own time is when the browser worked it out, after that frame's paint;
      // the report itself may wait behind other tasks.
      const painted = seen.time;
      visible.disconnect();
      added.disconnect();
      performance.mark("bench:painted", { startTime: painted });
      const fetched = performance
        .getEntriesByType("resource")
        .filter((e) => e.startTime >= clickedAt && e.startTime < painted)
        .map((e) => ({ name: e.name.split("/").pop().split("?")[0], start: e.startTime - clickedAt, end: e.responseEnd - clickedAt }));
      resolve({ span: painted - clickedAt, screen: screenAt - clickedAt, content: contentAt - clickedAt, fetched });
    });
    const check = () => {
      if (done || clickedAt === undefined) return;
      if (screenAt === undefined && document.querySelector(screen)) screenAt = performance.now();
      const el = document.querySelector(content);
      if (!el || el === shown) return;
      // A first element drawn anew is watched in its place.
      if (shown) visible.unobserve(shown);
      else contentAt = performance.now();
      shown = el;
      visible.observe(el);
    };
    const added = new MutationObserver(check);
    added.observe(document, { childList: true, subtree: true });
    document.addEventListener(
      "click",
      (e) => {
        clickedAt = e.timeStamp;
        performance.mark("bench:click", { startTime: clickedAt });
        check();
      },
      { capture: true, once: true },
    );
  });
}

// The CPU time (the thread's own clock, not the wall's) of the page's main thread's tasks
// between the two marks: what the span would shrink to on an idle machine with nothing to
// wait for, whatever else the machine was doing meanwhile.
function mainThreadCpu(trace) {
  const events = trace.traceEvents ?? trace;
  const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain" && events.some((x) => x.pid === e.pid && x.name === "Layout"));
  const at = (name) => events.find((e) => e.name === name && e.pid === main?.pid)?.ts;
  const from = at("bench:click"),
    to = at("bench:painted");
  if (!main || from === undefined || to === undefined) return "?";
  const tasks = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === "X" && e.name === "ThreadControllerImpl::RunTask" && e.ts < to && e.ts + e.dur > from);
  // A task cut by the span's ends counts in proportion.
  const cpu = tasks.reduce((sum, e) => sum + (e.tdur ?? e.dur) * ((Math.min(e.ts + e.dur, to) - Math.max(e.ts, from)) / Math.max(1, e.dur)), 0);
  return (cpu / 1000).toFixed(1);
}

const service = await startFakeService(build);
const base = mkdtempSync(join(tmpdir(), "qarvo-ui-bench-routes-"));
mkdirSync(join(base, "qarvo/instances/b"), { recursive: true });

// The app on the bench's base, its page at the size the other benches use.
async function start() {
  const { child, port } = await spawnAppIn(build, service, base);
  try {
    const { browser, page } = await attachApp(chromium, port, child);
    await page.setViewportSize({ width: 1280, height: 800 });
    // A loaded machine takes its time over a start: every wait below is a long one.
    page.setDefaultTimeout(180_000);
    return { child, browser, page };
  } catch (e) {
    await stopApp(child);
    throw e;
  }
}

async function stopStarted({ child, browser }) {
  await browser.close().catch(() => {});
  await stopApp(child);
}

// Signed in once, placed in Berlin and past the grid's one-time introduction: every later
// start opens signed in on a grid of cards.
async function prepare() {
  const app = await start();
  try {
    const { browser, page } = app;
    await page.evaluate(() => localStorage.setItem("tz-grid-gestures-intro-seen", "true"));
    await signInThroughScreens(page);
    await page.locator('[data-screen="/"]').waitFor();
    await useDevicePositionThroughScreens(browser, page);
    await page.locator(firstCard).first().waitFor();
    // The inbox's first load is kept in the profile as any user's would be.
    await page.locator('[data-nav="inbox"]').click();
    await page.locator(firstConversation).first().waitFor();
    await page.locator('[data-nav="browse"]').click();
    await page.locator(firstCard).first().waitFor();
  } finally {
    await stopStarted(app);
  }
}

// The first run of each route is traced or profiled when asked.
async function visit(route, first) {
  const app = await start();
  try {
    const { browser, page } = app;
    await page.locator(firstCard).first().waitFor();
    await route.before?.(page);
    const target = page.locator(route.click).first();
    await target.waitFor();
    await sleep(settleMs);
    const box = await target.boundingBox();
    if (!box) throw new Error(`nothing to click for ${route.name}`);
    const x = box.x + box.width / 2,
      y = box.y + box.height / 2;
    // The pointer comes to the target first, as a hand does before it presses: what the
    // page does on the way (hover styles, the leave of what it was over) is not the click's.
    await page.mouse.move(x, y);
    await sleep(500);
    await page.evaluate(armFirstPaint, { screen: route.screen, content: route.content });
    // Playwright sets up its helper script in the page on the first wait for a function
    // there; done now, not inside the span.
    await page.waitForFunction(() => true);
    const measure = async () => {
      await page.mouse.down();
      await page.mouse.up();
      return page.evaluate(() => window.__routePaint);
    };
    const name = `route-${route.name.replace(/\W+/g, "-")}`;
    if (!first) return await measure();
    if (profileDir) return await cpuProfiled(await page.context().newCDPSession(page), profileDir, name, measure);
    if (!traceDir) return await measure();
    const file = join(traceDir, `${name}.json`);
    await browser.startTracing(page, { path: file, categories: traceCategories });
    try {
      return await measure();
    } finally {
      const recorded = JSON.parse((await browser.stopTracing()).toString("utf8"));
      console.log(`trace ${route.name}, click to first paint: ${summarise(recorded, ["bench:click", "bench:painted"])}`);
      console.log(`trace ${route.name}: the page's main thread ran ${mainThreadCpu(recorded)} ms of CPU in that span`);
    }
  } finally {
    await stopStarted(app);
  }
}

const fmt = (ms) => ms.toFixed(1);
const spans = new Map(routes.map((r) => [r, []]));
try {
  await prepare();
  // The routes take turns, so a change in the machine's load reaches all of them alike.
  for (let i = 0; i < runs; i++)
    for (const route of routes) {
      const seen = await visit(route, i === 0);
      spans.get(route).push(seen.span);
      // Pictures come by long encoded addresses: names are cut, and a long list shortened.
      const named = seen.fetched.map((f) => `${f.name.slice(0, 32)} ${fmt(f.start)}–${fmt(f.end)}`);
      const files = named.length > 12 ? `${named.slice(0, 12).join(", ")} and ${named.length - 12} more` : named.join(", ");
      console.log(`${route.name}, run ${i + 1}: ${fmt(seen.span)} ms; its frame at ${fmt(seen.screen)}, content at ${fmt(seen.content)}; fetched: ${files || "nothing"}`);
    }
} finally {
  service.stop();
  rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

console.log(`runs: ${runs}, each a new start of the app`);
for (const route of routes) {
  const xs = spans.get(route);
  console.log(`${route.name} (${route.path}) first visit, click to first paint (ms): ${xs.map(fmt).join(", ")}`);
}
for (const route of routes) {
  const m = median(spans.get(route));
  console.log(`ratio: route first visit to paint, ${route.name}, ms vs ${goalMs} ms|${fmt(m)}|${goalMs}|${(m / goalMs).toFixed(2)}|<= 1.0`);
}
