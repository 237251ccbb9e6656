import { chromium, type Browser, type Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { join } from "node:path";
import { artefactDir } from "../support/browser";
import { freePort, startApp, startFakeService, waitForDevTools, type AppProcess, type FakeServiceProcess } from "../support/app";

// The shipped app, headless, against the fake service, with Playwright attached to the
// app's own Chromium through the test-only debugging port.

let service: FakeServiceProcess | undefined;
let app: AppProcess | undefined;
let browser: Browser | undefined;

afterEach(async () => {
  await browser?.close().catch(() => {});
  await app?.stop();
  await service?.stop();
  browser = app = service = undefined;
});

async function appPage(scenario: "signed-out"): Promise<Page> {
  service = await startFakeService(scenario);
  const port = await freePort();
  app = startApp(service, { QARVO_TEST_DEBUGGING_PORT: String(port) });
  await waitForDevTools(port, app);
  browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  for (let i = 0; i < 100; i++) {
    const page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith("http://app.localhost/"));
    if (page) return page;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`the app's page never opened:\n${app.output()}`);
}

describe("the app against the fake service", () => {
  it("starts signed out and reaches the sign-in route", async () => {
    const page = await appPage("signed-out");
    await page.getByRole("button", { name: "Get Started" }).click();
    await page.waitForURL("http://app.localhost/auth/sign-in");
    await page.locator('[data-screen="/auth/sign-in"]').waitFor();
    expect(await page.locator("#crash-overlay").count()).toBe(0);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("en-US");
    await page.screenshot({ path: join(artefactDir(), "stack-signed-out.png") });
  });
});
