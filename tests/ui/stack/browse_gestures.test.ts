import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { openApp, type RunningApp } from "../support/app";
import { appUrl, passOnboarding, signIn, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// What a person does to the grid's cards, through the shipped app against the fake
// service: the introduction to the gestures on first sight, a double click that taps, the
// wait that tells a click from a double click, the quick-action menu by mouse and keyboard,
// and the profile opened beside the grid with the browser's Back closing it.

let running: RunningApp;
let page: Page;

const grid = () => page.getByRole("list", { name: "Profiles nearby" });
// The own card leads the grid; `card(i)` counts the others.
const ownCard = (): Locator => grid().getByRole("listitem").nth(0).getByRole("button");
const card = (i: number): Locator => grid().getByRole("listitem").nth(i + 1).getByRole("button");
const panel = () => page.getByRole("complementary", { name: "Opened profile" });
const intro = () => page.getByRole("dialog", { name: "Getting around the grid" });
const wait = { timeout: 20_000 };

async function until(check: () => boolean | Promise<boolean>, what: string, ms = 20_000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const sentTaps = async () => ((await running.service.control({ op: "interest-sent", of: accounts.alex.profileId })).taps ?? []) as { to: string; type: number }[];
const favoriteChanges = async () =>
  ((await running.service.control({ op: "backup-favorites", of: accounts.alex.profileId })).changes ?? []) as { profileId: string; on: boolean }[];

beforeAll(async () => {
  running = await openApp("signed-out", { gestureIntro: true });
  page = running.page;
  await passOnboarding(page);
  await signIn(page, accounts.alex);
  await waitForScreen(page, "/");
}, 180_000);

beforeEach(({ onTestFailed }) => {
  onTestFailed(() => console.error(running?.consoleTail().join("\n")));
});

afterAll(async () => {
  await running?.close();
});

describe("grid gestures", () => {
  it("introduces the gestures once, when the first cards show, and takes the double-click choice", async () => {
    const browserSession = await running.browser.newBrowserCDPSession();
    await browserSession.send("Browser.setPermission", { permission: { name: "geolocation" }, setting: "granted", origin: "http://app.localhost" });
    await (await page.context().newCDPSession(page)).send("Emulation.setGeolocationOverride", { latitude: 52.5201, longitude: 13.4049, accuracy: 25 });
    // No introduction while there is nothing to show it on.
    await page.getByText("Set your location to get started").waitFor(wait);
    expect(await intro().count()).toBe(0);
    await page.getByRole("button", { name: "Set location" }).click();
    await page.getByRole("button", { name: "Use current location" }).click();

    await intro().waitFor(wait);
    for (const text of ["Click", "Double click", "Right click"]) await intro().getByText(text, { exact: true }).first().waitFor();
    await intro().getByRole("radio", { name: "Send a Friendly tap" }).click();
    await intro().getByRole("button", { name: "Got it" }).click();
    await intro().waitFor({ state: "detached" });

    // Drawn again from the start with the cards there at once, it does not come back.
    await page.reload();
    await card(0).waitFor(wait);
    expect(await intro().count()).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem("tz-grid-gestures-intro-seen"))).toBe("true");
  });

  it("sends the chosen tap on a double click, without opening the profile", async () => {
    const target = card(4);
    const id = (await target.getAttribute("data-profile"))!;
    await target.dblclick();
    await until(async () => (await sentTaps()).some((t) => t.to === id && t.type === 0), "the friendly tap at the service");
    expect(running.service.requests.filter((r) => r === `POST /api/v1/profiles/${id}/taps`)).toHaveLength(1);
    expect(await panel().count()).toBe(0);

    // A second double click within the day is refused here, not sent again.
    await target.dblclick();
    await page.getByText("You already tapped this profile in the last 24 hours").waitFor(wait);
    expect(running.service.requests.filter((r) => r === `POST /api/v1/profiles/${id}/taps`)).toHaveLength(1);
  });

  it("opens the profile beside the grid only once the wait for a second click is over; Back closes it, next moves on", async () => {
    const first = card(0);
    const id = (await first.getAttribute("data-profile"))!;
    const name = (await first.locator(".bw-card-name-text").textContent())!;
    const nextName = (await card(1).locator(".bw-card-name-text").textContent())!;
    // Right after the click, and a while into the wait, nothing has opened: no history entry
    // and no panel. The timer below is set after the app's own, so it runs first.
    const during = await first.evaluate(async (element) => {
      (element as HTMLElement).click();
      const atOnce = (history.state as { usr?: { browsePanel?: unknown } } | null)?.usr?.browsePanel ?? null;
      await new Promise((r) => setTimeout(r, 120));
      const later = (history.state as { usr?: { browsePanel?: unknown } } | null)?.usr?.browsePanel ?? null;
      return { atOnce, later, panel: document.querySelector(".bw-panel") !== null };
    });
    expect(during).toEqual({ atOnce: null, later: null, panel: false });

    await panel().getByRole("heading", { name, exact: true, level: 2 }).waitFor(wait);
    await until(() => running.service.requests.includes(`POST /api/v1/profiles/${id}/views`), "the profile's view");
    // The grid stays, with the page's one heading.
    expect(await grid().isVisible()).toBe(true);
    expect(await page.getByRole("heading", { level: 1 }).count()).toBe(1);

    await panel().getByRole("button", { name: "Next profile" }).click();
    await panel().getByRole("heading", { name: nextName, exact: true, level: 2 }).waitFor(wait);

    await page.goBack();
    await panel().waitFor({ state: "detached" });
    await waitForScreen(page, "/");
    expect(await grid().isVisible()).toBe(true);
  });

  it("marks a favourite from the right-click menu, and opens the menu from the keyboard", async () => {
    const target = card(2);
    const id = (await target.getAttribute("data-profile"))!;
    await target.click({ button: "right" });
    const menu = page.getByRole("menu");
    await menu.waitFor(wait);
    for (const item of ["Message", "Set nickname", "Hide", "Block"]) await menu.getByRole("menuitem", { name: item, exact: true }).waitFor();
    await menu.getByRole("menuitem", { name: "Favourite", exact: true }).click();
    await until(async () => (await favoriteChanges()).some((c) => c.profileId === id && c.on), "the favourite at the service");
    await target.getByLabel("Favorite").waitFor(wait);
    // No profile opened on the way.
    expect(await panel().count()).toBe(0);

    await card(3).focus();
    await page.keyboard.press("Shift+F10");
    await page.getByRole("menu").getByRole("menuitem", { name: "Favourite", exact: true }).waitFor(wait);
    await page.keyboard.press("Escape");
    await page.getByRole("menu").waitFor({ state: "detached" });
    // Focus is back on the card it was opened on.
    expect(await card(3).evaluate((el) => el === document.activeElement)).toBe(true);
  });

  it("gives a card a nickname, and hides and blocks profiles from the menu", async () => {
    const menuItem = (name: string) => page.getByRole("menu").getByRole("menuitem", { name, exact: true });
    const named = card(5);
    const namedId = (await named.getAttribute("data-profile"))!;
    await named.click({ button: "right" });
    await menuItem("Set nickname").click();
    const dialog = page.getByRole("dialog", { name: "Set nickname" });
    await dialog.getByLabel("Nickname").fill("Climbing buddy");
    await dialog.getByRole("button", { name: "Save" }).click();
    await grid().locator(`[data-profile="${namedId}"] .bw-card-name-text`).getByText("Climbing buddy", { exact: true }).waitFor(wait);

    const hidden = (await card(6).getAttribute("data-profile"))!;
    await card(6).click({ button: "right" });
    await menuItem("Hide").click();
    await until(() => running.service.requests.includes(`PUT /api/v1/profiles/${hidden}/hide`), "the hide at the service");
    await grid().locator(`[data-profile="${hidden}"]`).waitFor({ state: "detached" });

    const blocked = (await card(6).getAttribute("data-profile"))!;
    await card(6).click({ button: "right" });
    await menuItem("Block").click();
    const confirm = page.getByRole("alertdialog");
    await confirm.getByRole("button", { name: "Block", exact: true }).click();
    await until(() => running.service.requests.includes(`PUT /api/v1/profiles/${blocked}/block`), "the block at the service");
    await grid().locator(`[data-profile="${blocked}"]`).waitFor({ state: "detached" });
  });

  it("leads with the own card, whose menu edits the profile, and shares another card's profile into chats", async () => {
    const menu = page.getByRole("menu");
    await expect.poll(() => ownCard().getAttribute("data-profile"), wait).toBe(accounts.alex.profileId);
    await expect.poll(() => ownCard().textContent(), wait).toContain("Alex");
    await ownCard().click({ button: "right" });
    await menu.getByRole("menuitem", { name: "Edit profile", exact: true }).waitFor(wait);
    expect(await menu.getByRole("menuitem", { name: "Share to chats", exact: true }).count()).toBe(0);
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });

    const sendsBefore = ((await running.service.control({ op: "chat-state" })) as unknown as { sends: { type?: string }[] }).sends.length;
    await card(1).click({ button: "right" });
    await menu.getByRole("menuitem", { name: "Share to chats", exact: true }).click();
    const picker = page.getByRole("dialog", { name: /^Share / });
    const checks = picker.getByRole("checkbox");
    await expect.poll(() => checks.count(), { timeout: 20_000 }).toBeGreaterThan(1);
    await checks.nth(0).click();
    await checks.nth(1).click();
    await picker.getByRole("button", { name: "Send to 2", exact: true }).click();
    await expect.poll(() => page.getByText("Sent to 2 chats").count(), { timeout: 20_000 }).toBeGreaterThan(0);
    const sends = ((await running.service.control({ op: "chat-state" })) as unknown as { sends: { type?: string }[] }).sends.slice(sendsBefore);
    expect(sends.filter((s) => s.type === "ProfileLink")).toHaveLength(2);
    await picker.waitFor({ state: "detached" });
  });

  it("previews the introduction from the developer screen without storing the choice", async () => {
    const preferences = () => page.evaluate(() => JSON.parse(localStorage.getItem("app_preferences") ?? "{}") as Record<string, unknown>);
    await page.evaluate(() => {
      const record = JSON.parse(localStorage.getItem("app_preferences") ?? "{}") as Record<string, unknown>;
      localStorage.setItem("app_preferences", JSON.stringify({ ...record, developerMode: true }));
    });
    await page.goto(appUrl("/settings/developer"));
    await page.locator('[data-screen="/settings/developer"]').getByRole("button", { name: "Grid Gestures Intro" }).click();
    await intro().getByRole("radio", { name: "Open the chat" }).click();
    await intro().getByRole("button", { name: "Got it" }).click();
    await intro().waitFor({ state: "detached" });
    expect(await preferences()).toMatchObject({ doubleTapAction: "tap", doubleTapTapType: 0 });
    expect(await page.evaluate(() => localStorage.getItem("tz-grid-gestures-intro-seen"))).toBe("true");
  });
});

