// The conversation's media in the shipped app against the fake service:
//  - the drawer holding 2,000 items: from the press on "Drawer" to the first tiles painted
//    with their pictures (the first opening asks the service; later ones answer from the
//    page's cache and ask again behind it);
//  - the photo viewer on a 12 MP picture (4000 × 3000 JPEG) that the page reaches through
//    the media proxy: from the press on the picture in the thread to the viewer's picture
//    decoded. Each run uses its own address, so the proxy fetches it anew.
//
//   node bench/ui/media.mjs <build dir> [runs]
//
// With UI_BENCH_PROFILE=<dir> each drawer opening leaves a Chromium performance trace and
// the page's CPU profile there (open them in DevTools' Performance panel).

/* global window, document, requestAnimationFrame -- in the page's own functions */

import { mkdirSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { cpuProfiled, devTools, findPage, median, signInThroughScreens, spawnAppOn, startFakeService, stop } from "./chromium.mjs";

const here = import.meta.dirname;
const require = createRequire(join(here, "../../ui/package.json"));
const { chromium } = require("playwright-core");

const build = resolve(process.argv[2] ?? "build");
const runs = Number(process.argv[3] ?? 5);
const profileDir = process.env.UI_BENCH_PROFILE;
const traceCategories = ["devtools.timeline", "disabled-by-default-devtools.timeline", "disabled-by-default-devtools.timeline.frame", "blink.user_timing", "v8.execute", "loading"];
const DRAWER = 2000;

const service = await startFakeService(build);
const { child, port, base } = await spawnAppOn(build, service, "media");

const drawer = [];
const viewer = [];
let pictureBytes;
try {
  await service.control({ op: "drawer-fill", count: DRAWER - 4 });
  pictureBytes = (await service.control({ op: "big-photo", name: "big12mp" })).bytes;
  await devTools(port, child);
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const page = await findPage(browser, "http://app.localhost/");
  await signInThroughScreens(page);
  await page.locator('[data-nav="inbox"]').click();
  await page.getByRole("status").filter({ hasText: "Connected" }).waitFor({ timeout: 30_000 });
  await page.getByRole("listitem", { name: "Sam", exact: true }).locator(".chat-row-main").click();
  const pane = page.locator("section.thread-pane");
  await pane.locator(".thread-message").first().waitFor({ timeout: 30_000 });
  const cdp = await page.context().newCDPSession(page);
  // The work under a trace and a CPU profile, both written as <name>.json / <name>.cpuprofile.
  const profiling = async (name, work) => {
    if (!profileDir) return work();
    mkdirSync(profileDir, { recursive: true });
    await browser.startTracing(page, { path: join(profileDir, `${name}.json`), categories: traceCategories, screenshots: false });
    try {
      return await cpuProfiled(cdp, profileDir, name, work);
    } finally {
      await browser.stopTracing();
    }
  };

  // From the press (seen by the page) to two frames after the first tile's picture is in.
  const timeUntil = async (press, ready) => {
    await page.evaluate((ready) => {
      const w = window;
      w.__pressed = undefined;
      w.__done = undefined;
      document.addEventListener("click", () => (w.__pressed ??= performance.now()), { capture: true, once: true });
      const check = async () => {
        const img = document.querySelector(ready);
        if (img && img.complete && img.naturalWidth > 0) {
          await img.decode().catch(() => {});
          requestAnimationFrame(() => requestAnimationFrame(() => (w.__done = performance.now())));
          return;
        }
        requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    }, ready);
    await press();
    await page.waitForFunction(() => window.__done !== undefined, null, { timeout: 60_000 });
    return page.evaluate(() => window.__done - window.__pressed);
  };

  for (let i = 0; i < runs; i++) {
    const open = () => pane.getByRole("button", { name: "Drawer", exact: true }).click();
    drawer.push(await profiling(`drawer-${i}`, () => timeUntil(open, ".chat-drawer-grid .chat-drawer-item img")));
    const shown = await page.locator(".chat-drawer-grid [role=listitem]").count();
    if (i === 0) console.log(`drawer: ${shown} tiles drawn of ${DRAWER} items`);
    await page.keyboard.press("Escape");
    await page.locator(".chat-drawer").waitFor({ state: "detached" });
  }

  for (let i = 0; i < runs; i++) {
    const url = `${service.baseUrl}/media/profiles/big12mp.jpg?run=${i}`;
    const ack = await service.control({ op: "chat-message", from: "1002", type: "Image", body: { mediaId: 9300 + i, url } });
    const message = pane.locator(`.thread-message[data-message="${ack.frame.data.id}"]`);
    await message.locator("img.thread-image").waitFor({ timeout: 30_000 });
    viewer.push(await timeUntil(() => message.locator(".thread-image-open").click(), ".k-viewer img.k-viewer-picture"));
    await page.keyboard.press("Escape");
    await page.locator(".k-viewer").waitFor({ state: "detached" });
  }
  await browser.close();
} finally {
  await stop(child);
  rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  service.stop();
}

const ms = (x) => x.toFixed(1);
const warm = drawer.slice(1);
console.log(
  `drawer of ${DRAWER} items: first tiles painted ${drawer.map(ms).join(", ")} ms (first opening asks the service); ` +
    `12 MP picture (${(pictureBytes / 1e6).toFixed(1)} MB JPEG) through the media proxy: viewer decoded ${viewer.map(ms).join(", ")} ms`,
);
console.log(`ratio: drawer of ${DRAWER} opened to first tiles painted, first opening vs 200 ms budget (ms)|${ms(drawer[0])}|200|${(drawer[0] / 200).toFixed(2)}|<= 1.0`);
if (warm.length > 0)
  console.log(`ratio: drawer of ${DRAWER} opened to first tiles painted, median of later openings vs 200 ms budget (ms)|${ms(median(warm))}|200|${(median(warm) / 200).toFixed(2)}|<= 1.0`);
console.log(`ratio: photo viewer on a 12 MP picture via the proxy to decoded, median vs 150 ms budget (ms)|${ms(median(viewer))}|150|${(median(viewer) / 150).toFixed(2)}|<= 1.0`);
