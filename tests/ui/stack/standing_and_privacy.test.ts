import type { Page } from "playwright-core";
import { readdirSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { appUrl, signIn, submitSignIn, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// Alex through the shipped app: a chat's read-receipt choice made on another device is
// taken over at sign-in, the inbox's quick filters are chosen in their editor, a rough
// device position is explained on the privacy screen, and
// once the account is banned for good its data can still be saved from the ban card, with
// no session left to open the backup screen.

let running: RunningApp;
let page: Page;

appForSuite((started) => {
  running = started;
  page = started.page;
});

const pane = () => page.locator("section.thread-pane");
const card = () => page.locator('main[data-screen="account-status"]');

async function openSettings(link: string, screen: string) {
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await page.getByRole("link", { name: link, exact: true }).click();
  await waitForScreen(page, screen);
}

describe("standing and privacy", () => {
  it("takes over a chat's own read-receipt choice from the conversation list at sign-in", async () => {
    await running.service.control({ op: "chat-receipts", conversationId: "1001:3002", hide: true });
    await signIn(page, accounts.alex);
    await page.locator('[data-nav="inbox"]').click();
    await waitForScreen(page, "/chat");
    await page.getByRole("listitem", { name: "Mira", exact: true }).locator(".chat-row-main").click();
    await expect.poll(() => pane().getAttribute("aria-label"), { timeout: 15_000 }).toBe("Mira");
    const toggle = pane().getByRole("button", { name: /^Read receipts: / });
    await expect.poll(() => toggle.textContent(), { timeout: 15_000 }).toBe("Read receipts: Off");
    // Taken over, not sent back: the service already holds it.
    expect(running.service.requests).not.toContain("PATCH /api/v1/conversations/1001:3002");
  });

  it("chooses the inbox's quick filters in their editor, and the chips follow", async () => {
    // A narrow window shows an open conversation in the list's place, filters and all.
    await pane().getByRole("button", { name: "Back", exact: true }).click();
    const chips = page.getByRole("group", { name: "Filters" });
    const chipNames = () => chips.locator("button.chat-chip").allTextContents();
    await expect.poll(chipNames).toEqual(["Unread", "Favorites", "Online now", "Right now"]);
    await chips.getByRole("button", { name: "Edit quick filters" }).click();
    const sheet = page.getByRole("dialog", { name: "Quick Filters" });
    const reset = sheet.getByRole("button", { name: "Reset" });
    expect(await reset.isDisabled()).toBe(true);
    await sheet.getByRole("checkbox", { name: "Needs reply" }).click();
    await sheet.getByRole("checkbox", { name: "Online now" }).click();
    await sheet.getByRole("button", { name: "Done" }).click();
    await expect.poll(chipNames).toEqual(["Unread", "Favorites", "Right now", "Needs reply"]);

    // A chip asks the service for that filter.
    const before = running.service.requests.length;
    await chips.getByRole("button", { name: "Needs reply" }).click();
    await expect
      .poll(() => running.service.requests.slice(before).some((r) => r.startsWith("GET /api/v1/conversations?") && r.includes("needsReply=true")))
      .toBe(true);
    await chips.getByRole("button", { name: "Needs reply" }).click();

    await chips.getByRole("button", { name: "Edit quick filters" }).click();
    await reset.click();
    await sheet.getByRole("button", { name: "Done" }).click();
    await expect.poll(chipNames).toEqual(["Unread", "Favorites", "Online now", "Right now"]);
  });

  it("explains a position the device could only estimate", async () => {
    const browserSession = await running.browser.newBrowserCDPSession();
    await browserSession.send("Browser.setPermission", {
      permission: { name: "geolocation" },
      setting: "granted",
      origin: "http://app.localhost",
    });
    await (await page.context().newCDPSession(page)).send("Emulation.setGeolocationOverride", {
      latitude: 52.5201,
      longitude: 13.4049,
      accuracy: 1200,
    });
    // The open conversation's own route hides the navigation: back to the start screen.
    await page.goto(appUrl("/"));
    await page.getByRole("button", { name: "Set location" }).click();
    await page.getByRole("button", { name: "Use current location" }).click();
    await page.getByRole("list", { name: "Profiles nearby" }).getByRole("listitem").first().waitFor({ timeout: 20_000 });

    await openSettings("Privacy", "/settings/privacy");
    await page
      .getByText("Your device can only roughly estimate your location (±1 km), so distances may be off. Set your location manually for exact ones.")
      .waitFor();
  });


  it("saves a banned profile's data from the ban card with no session", async () => {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: "Logout" }).click();
    await page.getByRole("alertdialog", { name: "Log out?" }).getByRole("button", { name: "Logout" }).click();
    await page.waitForURL(appUrl("/auth/sign-in"));

    await running.service.control({ op: "ban", email: accounts.alex.email });
    await submitSignIn(page, accounts.alex);
    await card().getByRole("heading", { name: "Account Banned" }).waitFor();
    const before = running.service.requests.length;
    await card().getByRole("button", { name: "Back up data" }).click();
    const sheet = page.getByRole("dialog", { name: "Export all data" });
    await sheet.getByRole("radio", { name: "Downloads" }).click();
    await sheet.getByRole("button", { name: "Export", exact: true }).click();
    await page.getByText("Data exported to Downloads/Qarvo.").waitFor({ timeout: 30_000 });

    // The card stays, and nothing was asked of the service the profile is banned from.
    await card().getByRole("heading", { name: "Account Banned" }).waitFor();
    expect(page.url()).toBe(appUrl("/auth/sign-in"));
    expect(running.service.requests.slice(before).filter((r) => r.includes("/me/favorites"))).toEqual([]);
    const downloads = join(running.app.base, "Downloads/Qarvo");
    const saved = readdirSync(downloads).filter((f) => /^qarvo-data-\d{4}-\d{2}-\d{2}\.zip$/.test(f));
    expect(saved).toHaveLength(1);
    expect(spawnSync("unzip", ["-tq", join(downloads, saved[0]!)]).status).toBe(0);
    await running.service.control({ op: "unban", email: accounts.alex.email });
  });
});