describe("ad rows", () => {
  const adEvents = async () => ((await running.service.control({ op: "ads-events" })).events ?? []) as { adId: string; type: string }[];

  it("frames the account's ad, sandboxed, before the fourth row of cards, and counts it seen once", async () => {
    await running.service.control({ op: "ads", on: true });
    try {
      await page.goto(appUrl("/"));
      const ad = grid().locator("[data-ad]").first();
      await ad.waitFor(wait);
      const frame = ad.locator("iframe");
      expect(await frame.getAttribute("sandbox")).toBe("allow-scripts allow-popups allow-forms");
      expect(await frame.getAttribute("referrerpolicy")).toBe("no-referrer");
      expect(await frame.getAttribute("credentialless")).not.toBeNull();
      expect(await frame.getAttribute("src")).toMatch(/\/ad-frame\/(desktop|mobile)$/);

      // Between the third and the fourth row of cards.
      const rowTops = [...new Set(await grid().locator(".bw-card").evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().top))))].sort((a, b) => a - b);
      const adTop = (await ad.boundingBox())!.y;
      expect(adTop).toBeGreaterThan(rowTops[2]!);
      expect(adTop).toBeLessThan(rowTops[3]!);

      await ad.scrollIntoViewIfNeeded();
      const id = (await ad.getAttribute("data-ad"))!;
      await until(async () => (await adEvents()).some((e) => e.adId === id && e.type === "impression"), "the ad's impression");
      // Scrolled away and back, it is not counted again.
      await grid().evaluate((el) => el.scrollTo(0, 0));
      await ad.scrollIntoViewIfNeeded();
      await grid().evaluate((el) => el.scrollBy(0, 1));
      expect((await adEvents()).filter((e) => e.adId === id && e.type === "impression")).toHaveLength(1);
    } finally {
      await running.service.control({ op: "ads", on: false });
    }
  });

  it("asks about personalised ads once a run when a slot wants it, and refreshes the ads after the answer", async () => {
    await running.service.control({ op: "ads", on: true, askConsent: true });
    try {
      await page.goto(appUrl("/"));
      const question = page.getByRole("dialog", { name: "Personalized ads" });
      await question.waitFor(wait);
      const slots = () => running.service.requests.filter((r) => r.startsWith("GET /api/v1/ads/slot")).length;
      const before = slots();
      await question.getByRole("button", { name: "Allow", exact: true }).click();
      await question.waitFor({ state: "detached" });
      await until(async () => (await running.service.control({ op: "ads-events" })).personalized === true, "the choice at the service");
      await until(() => slots() > before, "the ad rows asked again");
      // The service still asks, but not twice in one run.
      await grid().locator("[data-ad]").first().waitFor(wait);
      expect(await question.count()).toBe(0);
    } finally {
      await running.service.control({ op: "ads", on: false, askConsent: false });
    }
  });
});
