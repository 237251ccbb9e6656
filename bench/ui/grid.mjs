// The browse grid in the shipped app against the fake service's world: the first cards
// painted when the list comes back from the memory cache (back to the screen within the
// run) and from the offline copy (a reload), each from the screen's mount; then ten
// seconds of scrolling through 500 cards: the frame-time p95 in whole refresh intervals
// (the page's clock is too coarse to tell an on-time frame from one 0.1 ms over) and the
// long tasks.
//
//   node bench/ui/grid.mjs <build dir> [runs]
//
// UI_BENCH_TRACE=<folder> records a DevTools performance trace of the first run from each
// cache and of the scroll there (grid-memory.json, grid-offline.json, grid-scroll.json),
// and prints where the page's main thread spent the span each first-cards row times.
// UI_BENCH_TRACE_EXTRA=<category,...> adds trace categories, for example
// disabled-by-default-devtools.timeline.invalidationTracking to see what dirtied style.

/* global document, requestAnimationFrame, history, dispatchEvent, PopStateEvent, MutationObserver -- in the page's own functions */

import { mkdirSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { devTools, findPage, median, spawnAppOn, startFakeService, stop, useDevicePositionThroughScreens } from "./chromium.mjs";
import { summarise } from "./trace.mjs";

const here = import.meta.dirname;
const require = createRequire(join(here, "../../ui/package.json"));
const { chromium } = require("playwright-core");

const build = resolve(process.argv[2] ?? "build");
const runs = Number(process.argv[3] ?? 5);
const alex = { email: "alex@example.test", password: "Sunny-Day-42" };

const traceDir = process.env.UI_BENCH_TRACE ? resolve(process.env.UI_BENCH_TRACE) : null;
if (traceDir) mkdirSync(traceDir, { recursive: true });
const traceCategories = ["devtools.timeline", "disabled-by-default-devtools.timeline", "disabled-by-default-devtools.timeline.frame", "v8.execute", "blink.user_timing", "disabled-by-default-v8.cpu_profiler", "toplevel", "loading", ...(process.env.UI_BENCH_TRACE_EXTRA?.split(",").filter(Boolean) ?? [])];
// Records what `work` makes the page do, when traces are asked for.
// A first-cards trace is summed up over the span the row times (the page's marks).
async function traced(browser, page, name, work) {
  if (!traceDir || !name) return work();
  await browser.startTracing(page, { path: join(traceDir, `grid-${name}.json`), categories: traceCategories });
  try {
    return await work();
  } finally {
    const trace = JSON.parse((await browser.stopTracing()).toString("utf8"));
    if (!name.startsWith("scroll")) console.log(`trace ${name}, screen to first cards: ${summarise(trace, ["bench:screen", "bench:cards"])}`);
  }
}

const service = await startFakeService(build);
const { child, port, base } = await spawnAppOn(build, service, "grid");

// From the screen's mark appearing to the first card painted (a frame after it is there).
const firstCards = () =>
  new Promise((resolve) => {
    let mounted;
    const check = (observer) => {
      if (mounted === undefined && document.querySelector('[data-screen="/"]')) {
        mounted = performance.now();
        // Marks for a trace: the span the row times.
        performance.mark("bench:screen", { startTime: mounted });
      }
      if (mounted === undefined || !document.querySelector(".bw-card")) return;
      observer?.disconnect();
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          const painted = performance.now();
          performance.mark("bench:cards", { startTime: painted });
          // After a reload the page's clock starts at the navigation: `painted` is then the
          // whole way from reload to cards, the mount included.
          resolve({ span: painted - mounted, sinceStart: painted });
        }),
      );
    };
    const observer = new MutationObserver(() => check(observer));
    // The document itself: right after a reload commits there may be no body yet.
    observer.observe(document, { childList: true, subtree: true });
  });

