import type { Browser } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { launchChromium, uiDist } from "../support/browser";

// Emoji in the app's own text face: the face has none, so the font stack names the desktop's
// colour emoji font right after it. Without one an emoji is an empty box or a grey outline.

let browser: Browser;
beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});

it("an emoji in the app's text renders in colour", async () => {
  // The font stack every screen's text has, as the built UI ships it.
  const assets = join(uiDist(), "assets");
  const css = readdirSync(assets).filter((f) => f.endsWith(".css")).map((f) => readFileSync(join(assets, f), "utf8")).join("\n");
  const stack = /--font-sans:\s*([^;}]+)/.exec(css)?.[1];
  expect(stack).toBeDefined();
  const context = await browser.newContext();
  const probe = await context.newPage();
  await probe.setContent(`<span id="emoji" style="font: 64px/1 ${(stack ?? "").replaceAll('"', "'")}; background: #fff; color: #000">😀</span>`);
  await probe.evaluate(() => document.fonts.ready);
  const shot = (await probe.locator("#emoji").screenshot()).toString("base64");
  // How many of the picture's pixels are clearly coloured (not grey).
  const coloured = await probe.evaluate(async (png) => {
    const img = new Image();
    img.src = `data:image/png;base64,${png}`;
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = img.width;
    canvas.height = img.height;
    const ctx = canvas.getContext("2d") as CanvasRenderingContext2D;
    ctx.drawImage(img, 0, 0);
    const { data } = ctx.getImageData(0, 0, img.width, img.height);
    let count = 0;
    for (let i = 0; i < data.length; i += 4) if (Math.max(data[i], data[i + 1], data[i + 2]) - Math.min(data[i], data[i + 1], data[i + 2]) > 80) count++;
    return count / (data.length / 4);
  }, shot);
  // The face's yellow fills a good part of its box; a box or an outline none of it.
  expect(coloured).toBeGreaterThan(0.2);
  await context.close();
});
