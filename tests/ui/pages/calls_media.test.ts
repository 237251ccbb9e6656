import { chromium, type Browser, type Page } from "playwright-core";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { artefactDir, chromiumPath } from "../support/browser";

// The call overlay on real camera and microphone tracks in headless Chromium: Chromium's
// fake devices stand in for the hardware (a moving test pattern and a tone), its fake
// permission prompt answers yes. The page is the call machine and overlay bundled with the
// room client's local media (ui/src/test/callMediaPage.tsx); the room itself needs a room host.

const ui = resolve(import.meta.dirname, "../../../ui");
const origin = "http://calls.localhost";

interface Tracks {
  audio: { muted: boolean; enabled: boolean; state: string } | null;
  video: { muted: boolean; enabled: boolean; state: string } | null;
}
type CallTest = { start(): Promise<void>; tracks(): Tracks; seenStates(): string[] };
const tracks = () => page.evaluate(() => (window as unknown as { callTest: CallTest }).callTest.tracks());

// The part of esbuild's interface used here (it comes with the UI's build tools).
type Bundler = (options: Record<string, unknown>) => Promise<{ outputFiles: { path: string; text: string }[] }>;

let browser: Browser;
let page: Page;

// A playing video's time moves on: a still or black element would not.
async function playing(selector: string) {
  const video = page.locator(selector);
  await video.waitFor({ timeout: 20_000 });
  await expect.poll(() => video.evaluate((v: HTMLVideoElement) => v.videoWidth), { timeout: 20_000 }).toBeGreaterThan(0);
  const at = await video.evaluate((v: HTMLVideoElement) => v.currentTime);
  await expect.poll(() => video.evaluate((v: HTMLVideoElement) => v.currentTime), { timeout: 20_000 }).toBeGreaterThan(at);
}

beforeAll(async () => {
  const { build } = createRequire(join(ui, "package.json"))("esbuild") as { build: Bundler };
  const bundle = await build({
    entryPoints: [join(ui, "src/test/callMediaPage.tsx")],
    bundle: true,
    write: false,
    format: "esm",
    target: "es2022",
    jsx: "automatic",
    outdir: "/out",
    nodePaths: [join(ui, "node_modules")],
    // The page's own fonts and pictures are not needed to prove the media.
    loader: { ".woff2": "empty", ".woff": "empty", ".ttf": "empty", ".svg": "empty", ".png": "empty", ".webp": "empty" },
    logLevel: "silent",
  });
  const file = (ext: string) => bundle.outputFiles.find((f) => f.path.endsWith(ext))?.text ?? "";
  browser = await chromium.launch({
    executablePath: chromiumPath,
    args: ["--no-sandbox", "--disable-gpu", "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"],
  });
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 }, locale: "en-US" });
  await context.route(`${origin}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === "/page.js") return route.fulfill({ contentType: "text/javascript", body: file(".js") });
    if (path === "/page.css") return route.fulfill({ contentType: "text/css", body: file(".css") });
    return route.fulfill({
      contentType: "text/html",
      body: '<!doctype html><html lang="en"><link rel="stylesheet" href="/page.css"><div id="root"></div><script type="module" src="/page.js"></script>',
    });
  });
  page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(`${origin}/`);
  await page
    .getByText("idle")
    .waitFor()
    .catch((e: unknown) => {
      throw new Error(`the call page did not start: ${errors.join("; ") || String(e)}`);
    });
}, 120_000);

afterAll(async () => {
  await browser?.close();
});

describe("a call on the browser's camera and microphone", () => {
  it("shows our camera live in the self-view once the call is active", async () => {
    await page.evaluate(() => (window as unknown as { callTest: CallTest }).callTest.start());
    await page.getByRole("status").filter({ hasText: /^0:0\d$/ }).waitFor({ timeout: 20_000 });
    await playing(".call-self-view video");
    expect(await tracks()).toEqual({
      audio: { muted: false, enabled: true, state: "live" },
      video: { muted: false, enabled: true, state: "live" },
    });
    await page.screenshot({ path: join(artefactDir(), "call-overlay-live.png") });
  });

  it("mutes and unmutes the microphone track", async () => {
    await page.getByRole("button", { name: "Mute", exact: true }).click();
    await expect.poll(async () => (await tracks()).audio).toMatchObject({ muted: true, enabled: false });
    expect(await page.getByRole("button", { name: "Unmute", exact: true }).getAttribute("aria-pressed")).toBe("true");
    await page.getByRole("button", { name: "Unmute", exact: true }).click();
    await expect.poll(async () => (await tracks()).audio).toMatchObject({ muted: false, enabled: true, state: "live" });
  });

  it("turns the camera off, releasing it, and on again with live video", async () => {
    await page.getByRole("button", { name: "Turn camera off", exact: true }).click();
    await expect.poll(async () => (await tracks()).video).toMatchObject({ muted: true, state: "ended" });
    await page.locator(".call-self-view .call-camera-off").waitFor();
    expect(await page.locator(".call-self-view video").count()).toBe(0);
    await page.getByRole("button", { name: "Turn camera on", exact: true }).click();
    await expect.poll(async () => (await tracks()).video, { timeout: 20_000 }).toMatchObject({ muted: false, state: "live" });
    await playing(".call-self-view video");
  });

  it("swaps the views on a press and snaps a dragged self-view to the nearest corner", async () => {
    const self = page.locator(".call-self-view");
    await self.click();
    await playing('.call-stage[data-large="self"] video');
    await self.click();
    await page.locator('.call-stage[data-large="partner"]').waitFor();

    const box = (await self.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(200, 150, { steps: 8 });
    await page.mouse.up();
    expect(await self.getAttribute("data-corner")).toBe("top-left");
    await page.locator('.call-stage[data-large="partner"]').waitFor();
  });

  it("hangs up and releases both devices", async () => {
    await page.getByRole("button", { name: "Hang up", exact: true }).click();
    await page.getByText("idle").waitFor();
    const states = await page.evaluate(() => (window as unknown as { callTest: CallTest }).callTest.seenStates());
    expect(states.length).toBeGreaterThanOrEqual(3);
    expect(new Set(states)).toEqual(new Set(["ended"]));
  });
});
