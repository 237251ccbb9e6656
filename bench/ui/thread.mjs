// The open conversation in the shipped app against the fake service:
//  - a conversation of 100,000 messages: from the row's click to the first messages
//    painted, and the page's heap once it shows; then paging back 5,000 messages and the
//    frame times of scrolling through them (p95), with the heap after (it should stay flat:
//    the list draws only the rows in view); the p95 counts each frame in the whole refresh
//    intervals it spans, as the grid bench does (the page's clock is coarsened with jitter,
//    so an on-time frame can read a little over one interval), beside the clock's own p95;
//  - a text from the Send button to its echo shown as sent (median).
//
//   node bench/ui/thread.mjs <build dir> [sends]
//
// With UI_BENCH_PROFILE=<dir> the page's CPU profiles of the open, the paging back and the
// sends are written there (open them in DevTools' Performance panel), and the app's base
// folder (its logs) is kept. With UI_BENCH_TRACE=<dir> a DevTools performance trace of the
// open, the scroll pass and the first sends is written there instead, with a summary of
// the renderer's style, layout, paint and script time.

/* global window, document, MutationObserver, requestAnimationFrame -- in the page's own functions */

import { rmSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { cpuProfiled, devTools, findPage, median, signInThroughScreens, spawnAppOn, startFakeService, stop } from "./chromium.mjs";
import { tracer } from "./trace.mjs";

const here = import.meta.dirname;
const require = createRequire(join(here, "../../ui/package.json"));
const { chromium } = require("playwright-core");

const build = resolve(process.argv[2] ?? "build");
const sends = Number(process.argv[3] ?? 10);
const profileDir = process.env.UI_BENCH_PROFILE;
const traceDir = process.env.UI_BENCH_TRACE ? resolve(process.env.UI_BENCH_TRACE) : undefined;
const HISTORY = 100_000;
const BACK = 5000;

const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

const service = await startFakeService(build);
const { child, port, base } = await spawnAppOn(build, service, "thread");

let open;
let heapOpen;
let heapBack;
let loaded;
const frames = [];
const echoes = [];
try {
  await service.control({ op: "chat-history", with: "1002", count: HISTORY });
  await devTools(port, child);
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const page = await findPage(browser, "http://app.localhost/");
  const cdp = await page.context().newCDPSession(page);
  const heap = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    return (await cdp.send("Runtime.getHeapUsage")).usedSize / 1e6;
  };
  const traced = tracer(page, traceDir);
  // A step is either profiled or traced: both at once would each skew the other.
  const profiling = (name, work) => (traceDir ? traced(name, work) : cpuProfiled(cdp, profileDir, name, work));
  await signInThroughScreens(page);
  await page.locator('[data-nav="inbox"]').click();
  await page.getByRole("status").filter({ hasText: "Connected" }).waitFor({ timeout: 30_000 });

  const sam = page.getByRole("listitem", { name: "Sam", exact: true }).locator(".chat-row-main");
  await sam.waitFor();
  await page.evaluate(() => {
    const w = window;
    w.__painted = undefined;
    new MutationObserver((_, observer) => {
      if (!document.querySelector(".thread-pane .thread-message")) return;
      observer.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(() => (w.__painted = performance.now())));
    }).observe(document.body, { childList: true, subtree: true });
    document.addEventListener("click", () => (w.__pressed ??= performance.now()), { capture: true, once: true });
  });
  // Playwright sets up its own helper script in the page's world on the first wait for a
  // function there: a script of its size took 20–80 ms of the page's thread, inside the
  // timed open. Set up here instead.
  await page.waitForFunction(() => true);
  await profiling("open", async () => {
    await sam.click();
    await page.waitForFunction(() => window.__painted !== undefined, null, { timeout: 30_000 });
  });
  open = await page.evaluate(() => window.__painted - window.__pressed);
  heapOpen = await heap();

  // Paging back: keep the list at its top until 5,000 older messages are in (day headers
  // are rows too, so the count is a little over).
  const rows = () => page.evaluate(() => Number(document.querySelector(".thread-list")?.getAttribute("data-count") ?? 0));
  const first = await rows();
  const deadline = Date.now() + 600_000;
  // Too long a step to trace: only profiled.
  await cpuProfiled(cdp, profileDir, "paging", async () => {
    while (Date.now() < deadline && (await rows()) - first < BACK) {
      await page.evaluate(() => {
        const el = document.querySelector(".thread-list");
        el.scrollTop = 0;
        el.dispatchEvent(new Event("scroll"));
      });
      await page.waitForTimeout(20);
    }
  });
  loaded = (await rows()) - first;

  // Frame times while scrolling through what was loaded, a screen at a time.
  frames.push(
    ...(await profiling("scroll", () => page.evaluate(async () => {
      const el = document.querySelector(".thread-list");
      const out = [];
      let before = performance.now();
      for (let top = 0; top < el.scrollHeight; top += el.clientHeight) {
        el.scrollTop = top;
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        out.push(now - before);
        before = now;
      }
      return out;
    }))),
  );
  heapBack = await heap();

  // Send to echo: from the click on Send to the message shown as sent.
  await page.evaluate(() => {
    const el = document.querySelector(".thread-list");
    el.scrollTop = el.scrollHeight;
  });
  for (let i = 0; i < sends; i++) {
    const text = `bench send ${i}`;
    await page.getByRole("textbox", { name: "Message" }).fill(text);
    await page.evaluate((text) => {
      const w = window;
      w.__sent = undefined;
      w.__clicked = undefined;
      const shown = () =>
        [...document.querySelectorAll(".thread-pane .thread-message.mine")].some(
          (m) => m.textContent?.startsWith(text) && !m.hasAttribute("data-state") && !m.getAttribute("data-message")?.startsWith("local:"),
        );
      new MutationObserver((_, observer) => {
        if (!shown()) return;
        observer.disconnect();
        requestAnimationFrame(() => (w.__sent = performance.now()));
      }).observe(document.body, { childList: true, subtree: true, attributes: true });
      document.addEventListener("click", () => (w.__clicked ??= performance.now()), { capture: true, once: true });
    }, text);
    await (traceDir && i >= 3 ? (_name, work) => work() : profiling)(`send-${i}`, async () => {
      await page.locator(".thread-composer").getByRole("button", { name: "Send", exact: true }).click();
      await page.waitForFunction(() => window.__sent !== undefined, null, { timeout: 30_000 });
    });
    echoes.push(await page.evaluate(() => window.__sent - window.__clicked));
  }
  await browser.close();
} finally {
  await stop(child);
  if (profileDir) console.log(`app base kept at ${base}`);
  else rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  service.stop();
}

