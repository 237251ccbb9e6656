import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { readFile } from "node:fs/promises";
import { existsSync, mkdirSync } from "node:fs";
import { extname, join, normalize, resolve } from "node:path";
import { tmpdir } from "node:os";
import { mockBridge, type MockAnswers } from "./mockBridge";

// Debian's Chromium, never a downloaded one.
export const chromiumPath = process.env.QARVO_CHROMIUM ?? "/usr/bin/chromium";

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: chromiumPath,
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
  });
}

// The built UI: the build's own output, or one built beside the sources.
export function uiDist(): string {
  const dir = process.env.QARVO_UI_DIST ?? resolve(import.meta.dirname, "../../../ui/dist");
  if (!existsSync(join(dir, "index.html"))) throw new Error(`no built UI in ${dir}: build the app (or npm run build) first`);
  return dir;
}

// Where screenshots are kept as test artefacts.
export function artefactDir(): string {
  const dir = join(process.env.QARVO_BUILD_ROOT ?? tmpdir(), "test-artefacts", "ui");
  mkdirSync(dir, { recursive: true });
  return dir;
}

const types: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".webp": "image/webp",
  ".woff2": "font/woff2",
};

export const appOrigin = "http://app.localhost";

// A page on the app's own origin, its files answered from the built UI (paths that
// are no file get index.html, as the app's asset handler does), with the mock bridge.
export async function openApp(
  browser: Browser,
  answers: MockAnswers,
  options: { storage?: Record<string, string>; viewport?: { width: number; height: number }; hasTouch?: boolean } = {},
): Promise<{ context: BrowserContext; page: Page; errors: string[] }> {
  const dist = uiDist();
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1200, height: 800 },
    hasTouch: options.hasTouch ?? false,
    locale: "en-US",
  });
  await context.route(`${appOrigin}/**`, async (route) => {
    const path = decodeURIComponent(new URL(route.request().url()).pathname);
    const file = normalize(join(dist, path));
    const inside = file.startsWith(dist) && extname(file) !== "";
    const target = inside && existsSync(file) ? file : join(dist, "index.html");
    if (inside && !existsSync(file) && path.startsWith("/assets/")) return route.fulfill({ status: 404 });
    await route.fulfill({ status: 200, body: await readFile(target), contentType: types[extname(target)] ?? "application/octet-stream" });
  });
  await context.addInitScript(mockBridge, { answers, storage: options.storage ?? {} });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(e.message));
  return { context, page, errors };
}

// The native calls the page made, in order.
export function calls(page: Page): Promise<{ cmd: string; args: unknown }[]> {
  return page.evaluate(() => (window as unknown as { __MOCK_CALLS__: { cmd: string; args: unknown }[] }).__MOCK_CALLS__);
}

// Lets the oldest held call of the command have its answer.
export async function release(page: Page, cmd: string): Promise<void> {
  const waiting = await page.evaluate((c) => (window as unknown as { __MOCK_RELEASE__(c: string): boolean }).__MOCK_RELEASE__(c), cmd);
  if (!waiting) throw new Error(`no held ${cmd} call to answer`);
}

export function emit(page: Page, event: string, payload: unknown): Promise<void> {
  return page.evaluate(
    ([e, p]) => (window as unknown as { __MOCK_EMIT__(e: string, p: unknown): void }).__MOCK_EMIT__(e, p),
    [event, payload] as const,
  );
}
