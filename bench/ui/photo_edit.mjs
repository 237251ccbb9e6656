// The attachment sheet's photo tools on a 12 MP photo (4000 × 3000) in the shipped app
// against the fake service's world: from a click on "Rotate right" (or a key on a crop
// slider) to the frame that shows the result, each step timed; the goal is 150 ms a step.
//
//   node bench/ui/photo_edit.mjs <build dir> [runs]

/* global document, requestAnimationFrame, KeyboardEvent -- in the page's own functions */

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { devTools, findPage, median, signInThroughScreens, spawnAppOn, startFakeService, stop } from "./chromium.mjs";

const here = import.meta.dirname;
const require = createRequire(join(here, "../../ui/package.json"));
const { chromium } = require("playwright-core");

const build = resolve(process.argv[2] ?? "build");
const runs = Number(process.argv[3] ?? 5);

const fixtures = mkdtempSync(join(tmpdir(), "qarvo-photo-edit-bench-"));
const photo = join(fixtures, "big.jpg");
execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=size=4000x3000", "-frames:v", "1", "-q:v", "3", photo]);

const service = await startFakeService(build);
const { child, port, base } = await spawnAppOn(build, service, "photo-edit");

let browser;
try {
  await devTools(port, child);
  browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const page = await findPage(browser, "http://app.localhost/");
  await page.setViewportSize({ width: 1280, height: 800 });
  page.setDefaultTimeout(180_000);
  await signInThroughScreens(page);
  await page.goto("http://app.localhost/chat");
  await page.getByRole("listitem", { name: "Sam", exact: true }).locator(".chat-row-main").click();
  await page.locator("section.thread-pane").waitFor();

  const steps = [];
  for (let run = 0; run < runs; run++) {
    await page.locator('input[type=file][aria-label="Choose photos or videos"]').setInputFiles(photo);
    const sheet = page.getByRole("dialog", { name: "Photo or video" });
    // The small copy is drawn once the photo is read.
    await sheet.locator(".chat-photo-editor-frame").waitFor();
    const timed = (selector, act) =>
      page.evaluate(
        ([sel, how]) =>
          new Promise((resolve) => {
            const el = document.querySelector(sel);
            const start = performance.now();
            if (how === "click") el.click();
            else el.dispatchEvent(new KeyboardEvent("keydown", { key: "PageUp", bubbles: true }));
            // The step's result is on screen once the frame after the change is drawn.
            requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - start)));
          }),
        [selector, act],
      );
    for (let i = 0; i < 4; i++) steps.push(await timed('[role="dialog"] button[aria-label="Rotate right"]', "click"));
    for (const side of ["left", "top"]) {
      const thumb = `[role="dialog"] .chat-photo-editor-crop [role="slider"][aria-label="Crop from the ${side}"]`;
      for (let i = 0; i < 2; i++) steps.push(await timed(thumb, "key"));
    }
    await sheet.getByRole("button", { name: "Cancel", exact: true }).click();
    await sheet.waitFor({ state: "detached" });
  }

  const sorted = [...steps].sort((a, b) => a - b);
  const fmt = (ms) => ms.toFixed(1);
  console.log(`runs: ${runs}, steps: ${steps.length}; median ${fmt(median(steps))} ms, slowest ${fmt(sorted.at(-1))} ms`);
  const p95 = sorted[Math.floor(sorted.length * 0.95)];
  console.log(`ratio: attachment photo turn or crop step on 12 MP, p95 ms vs 150 ms|${fmt(p95)}|150|${(p95 / 150).toFixed(2)}|<= 1.0`);
} finally {
  await browser?.close().catch(() => {});
  await stop(child);
  rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  rmSync(fixtures, { recursive: true, force: true });
  service.stop();
}
