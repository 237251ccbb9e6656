import type { Page } from "playwright-core";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { openApp, type RunningApp } from "../support/app";
import { artefactDir } from "../support/browser";
import { appUrl, passOnboarding, signIn } from "../support/user";
import { accounts } from "../support/world";

// The settings through the shipped app: the home and its search, the appearance screen's
// colour scheme, the disguise across a restart, developer mode with the log export, and
// the prompt for a newer program release from the download host.

let running: RunningApp;
let page: Page;

beforeAll(async () => {
  running = await openApp();
  page = running.page;
  await passOnboarding(page);
  await signIn(page, accounts.alex);
}, 180_000);

afterEach(async (ctx) => {
  // What the page showed when a step failed, for whoever reads the failure.
  if (ctx.task.result?.state === "fail") await page.screenshot({ path: join(artefactDir(), `stack-settings-${ctx.task.name.slice(0, 40)}.png`) }).catch(() => {});
});

afterAll(async () => {
  await running?.close();
});

const openSettings = async () => {
  await page.getByRole("button", { name: "Settings" }).first().click();
  await page.locator('[data-screen="/settings"]').waitFor();
};

describe("settings", () => {
  it("finds a setting by its label and opens its screen with the control highlighted", async () => {
    await openSettings();
    const home = page.locator('[data-screen="/settings"]');
    await home.getByRole("heading", { level: 1, name: "Settings" }).waitFor();
    // The account switcher stays on the home.
    await home.getByRole("heading", { name: "Account", exact: true }).waitFor();
    expect(await home.getByText("Developer Options").count()).toBe(0);

    await home.getByRole("button", { name: "Search" }).click();
    const search = page.getByRole("searchbox", { name: "Search settings" });
    await search.fill("zzz-nothing");
    await page.getByText("No settings match your search.").waitFor();
    await search.fill("amoled");
    await page.getByText("1 result").waitFor();
    await page.getByRole("button", { name: /AMOLED Dark/ }).click();
    await page.waitForURL(appUrl("/settings/customizability#cust-amoled"));
    await expect.poll(() => page.locator("#cust-amoled.setting-highlight").count()).toBe(1);
  });

  it("repaints the page when the colour scheme changes", async () => {
    await page.goto(appUrl("/settings/customizability"));
    const screen = page.locator('[data-screen="/settings/customizability"]');
    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    await screen.getByRole("radio", { name: "AMOLED" }).waitFor();
    expect(await screen.getByRole("radio", { name: "AMOLED" }).getAttribute("aria-checked")).toBe("true");
    const dark = await background();
    await screen.getByRole("radio", { name: "Light" }).click();
    await expect.poll(background).not.toBe(dark);
    expect(await screen.getByRole("radio", { name: "Light" }).getAttribute("aria-checked")).toBe("true");
    expect(await screen.getByRole("radio", { name: "AMOLED" }).getAttribute("aria-checked")).toBe("false");
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("app_preferences") ?? "{}") as { colorScheme?: string });
    expect(stored.colorScheme).toBe("light");
    await screen.getByRole("radio", { name: "AMOLED" }).click();
    await expect.poll(background).toBe(dark);
  });

  it("changes the window's title with a disguise, which survives a restart", async () => {
    await page.goto(appUrl("/settings/privacy"));
    const screen = page.locator('[data-screen="/settings/privacy"]');
    const plain = await page.title();
    await screen.getByRole("radio", { name: "Calculator" }).click();
    await expect.poll(() => page.title()).not.toBe(plain);
    const disguised = await page.title();
    expect(disguised).toMatch(/calculator/i);

    await running.restart();
    page = running.page;
    await page.locator("[data-screen]").first().waitFor();
    await expect.poll(() => page.title()).toBe(disguised);
    await page.goto(appUrl("/settings/privacy"));
    const radio = page.locator('[data-screen="/settings/privacy"]').getByRole("radio", { name: "Calculator" });
    await expect.poll(() => radio.getAttribute("aria-checked")).toBe("true");

    await page.locator('[data-screen="/settings/privacy"]').getByRole("radio", { name: "Off" }).click();
    await expect.poll(() => page.title()).toBe(plain);
  });

  it("exports the page's warnings with their secrets hidden once developer mode is on", async () => {
    await page.evaluate(() => {
      const record = JSON.parse(localStorage.getItem("app_preferences") ?? "{}") as Record<string, unknown>;
      localStorage.setItem("app_preferences", JSON.stringify({ ...record, developerMode: true }));
    });
    await page.goto(appUrl("/settings"));
    const home = page.locator('[data-screen="/settings"]');
    await home.getByText("Developer mode is on").waitFor();
    await home.getByRole("link", { name: /Developer Options/ }).click();
    await page.locator('[data-screen="/settings/developer"]').waitFor();

    await page.evaluate(() => {
      console.warn("[test] signed in with", { email: "alex@example.test", password: "Sunny-Day-42", nested: { apiKey: "k-123" } });
      console.error("[test] token was", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMDAxIn0.c2lnbmF0dXJlLXNpZ24");
    });
    await page.getByRole("button", { name: "Export Logs" }).click();
    const toast = page.getByText(/^Saved to Downloads\/Qarvo\/qarvo-logs-.*\.json$/);
    await toast.waitFor();
    const file = /qarvo-logs-.*\.json/.exec((await toast.textContent()) ?? "")![0];
    const path = join(running.app.base, "Downloads/Qarvo", file);
    expect(existsSync(path)).toBe(true);
    const text = readFileSync(path, "utf8");
    const report = JSON.parse(text) as { logCount: number; logs: { level: string; args: unknown[] }[]; otaChannel: string };
    expect(report.otaChannel).toBe("main");
    expect(report.logCount).toBe(report.logs.length);
    expect(report.logs.some((l) => JSON.stringify(l.args).includes("[test] signed in with"))).toBe(true);
    for (const secret of ["Sunny-Day-42", "k-123", "eyJhbGciOiJIUzI1NiJ9"]) expect(text).not.toContain(secret);
    expect(readdirSync(join(running.app.base, "Downloads/Qarvo"))).toEqual([file]);
  });

  it("offers a program release newer than this one", async () => {
    await running.service.control({
      op: "releases",
      releases: [
        { name: "Qarvo v0.0.1", html_url: "https://example.test/r/0.0.1", draft: false, prerelease: false, published_at: "2026-01-01T00:00:00Z", assets: [] },
        { name: "Qarvo v99.1.0 (abcdef1)", html_url: "https://example.test/r/99.1.0", draft: false, prerelease: false, published_at: "2026-12-01T00:00:00Z", assets: [] },
        { name: "Qarvo v100.0.0", html_url: "https://example.test/r/100.0.0", draft: true, prerelease: false, published_at: null, assets: [] },
      ],
    });
    // The next start finds it on its own; dismissing keeps it away for the next starts.
    await page.goto(appUrl("/settings"));
    const prompt = page.locator('[data-gate="app-update"]');
    await prompt.getByText("Your version of Qarvo is out of date.").waitFor();
    await prompt.getByRole("button", { name: "Get 99.1.0" }).waitFor();
    await prompt.getByRole("button", { name: "Not Now" }).click();
    await page.locator('[data-screen="/settings"]').waitFor();
    await page.reload();
    await page.locator('[data-screen="/settings"]').waitFor();

    // Asked for, it shows at once.
    await page.getByRole("button", { name: "Check for Updates" }).click();
    await prompt.getByRole("heading", { name: "New version available" }).waitFor();
    await prompt.getByText("A newer version of Qarvo is available.").waitFor();
    await prompt.getByRole("button", { name: "Later" }).click();
    await page.locator('[data-screen="/settings"]').waitFor();
    expect(await prompt.count()).toBe(0);
  });
});
