import { encode } from "@msgpack/msgpack";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { calls, emit, launchChromium, openApp, release } from "../support/browser";

// The screens that take over when the page or the service cannot go on.

let browser: Browser;
beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});

const returning = { "tz-onboarding-complete": "true", i18nextLng: "en-US" };
const signedIn = {
  runtime_context: { ok: { mode: "child", instanceLabel: "default" } },
  auth_state: { ok: 42 },
  list_saved_accounts: { ok: [] },
  account_restriction: { ok: null },
};

// A `request` answer as the native side sends it: MessagePack {status, body}.
function serviceAnswer(status: number, body: unknown) {
  return { ok: Array.from(encode({ status, body: new TextEncoder().encode(JSON.stringify(body)) })), raw: true };
}

describe("fault screens", () => {
  it("the first unsupported-version notice stands, and none comes back after Not Now", async () => {
    const { context, page } = await openApp(browser, signedIn, { storage: returning });
    await page.goto("http://app.localhost/settings");
    await page.locator('[data-screen="/settings"]').waitFor();
    await emit(page, "auth:unsupported-version", { code: "client_outdated", message: "Version 1 is retired" });
    await emit(page, "auth:unsupported-version", { code: "client_outdated", message: "second" });
    const gate = page.locator('[data-gate="unsupported-version"]');
    await gate.getByText("The service says: Version 1 is retired (client_outdated)").waitFor();
    await page.getByRole("button", { name: "Not Now" }).click();
    await page.locator('[data-screen="/settings"]').waitFor();
    await emit(page, "auth:unsupported-version", { code: "client_outdated", message: "third" });
    await page.waitForTimeout(200);
    expect(await gate.count()).toBe(0);
    await context.close();
  });

  it("maintenance shows the service's message without a date that is no date, and a good probe ends it", async () => {
    const { context, page } = await openApp(
      browser,
      {
        ...signedIn,
        auth_state: { err: { kind: "Api", message: { code: "maintenance", message: "" } } },
        request: [
          serviceAnswer(503, { code: "maintenance", maintenance: { message: " Upgrading the database ", until: "after lunch" } }),
          { ...serviceAnswer(200, { status: "ok" }), held: true },
        ],
      },
      { storage: returning },
    );
    await page.goto("http://app.localhost/");
    const gate = page.locator('[data-gate="maintenance"]');
    await gate.getByText("Message: Upgrading the database").waitFor();
    expect(await gate.locator('[data-row="until"]').count()).toBe(0);
    const retry = page.getByRole("button", { name: "Check Again" });
    await retry.click();
    // The good answer waits until the button is seen disabled: once it lands the screen is gone.
    await expect.poll(() => retry.isDisabled()).toBe(true);
    await release(page, "request");
    await page.waitForURL("**/auth/sign-in");
    await page.locator('[data-screen="/auth/sign-in"]').waitFor();
    // Other start-up calls (the release check) may come between; only the probes count here.
    const probes = (await calls(page)).filter((c) => c.cmd === "request" && (c.args as { path?: unknown }).path === "/status");
    expect(probes).toEqual([
      { cmd: "request", args: { method: "GET", path: "/status", unauthenticated: true } },
      { cmd: "request", args: { method: "GET", path: "/status", unauthenticated: true } },
    ]);
    await context.close();
  });

  it("the fault overlay lists an error thrown three times once", async () => {
    const { context, page } = await openApp(browser, signedIn, { storage: returning });
    await page.goto("http://app.localhost/");
    await page.locator('[data-screen="/"]').waitFor();
    await page.evaluate(() => {
      for (let i = 0; i < 3; i++)
        setTimeout(() => {
          throw new Error("boom");
        });
      void Promise.reject(new Error("nobody waited"));
    });
    const overlay = page.locator("#crash-overlay");
    await overlay.getByText("Unhandled rejection: nobody waited").waitFor();
    expect(await overlay.getByText("Uncaught error: Uncaught Error: boom").count()).toBe(1);
    await context.close();
  });
});
