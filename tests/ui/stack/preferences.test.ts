import type { Page } from "playwright-core";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { openApp, type RunningApp } from "../support/app";
import { artefactDir } from "../support/browser";
import { appUrl, passOnboarding, signIn } from "../support/user";
import { accounts } from "../support/world";

// The regional, behaviour and optional-feature screens, the navigation bar's stored look,
// and the reset of every setting, through the shipped app.

let running: RunningApp;
let page: Page;

beforeAll(async () => {
  running = await openApp();
  page = running.page;
  await passOnboarding(page);
  await signIn(page, accounts.alex);
}, 180_000);

afterEach(async (ctx) => {
  if (ctx.task.result?.state === "fail") await page.screenshot({ path: join(artefactDir(), `stack-preferences-${ctx.task.name.slice(0, 40)}.png`) }).catch(() => {});
});

afterAll(async () => {
  await running?.close();
});

const stored = (key: string) => page.evaluate((k) => localStorage.getItem(k), key);
const storedPrefs = () => page.evaluate(() => JSON.parse(localStorage.getItem("app_preferences") ?? "{}") as Record<string, unknown>);
const openFromHome = async (link: string, route: string) => {
  await page.getByRole("button", { name: "Settings" }).first().click();
  const home = page.locator('[data-screen="/settings"]');
  await home.getByRole("link", { name: link, exact: true }).click();
  const screen = page.locator(`[data-screen="${route}"]`);
  await screen.getByRole("heading", { level: 1, name: link }).waitFor();
  return screen;
};