let browser;
try {
  await devTools(port, child);
  browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const page = await findPage(browser, "http://app.localhost/");
  await page.setViewportSize({ width: 1280, height: 800 });
  // A loaded machine takes its time over the first start: every wait below is a long one.
  page.setDefaultTimeout(180_000);
  // Past the first-run introduction, to the sign-in screen.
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
  // Signed in, the app's layout and the browse screen come before its buttons are used.
  await page.waitForURL((url) => !url.pathname.startsWith("/auth/"));
  await page.locator(".main-layout").waitFor();
  await page.locator('[data-screen="/"]').waitFor();
  await useDevicePositionThroughScreens(browser, page);
  const grid = page.getByRole("list", { name: "Profiles nearby" });
  await grid.getByRole("listitem").first().waitFor();
  // 500 cards in the list: scroll until the pages are in.
  for (let i = 0; i < 200; i++) {
    const count = await grid.evaluate((el) => Number(el.querySelector("[aria-setsize]")?.getAttribute("aria-setsize") ?? 0));
    if (count >= 500) break;
    await grid.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await new Promise((r) => setTimeout(r, 150));
  }

  const memory = [];
  const offline = [];
  const fromReload = [];
  for (let i = 0; i < runs; i++) {
    await page.evaluate(() => {
      history.pushState(null, "", "/settings");
      dispatchEvent(new PopStateEvent("popstate"));
    });
    await page.locator('[data-screen="/settings"]').waitFor();
    memory.push(
      await traced(browser, page, i === 0 ? "memory" : null, async () => {
        const painted = page.evaluate(firstCards);
        await page.evaluate(() => {
          history.pushState(null, "", "/");
          dispatchEvent(new PopStateEvent("popstate"));
        });
        return (await painted).span;
      }),
    );

    const reloaded = await traced(browser, page, i === 0 ? "offline" : null, async () => {
      await page.reload({ waitUntil: "commit" });
      return page.evaluate(firstCards);
    });
    offline.push(reloaded.span);
    fromReload.push(reloaded.sinceStart);
  }

  // Ten seconds of scrolling down through the list and back.
  await grid.getByRole("listitem").first().waitFor();
  const scrollTen = () => grid.evaluate(
    (el) =>
      new Promise((resolve) => {
        const longTasks = [];
        const observer = new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => e.duration)));
        observer.observe({ type: "longtask", buffered: false });
        const frames = [];
        let last = performance.now();
        const end = last + 10_000;
        let direction = 1;
        const step = (now) => {
          frames.push(now - last);
          last = now;
          if (el.scrollTop + el.clientHeight >= el.scrollHeight - 2) direction = -1;
          else if (el.scrollTop <= 0) direction = 1;
          el.scrollBy(0, direction * 60);
          if (now < end) requestAnimationFrame(step);
          else {
            observer.disconnect();
            const raw = frames.slice(1).sort((a, b) => a - b);
            // The page's clock is coarsened to 0.1 ms with jitter, so a frame on time at 60 Hz
            // (16.67 ms) reads 16.5 to 16.8 ms, and about one in twenty reads 16.8: the 95th
            // percentile of the readings sits on the goal even when no frame is late. Each
            // reading counts as the whole refresh intervals it spans instead, the interval
            // being the mean of the readings that span one (the shortest and those near it).
            const single = raw.filter((f) => f < raw[0] * 1.5);
            const interval = single.reduce((a, b) => a + b, 0) / single.length;
            const spans = raw.map((f) => Math.max(1, Math.round(f / interval)));
            resolve({
              p95: spans[Math.floor(spans.length * 0.95)] * interval,
              rawP95: raw[Math.floor(raw.length * 0.95)],
              interval,
              late: spans.filter((n) => n > 1).length,
              frames: raw.length,
              longTasks,
            });
          }
        };
        requestAnimationFrame(step);
      }),
  );
  const scroll = await traced(browser, page, "scroll", scrollTen);

  // The same with the grid's pictures blurred (the grid's own blur switch, as the Media &
  // Content screen stores it): the list comes back from its offline copy after the reload.
  await page.evaluate(() => {
    const stored = JSON.parse(localStorage.getItem("app_preferences") ?? "{}");
    localStorage.setItem("app_preferences", JSON.stringify({ ...stored, blurGridProfilePictures: true }));
  });
  await page.reload();
  await grid.locator("img.bw-card-photo.k-blurred").first().waitFor();
  const blurred = await traced(browser, page, "scroll-blurred", scrollTen);

  const fmt = (ms) => ms.toFixed(1);
  console.log(`runs: ${runs}`);
  console.log(`first cards from memory (ms): ${memory.map(fmt).join(", ")}; from the offline copy: ${offline.map(fmt).join(", ")}`);
  console.log(`ratio: grid first cards from the memory cache, ms vs 100 ms|${fmt(median(memory))}|100|${(median(memory) / 100).toFixed(2)}|<= 1.0`);
  console.log(`ratio: grid first cards from the offline copy, ms vs 100 ms|${fmt(median(offline))}|100|${(median(offline) / 100).toFixed(2)}|<= 1.0`);
  // Not a goal: shows whether a shorter span above only moved the mount later.
  console.log(`from the reload to the first cards (ms): ${fromReload.map(fmt).join(", ")}; median ${fmt(median(fromReload))}`);
  console.log(`scroll: ${scroll.frames} frames, refresh interval ${scroll.interval.toFixed(2)} ms, ${scroll.late} late; p95 of the clock's readings ${fmt(scroll.rawP95)} ms`);
  console.log(`ratio: grid scroll frame p95, ms vs 16.7 ms (${scroll.frames} frames)|${fmt(scroll.p95)}|16.7|${(scroll.p95 / 16.7).toFixed(2)}|<= 1.0`);
  const longest = Math.max(0, ...scroll.longTasks);
  console.log(`long tasks while scrolling: ${scroll.longTasks.length}, longest ${fmt(longest)} ms (goal: none over 50 ms)`);
  console.log(`scroll with blur on: ${blurred.frames} frames, refresh interval ${blurred.interval.toFixed(2)} ms, ${blurred.late} late; p95 of the clock's readings ${fmt(blurred.rawP95)} ms`);
  console.log(`ratio: grid scroll frame p95 with blur on, ms vs 16.7 ms (${blurred.frames} frames)|${fmt(blurred.p95)}|16.7|${(blurred.p95 / 16.7).toFixed(2)}|<= 1.0`);
  const longestBlurred = Math.max(0, ...blurred.longTasks);
  console.log(`ratio: grid scroll longest task with blur on, ms vs 50 ms|${fmt(longestBlurred)}|50|${(longestBlurred / 50).toFixed(2)}|<= 1.0`);
} finally {
  await browser?.close().catch(() => {});
  await stop(child);
  rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  service.stop();
}