const ms = (x) => x.toFixed(1);
const rawP95 = percentile(frames, 0.95);
// The refresh interval is the mean of the readings within a sixth of 60 Hz's (the
// shortest reading is no guide here: under load a frame that was late is often followed by
// a short one); each reading counts as the whole intervals it spans.
const nominal = 1000 / 60;
const single = frames.filter((f) => Math.abs(f - nominal) < nominal / 6);
const interval = single.length >= frames.length / 10 ? single.reduce((a, b) => a + b, 0) / single.length : nominal;
const spans = frames.map((f) => Math.max(1, Math.round(f / interval)));
const p95 = percentile(spans, 0.95) * interval;
const late = spans.filter((n) => n > 1).length;
console.log(
  `conversation of ${HISTORY} messages: open to first rows ${ms(open)} ms, heap ${heapOpen.toFixed(1)} MB; ` +
    `after paging back ${loaded} messages heap ${heapBack.toFixed(1)} MB, scroll frame p95 ${ms(p95)} ms over ${frames.length} frames ` +
    `(refresh interval ${interval.toFixed(2)} ms, ${late} late; p95 of the clock's readings ${ms(rawP95)} ms); ` +
    `send to echo ${echoes.map(ms).join(", ")} ms`,
);
console.log(`ratio: conversation open to first rows painted vs 150 ms budget (ms)|${ms(open)}|150|${(open / 150).toFixed(2)}|<= 1.0`);
console.log(`ratio: scroll frame time p95 vs 16.7 ms budget (ms)|${ms(p95)}|16.7|${(p95 / 16.7).toFixed(2)}|<= 1.0`);
console.log(`ratio: heap after paging back vs heap at open (MB)|${heapBack.toFixed(1)}|${heapOpen.toFixed(1)}|${(heapBack / heapOpen).toFixed(2)}|<= 1.5`);
console.log(`ratio: send to echo shown as sent, median vs 50 ms budget (ms)|${ms(median(echoes))}|50|${(median(echoes) / 50).toFixed(2)}|<= 1.0`);