describe("preference screens", () => {
  it("keeps the units and the clock chosen on the regional screen", async () => {
    const screen = await openFromHome("Regional", "/settings/regional");
    await screen.getByRole("combobox", { name: "Language" }).waitFor();
    expect(await screen.getByRole("combobox", { name: "Language" }).textContent()).toContain("English (United States)");

    await screen.getByRole("radio", { name: "US (miles, feet and inches)" }).click();
    await screen.getByRole("radio", { name: "24-hour" }).click();
    await expect.poll(async () => (await storedPrefs()).unitsPreset).toBe("american");
    expect(await stored("tz-time-format")).toBe("24h");

    await page.reload();
    await expect.poll(() => screen.getByRole("radio", { name: "24-hour" }).getAttribute("aria-checked")).toBe("true");
    expect(await screen.getByRole("radio", { name: "US (miles, feet and inches)" }).getAttribute("aria-checked")).toBe("true");
  });

  it("stores the confirmations as skips and the double-tap chat with a tap type", async () => {
    const screen = await openFromHome("Behavior", "/settings/behavior");
    const block = screen.getByRole("switch", { name: "Confirm Before Blocking" });
    expect(await block.getAttribute("aria-checked")).toBe("true");
    await block.click();
    await expect.poll(() => stored("profile_skip_block_confirm")).toBe("true");

    await screen.getByRole("radio", { name: "Off" }).last().click();
    await expect.poll(async () => (await storedPrefs()).doubleTapTapType).toBeNull();
    await screen.getByRole("radio", { name: "Open the chat" }).click();
    await expect.poll(async () => (await storedPrefs()).doubleTapAction).toBe("chat");
    expect((await storedPrefs()).doubleTapTapType).toBe(1);

    await page.reload();
    await expect.poll(() => screen.getByRole("radio", { name: "Open the chat" }).getAttribute("aria-checked")).toBe("true");
    expect(await screen.getByRole("switch", { name: "Confirm Before Blocking" }).getAttribute("aria-checked")).toBe("false");
  });

  it("takes the Sexual Health link off the home while the section is turned off", async () => {
    const home = page.locator('[data-screen="/settings"]');
    const link = home.getByRole("link", { name: "Sexual Health", exact: true });
    const screen = await openFromHome("Optional Features", "/settings/optional-features");
    const toggle = screen.getByRole("switch", { name: "Sexual Health Section" });
    expect(await toggle.getAttribute("aria-checked")).toBe("true");
    await toggle.click();
    expect(await stored("tz-show-sexual-health")).toBe("false");
    await screen.getByRole("button", { name: "Back" }).click();
    await home.waitFor();
    expect(await link.count()).toBe(0);

    await openFromHome("Optional Features", "/settings/optional-features");
    await toggle.click();
    await screen.getByRole("button", { name: "Back" }).click();
    await link.waitFor();
  });

  it("draws the bottom bar in the stored style and shows or hides its labels on request", async () => {
    // Narrow enough for the bar to sit at the bottom instead of the side rail.
    await page.setViewportSize({ width: 700, height: 800 });
    await page.goto(appUrl("/settings/customizability"));
    const screen = page.locator('[data-screen="/settings/customizability"]');
    const bar = page.locator("nav.nav-bar");
    // Nothing stored: a mouse that hovers gets a floating bar with labels, anything else a
    // solid one without.
    const mouse = await page.evaluate(() => matchMedia("(hover: hover) and (pointer: fine)").matches);
    await expect.poll(() => bar.getAttribute("class")).toContain(mouse ? "nav-floating" : "nav-solid");
    expect(await bar.getAttribute("data-labels")).toBe(mouse ? "shown" : "hidden");

    // A mouse's bar already floats: it is made solid first, so choosing Floating stores it.
    if (mouse) {
      await screen.getByRole("radio", { name: "Solid" }).click();
      await expect.poll(() => bar.getAttribute("class")).toContain("nav-solid");
    }
    await screen.getByRole("radio", { name: "Floating" }).click();
    await expect.poll(() => bar.getAttribute("class")).toContain("nav-floating");
    expect(await stored("tz-nav-floating")).toBe("true");
    await screen.getByRole("radio", { name: "Fade" }).click();
    await expect.poll(() => bar.getAttribute("class")).toContain("nav-fade");
    expect(await page.evaluate(() => document.documentElement.dataset.navBar)).toBe("fade");
    expect(await stored("tz-nav-floating")).toBe("fade");

    await screen.getByRole("switch", { name: "Navigation Bar Labels" }).click();
    const labels = mouse ? "hidden" : "shown";
    await expect.poll(() => bar.getAttribute("data-labels")).toBe(labels);
    // The tabs keep their names for whoever cannot see the labels.
    await bar.getByRole("button", { name: "Settings" }).waitFor();

    await screen.getByRole("radio", { name: "Solid" }).click();
    await expect.poll(() => bar.getAttribute("class")).toContain("nav-solid");
    expect(await page.evaluate(() => document.documentElement.dataset.navBar)).toBeUndefined();

    // The stored look is what the next start draws.
    await page.reload();
    await expect.poll(() => bar.getAttribute("class")).toContain("nav-solid");
    expect(await bar.getAttribute("data-labels")).toBe(labels);
    await page.setViewportSize({ width: 1200, height: 800 });
  });

  it("edits the grid's quick filters: tick, untick, reorder by keyboard, reset", async () => {
    await page.goto(appUrl("/"));
    const chips = page.getByRole("group", { name: "Quick filters" });
    const chipNames = () => chips.getByRole("button").evaluateAll((b) => b.map((e) => e.textContent?.trim() ?? "").filter((n) => n !== ""));
    await chips.getByRole("button", { name: "Edit quick filters" }).click();
    const sheet = page.getByRole("dialog", { name: "Quick Filters" });
    await sheet.getByText("Choose which filters appear as quick filters above the list, and in which order.").waitFor();
    const reset = sheet.getByRole("button", { name: "Reset" });
    expect(await reset.isDisabled()).toBe(true);

    await sheet.getByRole("checkbox", { name: "With photo" }).click();
    await sheet.getByRole("checkbox", { name: "Favorites" }).click();
    await expect.poll(async () => (await storedPrefs()).gridQuickFilters).toEqual(["onlineOnly", "faceOnly", "rightNow", "photoOnly"]);
    // The last chosen one is picked up by its handle, carried to the top and dropped there.
    const handle = sheet.getByRole("button", { name: "Drag to reorder: With photo" });
    await handle.focus();
    await page.keyboard.press("Space");
    await sheet.locator('.qf-row[data-dragging]').waitFor();
    // Each step is announced once the list has moved; a key pressed before that would be lost.
    for (const at of [3, 2, 1]) {
      await page.keyboard.press("ArrowUp");
      await page.getByText(`With photo moved to position ${at} of 4.`, { exact: true }).waitFor({ state: "attached" });
    }
    await page.keyboard.press("Space");
    await sheet.locator('.qf-row[data-dragging]').waitFor({ state: "detached" });
    // The handle keeps the focus where its row went.
    await expect.poll(() => handle.evaluate((e) => e === document.activeElement)).toBe(true);
    await expect.poll(async () => (await storedPrefs()).gridQuickFilters).toEqual(["photoOnly", "onlineOnly", "faceOnly", "rightNow"]);
    expect(await reset.isDisabled()).toBe(false);

    await sheet.getByRole("button", { name: "Done" }).click();
    await sheet.waitFor({ state: "detached" });
    await expect.poll(chipNames).toEqual(["With photo", "Online", "Face pics", "Right Now"]);

    await chips.getByRole("button", { name: "Edit quick filters" }).click();
    await reset.click();
    await expect.poll(async () => (await storedPrefs()).gridQuickFilters).toEqual(["favorites", "onlineOnly", "faceOnly", "rightNow"]);
    await sheet.getByRole("button", { name: "Done" }).click();
    await expect.poll(chipNames).toEqual(["Favorites", "Online", "Face pics", "Right Now"]);
  });

  it("joins a contributor's channel by its code and names it by the handle", async () => {
    await page.goto(appUrl("/settings"));
    const home = page.locator('[data-screen="/settings"]');
    const code = home.getByRole("textbox", { name: "Contributor code" });
    await code.fill("not a code!");
    await home.getByRole("button", { name: "Join" }).click();
    await page.getByText("That contributor code isn't valid.").waitFor();
    expect(await stored("hotswap-channel")).toBeNull();

    // Nothing waits on the channel yet: the page starts over on it.
    await code.fill("  Sam-01 ");
    await home.getByRole("button", { name: "Join" }).click();
    await expect.poll(() => stored("hotswap-channel")).toBe("contrib-sam-01");
    const channel = page.locator('[data-screen="/settings"]').getByRole("combobox", { name: "Update Channel" });
    await expect.poll(() => channel.textContent()).toContain("sam-01");

    await channel.click();
    await page.getByRole("option", { name: "Stable" }).click();
    await expect.poll(() => stored("hotswap-channel")).toBe("main");
    await expect.poll(() => page.locator('[data-screen="/settings"]').getByRole("combobox", { name: "Update Channel" }).textContent()).toContain("Stable");
  });

  it("forces a seasonal theme from the developer screen, one season at a time", async () => {
    await page.evaluate(() => {
      const record = JSON.parse(localStorage.getItem("app_preferences") ?? "{}") as Record<string, unknown>;
      localStorage.setItem("app_preferences", JSON.stringify({ ...record, developerMode: true }));
    });
    await page.goto(appUrl("/settings/developer"));
    const screen = page.locator('[data-screen="/settings/developer"]');
    const halloween = screen.getByRole("radiogroup", { name: "Halloween" });
    const christmas = screen.getByRole("radiogroup", { name: "Christmas" });
    const vignette = page.locator(".seasonal-vignette");
    const settingsTab = page.locator('[data-nav="settings"]');
    const inboxTab = page.locator('[data-nav="inbox"]');
    const plainInbox = await inboxTab.textContent();

    await halloween.getByRole("radio", { name: "On" }).click();
    await vignette.waitFor();
    await expect.poll(() => inboxTab.textContent()).not.toBe(plainInbox);
    expect(await settingsTab.textContent()).toBe("Settings");
    await screen.getByRole("switch", { name: "Halloween Vignette" }).click();
    await vignette.waitFor({ state: "detached" });
    expect(await stored("tz-hide-halloween-overlay")).toBe("true");
    await screen.getByRole("switch", { name: "Halloween Vignette" }).click();
    await vignette.waitFor();

    // Forcing Christmas hands Halloween back to its window.
    await christmas.getByRole("radio", { name: "On" }).click();
    await vignette.waitFor({ state: "detached" });
    expect(await halloween.getByRole("radio", { name: "Auto" }).getAttribute("aria-checked")).toBe("true");
    expect(await stored("tz-seasonal-overlay-halloween")).toBeNull();
    expect(await stored("tz-seasonal-overlay-christmas")).toBe("on");

    await christmas.getByRole("radio", { name: "Auto" }).click();
    await expect.poll(() => inboxTab.textContent()).toBe(plainInbox);
  });

  it("resets every setting after a confirmation and starts over with the defaults", async () => {
    await page.goto(appUrl("/settings/customizability"));
    await page.locator('[data-screen="/settings/customizability"]').getByRole("radio", { name: "Light" }).click();
    await page.evaluate(() => {
      const record = JSON.parse(localStorage.getItem("app_preferences") ?? "{}") as Record<string, unknown>;
      localStorage.setItem("app_preferences", JSON.stringify({ ...record, developerMode: true }));
    });
    const language = await stored("i18nextLng");

    await page.goto(appUrl("/settings"));
    await page.locator('[data-screen="/settings"]').getByText("Developer mode is on").waitFor();
    await page.goto(appUrl("/settings/data"));
    const screen = page.locator('[data-screen="/settings/data"]');
    await screen.getByRole("button", { name: "Reset all settings" }).click();
    const dialog = page.getByRole("alertdialog", { name: "Reset all settings?" });
    // Cancelling changes nothing.
    await dialog.getByRole("button", { name: "Cancel" }).click();
    expect((await storedPrefs()).colorScheme).toBe("light");

    await screen.getByRole("button", { name: "Reset all settings" }).click();
    await dialog.getByRole("button", { name: "Reset" }).click();
    await page.getByText("Everything was reset. Reloading…").waitFor();
    await page.waitForEvent("load");
    await page.locator("[data-screen]").first().waitFor();

    for (const key of ["app_preferences", "tz-time-format", "profile_skip_block_confirm", "tz-nav-floating", "tz-nav-show-labels"]) {
      expect(await stored(key), key).toBeNull();
    }
    // Still signed in, in the same language, with the dark AMOLED scheme and developer mode off.
    expect(await stored("i18nextLng")).toBe(language);
    await page.goto(appUrl("/settings"));
    const home = page.locator('[data-screen="/settings"]');
    await home.getByRole("heading", { level: 1, name: "Settings" }).waitFor();
    expect(await home.getByText("Developer mode is on").count()).toBe(0);
    await page.goto(appUrl("/settings/customizability"));
    const amoled = page.locator('[data-screen="/settings/customizability"]').getByRole("radio", { name: "AMOLED" });
    await expect.poll(() => amoled.getAttribute("aria-checked")).toBe("true");
    expect(await page.locator('[data-screen="/settings/customizability"]').getByRole("radio", { name: "Purple" }).getAttribute("aria-checked")).toBe("true");
  });
});
