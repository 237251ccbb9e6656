// The inbox of an account with 5,000 conversations, in the shipped app against the fake
// service: from the Inbox button to the first rows painted, and from a live message's
// arrival in the page to its row painted at the top.
//
//   node bench/ui/inbox.mjs <build dir> [runs]
//
// UI_BENCH_TRACE=<folder> writes a performance trace of each open and each re-sort there.

/* global window, document, MutationObserver, requestAnimationFrame -- in the page's own functions */

import { rmSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { devTools, findPage, median, signInThroughScreens, spawnAppOn, startFakeService, stop } from "./chromium.mjs";
import { tracer } from "./trace.mjs";

const here = import.meta.dirname;
const require = createRequire(join(here, "../../ui/package.json"));
const { chromium } = require("playwright-core");

const build = resolve(process.argv[2] ?? "build");
const runs = Number(process.argv[3] ?? 5);
const CONVERSATIONS = 5000;

const service = await startFakeService(build);
const { child, port, base } = await spawnAppOn(build, service, "inbox");
const opens = [];
const resorts = [];
try {
  await service.control({ op: "chat-many", count: CONVERSATIONS });
  await devTools(port, child);
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const page = await findPage(browser, "http://app.localhost/");
  await signInThroughScreens(page);
  const traced = tracer(page, process.env.UI_BENCH_TRACE);

  for (let i = 0; i < runs; i++) {
    await page.locator('[data-nav="browse"]').click();
    await page.evaluate(() => {
      const w = window;
      w.__painted = undefined;
      new MutationObserver((_, observer) => {
        if (!document.querySelector("ul.chat-rows > li")) return;
        observer.disconnect();
        requestAnimationFrame(() => requestAnimationFrame(() => (w.__painted = performance.now())));
      }).observe(document.body, { childList: true, subtree: true });
      document.querySelector('[data-nav="inbox"]').addEventListener("click", () => (w.__pressed = performance.now()), {
        capture: true,
        once: true,
      });
    });
    await traced(`open-${i + 1}`, async () => {
      await page.locator('[data-nav="inbox"]').click();
      await page.waitForFunction(() => window.__painted !== undefined, null, { timeout: 30_000 });
    });
    opens.push(await page.evaluate(() => window.__painted - window.__pressed));

    // A message to a row further down: from its frame's arrival to the row painted first among the unpinned.
    const contact = `Contact ${10 + i}`;
    await page.evaluate((name) => {
      const w = window;
      w.__arrived = undefined;
      w.__moved = undefined;
      // Captured, so it is stamped before any of the app's own listeners on the window runs.
      window.addEventListener("tz:chat-realtime-event", () => (w.__arrived ??= performance.now()), { once: true, capture: true });
      new MutationObserver((_, observer) => {
        const first = [...document.querySelectorAll("ul.chat-rows > li")].find((li) => !li.querySelector('[aria-label="Pinned"]'));
        if (first?.getAttribute("aria-label") !== name) return;
        observer.disconnect();
        requestAnimationFrame(() => requestAnimationFrame(() => (w.__moved = performance.now())));
      }).observe(document.body, { childList: true, subtree: true });
    }, contact);
    await traced(`resort-${i + 1}`, async () => {
      await service.control({ op: "chat-message", from: String(400000 + 9 + i), text: `bench ${i}` });
      await page.waitForFunction(() => window.__moved !== undefined && window.__arrived !== undefined, null, { timeout: 30_000 });
    });
    resorts.push(await page.evaluate(() => window.__moved - window.__arrived));
  }
  await browser.close();
} finally {
  await stop(child);
  rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  service.stop();
}

const ms = (x) => x.toFixed(1);
console.log(`inbox of ${CONVERSATIONS} conversations: open to first rows ${opens.map(ms).join(", ")} ms; live message to re-sorted row ${resorts.map(ms).join(", ")} ms`);
console.log(`ratio: inbox open to first rows painted, median vs 150 ms budget (ms)|${ms(median(opens))}|150|${(median(opens) / 150).toFixed(2)}|<= 1.0`);
console.log(`ratio: live message to re-sorted row, median vs 50 ms budget (ms)|${ms(median(resorts))}|50|${(median(resorts) / 50).toFixed(2)}|<= 1.0`);
