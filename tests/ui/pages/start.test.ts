import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { join } from "node:path";
import { artefactDir, calls, launchChromium, openApp } from "../support/browser";

// Start-up, routing and localisation of the built UI in Chromium, the native side mocked.

let browser: Browser;
beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});

const child = { runtime_context: { ok: { mode: "child", instanceLabel: "default" } } };
const returning = { "tz-onboarding-complete": "true", i18nextLng: "en-US" };

describe("start-up", () => {
  it("a first start shows the introduction, then the sign-in route when nothing native is built", async () => {
    const { context, page, errors } = await openApp(browser, child);
    // The shell opens the index file itself.
    await page.goto("http://app.localhost/index.html");
    await page.getByRole("button", { name: "Skip for now" }).click();
    await page.waitForURL("**/auth/sign-in");
    await expect(page.locator("[data-screen]").getAttribute("data-screen")).resolves.toBe("/auth/sign-in");
    const made = (await calls(page)).map((c) => c.cmd);
    expect(made).toEqual(expect.arrayContaining(["runtime_context", "get_server_config", "auth_state", "set_api_locale"]));
    expect(await page.evaluate(() => localStorage.getItem("tz-onboarding-complete"))).toBe("true");
    expect(errors).toEqual([]);
    expect(await page.locator("#crash-overlay").count()).toBe(0);
    await context.close();
  });

  it("retries runtime_context until it answers", async () => {
    const { context, page } = await openApp(
      browser,
      { runtime_context: [{ err: { kind: "NotInitialized" } }, { err: { kind: "NotInitialized" } }, child.runtime_context] },
      { storage: returning },
    );
    await page.goto("http://app.localhost/settings");
    await page.waitForURL("**/auth/sign-in");
    expect((await calls(page)).filter((c) => c.cmd === "runtime_context")).toHaveLength(3);
    await context.close();
  });

  it("the manager process shows only the manager page", async () => {
    const { context, page } = await openApp(browser, { runtime_context: { ok: { mode: "manager", instanceLabel: "manager" } } });
    await page.goto("http://app.localhost/");
    await expect(page.locator("[data-screen]").getAttribute("data-screen")).resolves.toBe("/manager");
    const made = (await calls(page)).map((c) => c.cmd);
    expect(made).not.toContain("get_server_config");
    expect(made).not.toContain("auth_state");
    await context.close();
  });
});

describe("signed in", () => {
  const signedIn = { ...child, auth_state: { ok: 42 }, list_saved_accounts: { ok: [] }, account_restriction: { ok: null } };

  it.each([
    ["/", "browse"],
    ["/chat", "inbox"],
    ["/settings", "settings"],
    ["/right-now", "right-now"],
  ])("%s shows its screen with %s selected, kept as a screenshot", async (path, tab) => {
    const { context, page, errors } = await openApp(browser, signedIn, { storage: returning, viewport: { width: 420, height: 800 } });
    await page.goto(`http://app.localhost${path}`);
    await page.locator(`[data-screen="${path}"]`).waitFor();
    await expect(page.locator('[aria-current="page"]').getAttribute("data-nav")).resolves.toBe(tab);
    await expect(page.locator(".nav-bar .nav-label").allTextContents()).resolves.toEqual([
      "Right Now",
      "Interest",
      "Browse",
      "Inbox",
      "Settings",
    ]);
    await page.screenshot({ path: join(artefactDir(), `route${path.replace(/\//g, "_")}.png`) });
    expect(errors).toEqual([]);
    await context.close();
  });

  it("the bar follows the stored tab switches and becomes a rail on a wide window", async () => {
    const storage = { ...returning, "tz-show-right-now": "false", "tz-show-interest": "false" };
    const { context, page } = await openApp(browser, signedIn, { storage, viewport: { width: 420, height: 800 } });
    await page.goto("http://app.localhost/");
    await page.locator(".nav-bar").waitFor();
    expect(await page.locator(".nav-bar .nav-item").count()).toBe(3);
    const columns = await page.locator(".nav-bar").evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(" ").length);
    expect(columns).toBe(3);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.locator(".nav-rail").waitFor();
    expect(await page.evaluate(() => document.documentElement.dataset.nav)).toBe("rail");
    await page.getByRole("button", { name: "Settings" }).click();
    await page.waitForURL("**/settings");
    await context.close();
  });

  it("a path outside the table shows the not-found screen with a way to Browse", async () => {
    const { context, page } = await openApp(browser, signedIn, { storage: returning });
    await page.goto("http://app.localhost/no/such/page");
    await page.getByText("Page not found").waitFor();
    await page.getByRole("link", { name: "Go to Browse" }).click();
    await page.locator('[data-screen="/"]').waitFor();
    await context.close();
  });
});

describe("gates", () => {
  it.each([
    ["a restriction from the session check", { auth_state: { ok: 42 }, account_restriction: { ok: { kind: "other" } } }, "account-status", "Account Restricted"],
    ["an expired token", { auth_state: { err: { kind: "TokenExpired" } } }, "token-expired", "Session Expired"],
  ])("%s takes the whole screen", async (_, answers, gate, title) => {
    const { context, page, errors } = await openApp(browser, { ...child, list_saved_accounts: { ok: [] }, ...answers }, { storage: returning });
    await page.goto("http://app.localhost/");
    await page.locator(`main[data-gate="${gate}"]`).waitFor();
    await expect(page.locator(`main[data-gate="${gate}"] h1`).textContent()).resolves.toBe(title);
    expect(await page.locator(".nav-bar, .nav-rail").count()).toBe(0);
    await page.screenshot({ path: join(artefactDir(), `gate_${gate}.png`) });
    expect(errors).toEqual([]);
    await context.close();
  });
});

describe("language", () => {
  it.each([
    ["ar-SA", "rtl"],
    ["sr-Cyrl-RS", "ltr"],
  ])("a stored %s sets the page direction %s and the service's locale", async (tag, dir) => {
    const { context, page } = await openApp(browser, child, { storage: { ...returning, i18nextLng: tag } });
    await page.goto("http://app.localhost/");
    await page.waitForURL("**/auth/sign-in");
    await page.waitForFunction((d) => document.documentElement.dir === d, dir);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe(tag);
    expect(await calls(page)).toContainEqual({ cmd: "set_api_locale", args: { locale: tag } });
    await context.close();
  });

  it("the first start takes the system locale and fetches no other language's texts", async () => {
    const { context, page } = await openApp(browser, { ...child, "plugin:os|locale": { ok: "es-MX" } });
    const catalogues: string[] = [];
    page.on("request", (r) => /\/catalogue-(?!es-419)/.test(r.url()) && catalogues.push(new URL(r.url()).pathname));
    await page.goto("http://app.localhost/");
    await page.waitForFunction(() => document.documentElement.lang === "es-419");
    expect(await page.evaluate(() => localStorage.getItem("i18nextLng"))).toBe("es-419");
    // The introduction in Spanish: the chosen language's texts, not the English stand-ins.
    await page.locator('[data-gate="onboarding"]:not([data-step="loading"])').waitFor();
    expect(await page.getByRole("button", { name: "Get Started" }).count()).toBe(0);
    expect(catalogues).toEqual([]);
    await context.close();
  });
});
