import { spawnSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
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

// After the switch the app speaks Arabic: its texts by their keys, from the Arabic catalogue.
const i18nDir = join(import.meta.dirname, "../../../ui/src/i18n");
function ar(key: string): string {
  const [area, ...path] = key.split(".");
  let node: unknown = JSON.parse(readFileSync(join(i18nDir, "ar-SA", `${area}.json`), "utf8"));
  for (const part of path) node = (node as Record<string, unknown>)[part];
  if (typeof node !== "string") throw new Error(`no Arabic text for ${key}`);
  return node;
}
// A text with the app's folder in it, which the page may set off in direction isolates.
function arWithFolder(key: string): RegExp {
  const parts = ar(key).split("{{appFolder}}").map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
  return new RegExp(parts.join("\u2068?Qarvo\u2069?"));
}

const settingsHome = () => page.locator('[data-screen="/settings"]');
const documentLanguage = () => page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]);
const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

async function openSettingsPage(link: string, route: string, settings = "Settings") {
  await page.getByRole("button", { name: settings, exact: true }).first().click();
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
    await expect.poll(() => regional.getByRole("combobox", { name: ar("settings.language") }).textContent()).toContain("العربية");

    // The scheme, picked with the keyboard: the page repaints in it.
    await openSettingsPage(ar("settings_search.customizability"), "/settings/customizability", ar("nav.settings"));
    const appearance = page.locator('[data-screen="/settings/customizability"]');
    const light = appearance.getByRole("radio", { name: ar("customizability.schemes.light"), exact: true });
    await light.waitFor();
    const before = await background();
    await light.focus();
    await page.keyboard.press("Space");
    await expect.poll(() => light.getAttribute("aria-checked")).toBe("true");
    await expect.poll(background).not.toBe(before);
    const lightBackground = await background();

    // A backup to Downloads: the archive is there and whole.
    await openSettingsPage(ar("settings_search.data"), "/settings/data", ar("nav.settings"));
    await page.getByRole("button", { name: ar("data_backup.export_all_data") }).click();
    const sheet = page.getByRole("dialog", { name: ar("data_backup.export_all_data") });
    await sheet.getByRole("radio", { name: ar("data_backup.downloads") }).click();
    await sheet.getByText(arWithFolder("data_backup.saved_to_downloads_appfolder_on_this")).waitFor();
    await sheet.getByRole("button", { name: ar("data_backup.export"), exact: true }).click();
    await page.getByText(arWithFolder("data_backup.data_exported_to_downloads_appfolder")).waitFor();
    await sheet.waitFor({ state: "detached" });
    const downloads = join(running.app.base, "Downloads/Qarvo");
    const archives = readdirSync(downloads).filter((f) => /^qarvo-data-\d{4}-\d{2}-\d{2}\.zip$/.test(f));
    expect(archives).toHaveLength(1);
    expect(spawnSync("unzip", ["-tq", join(downloads, archives[0])]).status).toBe(0);

    // Signing out, confirmed in the dialog; the notice keeps clear of the legal links.
    await page.getByRole("button", { name: ar("nav.settings"), exact: true }).first().click();
    await settingsHome().getByRole("button", { name: ar("auth.logout") }).click();
    const ask = page.getByRole("alertdialog", { name: ar("auth.log_out") });
    await ask.getByRole("button", { name: ar("auth.logout") }).click();
    await page.waitForURL(appUrl("/auth/sign-in"));
    const notice = page.locator("[data-sonner-toast]").filter({ hasText: ar("auth.logged_out") });
    await notice.waitFor();
    const legal = page.locator(".auth-legal");
    await legal.waitFor();
    await expect.poll(async () => boxesOverlap((await notice.boundingBox())!, (await legal.boundingBox())!)).toBe(false);

    // Signing in again, typed, and sent with Enter.
    await page.getByLabel(ar("auth.form.email"), { exact: true }).click();
    await page.keyboard.type(accounts.sam.email);
    await page.getByLabel(ar("auth.form.password"), { exact: true }).click();
    await page.keyboard.type(accounts.sam.password);
    await page.keyboard.press("Enter");
    await page.waitForURL((url) => !url.pathname.startsWith("/auth/"));
    await page.locator(".main-layout").waitFor();

    // Still in Arabic, right to left, and in the light scheme.
    expect(await documentLanguage()).toEqual(["ar-SA", "rtl"]);
    await expect.poll(background).toBe(lightBackground);
    await openSettingsPage(ar("settings_search.customizability"), "/settings/customizability", ar("nav.settings"));
    expect(await page.locator('[data-screen="/settings/customizability"]').getByRole("radio", { name: ar("customizability.schemes.light"), exact: true }).getAttribute("aria-checked")).toBe("true");
  });
});
