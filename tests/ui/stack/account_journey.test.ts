import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { artefactDir } from "../support/browser";
import { appForSuite } from "../support/suite";
import { appUrl, boxesOverlap, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// One whole everyday path of an account through the shipped app, as a person walks it with
// the mouse and the keyboard: the language and the colour scheme changed, a backup written
// to Downloads, signed out, signed in again, and the app still as it was set.

let running: RunningApp;
let page: Page;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.sam },
);

afterEach(async (ctx) => {
  if (ctx.task.result?.state === "fail")
    await page.screenshot({ path: join(artefactDir(), `stack-account-journey-${ctx.task.name.slice(0, 40)}.png`) }).catch(() => {});
});

const settingsHome = () => page.locator('[data-screen="/settings"]');
const documentLanguage = () => page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]);
const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

async function openSettingsPage(link: string, route: string) {
  await page.getByRole("button", { name: "Settings", exact: true }).first().click();
  await settingsHome().getByRole("link", { name: link, exact: true }).click();
  await waitForScreen(page, route);
}

describe("an account's everyday path", () => {
  it("changes the language and the scheme, backs up, signs out and in again, and finds both as set", async () => {
    // The language, picked with the mouse: Arabic turns the whole page right to left.
    await openSettingsPage("Regional", "/settings/regional");
    const regional = page.locator('[data-screen="/settings/regional"]');
    await regional.getByRole("combobox", { name: "Language" }).click();
    await page.getByRole("option", { name: "العربية (المملكة العربية السعودية)" }).click();
    await expect.poll(documentLanguage).toEqual(["ar-SA", "rtl"]);
    await expect.poll(() => regional.getByRole("combobox", { name: "Language" }).textContent()).toContain("العربية");

    // The scheme, picked with the keyboard: the page repaints in it.
    await openSettingsPage("Appearance", "/settings/customizability");
    const appearance = page.locator('[data-screen="/settings/customizability"]');
    const light = appearance.getByRole("radio", { name: "Light", exact: true });
    await light.waitFor();
    const before = await background();
    await light.focus();
    await page.keyboard.press("Space");
    await expect.poll(() => light.getAttribute("aria-checked")).toBe("true");
    await expect.poll(background).not.toBe(before);
    const lightBackground = await background();

    // A backup to Downloads: the archive is there and whole.
    await openSettingsPage("Data & Backup", "/settings/data");
    await page.getByRole("button", { name: "Export all data" }).click();
    const sheet = page.getByRole("dialog", { name: "Export all data" });
    await sheet.getByRole("radio", { name: "Downloads" }).click();
    await sheet.getByText("Saved to Downloads/Qarvo on this device.").waitFor();
    await sheet.getByRole("button", { name: "Export", exact: true }).click();
    await page.getByText("Data exported to Downloads/Qarvo.").waitFor();
    await sheet.waitFor({ state: "detached" });
    const downloads = join(running.app.base, "Downloads/Qarvo");
    const archives = readdirSync(downloads).filter((f) => /^qarvo-data-\d{4}-\d{2}-\d{2}\.zip$/.test(f));
    expect(archives).toHaveLength(1);
    expect(spawnSync("unzip", ["-tq", join(downloads, archives[0])]).status).toBe(0);

    // Signing out, confirmed in the dialog; the notice keeps clear of the legal links.
    await page.getByRole("button", { name: "Settings", exact: true }).first().click();
    await settingsHome().getByRole("button", { name: "Logout" }).click();
    const ask = page.getByRole("alertdialog", { name: "Log out?" });
    await ask.getByRole("button", { name: "Logout" }).click();
    await page.waitForURL(appUrl("/auth/sign-in"));
    const notice = page.locator("[data-sonner-toast]").filter({ hasText: "Logged out" });
    await notice.waitFor();
    const legal = page.locator(".auth-legal");
    await legal.waitFor();
    await expect.poll(async () => boxesOverlap((await notice.boundingBox())!, (await legal.boundingBox())!)).toBe(false);

    // Signing in again, typed, and sent with Enter.
    await page.getByLabel("Email", { exact: true }).click();
    await page.keyboard.type(accounts.sam.email);
    await page.getByLabel("Password", { exact: true }).click();
    await page.keyboard.type(accounts.sam.password);
    await page.keyboard.press("Enter");
    await page.waitForURL((url) => !url.pathname.startsWith("/auth/"));
    await page.locator(".main-layout").waitFor();

    // Still in Arabic, right to left, and in the light scheme.
    expect(await documentLanguage()).toEqual(["ar-SA", "rtl"]);
    await expect.poll(background).toBe(lightBackground);
    await openSettingsPage("Appearance", "/settings/customizability");
    expect(await page.locator('[data-screen="/settings/customizability"]').getByRole("radio", { name: "Light", exact: true }).getAttribute("aria-checked")).toBe("true");
  });
});
