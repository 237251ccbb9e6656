import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openApp, type RunningApp } from "../support/app";
import { startFakeDesktop, type FakeDesktop, type ShownNotification } from "../support/notifications";
import { appUrl, passOnboarding, signIn, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// Notifications through the shipped app: a fake desktop notification server on a private
// session bus receives what the app shows while its window is not in front, and clicks
// there come back; while the window is in front the news shows as in-app banners.

let running: RunningApp;
let page: Page;
let desktop: FakeDesktop;

beforeAll(async () => {
  desktop = await startFakeDesktop();
  running = await openApp("signed-out", { env: desktop.env });
  page = running.page;
  await passOnboarding(page);
  await signIn(page, accounts.alex);
  // A notification is titled with the conversation's name from the device's own copy of the
  // inbox; the cases start once the inbox shows the conversations, as a person would see them.
  await page.locator('[data-nav="inbox"]').click();
  await page.getByRole("listitem", { name: "Mira", exact: true }).waitFor();
}, 180_000);

afterAll(async () => {
  await running?.close();
  await desktop?.stop();
});

// The window in front of the user, or minimised behind the others. Playwright makes every
// page it drives believe it has the focus; that is lifted while the window is away.
async function setWindowInFront(inFront: boolean) {
  const cdp = await page.context().newCDPSession(page);
  const browserCdp = await running.browser.newBrowserCDPSession();
  const { windowId } = await cdp.send("Browser.getWindowForTarget");
  if (inFront) {
    await browserCdp.send("Browser.setWindowBounds", { windowId, bounds: { windowState: "normal" } });
    await page.bringToFront();
  } else {
    await cdp.send("Emulation.setFocusEmulationEnabled", { enabled: false });
    await browserCdp.send("Browser.setWindowBounds", { windowId, bounds: { windowState: "minimized" } });
  }
  if (inFront) await cdp.send("Emulation.setFocusEmulationEnabled", { enabled: true });
  await cdp.detach();
  await browserCdp.detach();
  await expect.poll(() => page.evaluate(() => document.hasFocus()), { timeout: 10_000 }).toBe(inFront);
}

const message = (from: string, text: string, extra: Record<string, unknown> = {}) =>
  running.service.control({ op: "chat-message", from, text, ...extra } as never);

async function shownWith(body: string): Promise<ShownNotification> {
  let found: ShownNotification | undefined;
  await expect
    .poll(async () => (found = (await desktop.notifications()).find((n) => n.body === body)), { timeout: 20_000 })
    .toBeDefined();
  return found!;
}

async function openSettings(screen: string, name: string) {
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await page.getByRole("link", { name, exact: true }).click();
  await waitForScreen(page, screen);
}

describe("notifications", () => {
  it("shows a message as a desktop notification while the window is away; previews off hide only the words", async () => {
    await openSettings("/settings/notifications", "Notifications");
    const previews = page.getByRole("switch", { name: "Message Previews", exact: true });
    await expect.poll(() => previews.getAttribute("aria-checked"), { timeout: 15_000 }).toBe("true");
    await previews.click();
    await expect.poll(() => previews.getAttribute("aria-checked")).toBe("false");
    await expect.poll(() => page.evaluate(() => localStorage.getItem("notif_push_kinds") ?? "")).toContain('"messagePreview":false');

    await setWindowInFront(false);
    await message("3002", "the secret plan");
    await shownWith("Sent you a message");
    await message("3002", "", { type: "Image", body: { url: "https://media.example.test/a.jpg" } });
    await shownWith("Sent you a picture");
    expect((await desktop.notifications()).some((n) => n.body === "the secret plan")).toBe(false);

    await setWindowInFront(true);
    await previews.click();
    await expect.poll(() => previews.getAttribute("aria-checked")).toBe("true");
    await setWindowInFront(false);
    await message("3002", "Are you around tonight?");
    const shown = await shownWith("Are you around tonight?");
    expect(shown.summary).toBe("Mira");
  });

  it("takes a conversation's notifications away when it is read on another device", async () => {
    const mira = (await desktop.notifications()).filter((n) => n.summary === "Mira").map((n) => n.id);
    expect(mira.length).toBeGreaterThanOrEqual(3);
    await running.service.control({
      op: "chat-push",
      type: "conversation.read",
      data: { conversationId: "1001:3002", profileId: "1001", readAt: Date.now() },
    } as never);
    await expect.poll(async () => [...(await desktop.closed())].sort(), { timeout: 20_000 }).toEqual(expect.arrayContaining(mira));
  });

  it("opens the conversation once when its notification is clicked", async () => {
    await message("1003", "Coffee tomorrow?");
    const toast = await shownWith("Coffee tomorrow?");
    const before = await page.evaluate(() => history.length);
    await desktop.click(toast.id);
    await page.waitForURL(appUrl("/chat/1001%3A1003"), { timeout: 20_000 });
    await expect.poll(() => page.evaluate(() => history.length)).toBe(before + 1);
  });

  it("shows one in-app banner per conversation while the window is in front, and no desktop notification", async () => {
    // Still in Uma's conversation: Lena's news is another conversation's.
    await setWindowInFront(true);
    const shownBefore = (await desktop.notifications()).length;
    await message("3004", "first words");
    const banner = page.locator('[data-banner-id="chat:1001:3004"]');
    await expect.poll(() => banner.textContent(), { timeout: 20_000 }).toContain("first words");
    await message("3004", "second words");
    await expect.poll(() => banner.textContent(), { timeout: 20_000 }).toContain("second words");
    expect(await banner.count()).toBe(1);
    expect((await desktop.notifications()).length).toBe(shownBefore);
    // Straight away: the banner is gone after four seconds.
    await banner.dispatchEvent("click");
    await page.waitForURL(appUrl("/chat/1001%3A3004"), { timeout: 20_000 });
  });

  it("announces a group invitation: a banner while in front, a desktop notification while away whose click opens the invitation", async () => {
    const invite = async (name: string) => {
      const { group } = (await running.service.control({ op: "group-create", name })) as { group: { id: string; conversationId: string } };
      await running.service.control({ op: "chat-push", type: "group.invited", data: { group } });
      return group;
    };
    const club = await invite("Book club");
    const banner = page.locator(`[data-banner-id="chat:${club.conversationId}"]`);
    await expect.poll(() => banner.textContent(), { timeout: 20_000 }).toContain("Sam invited you");
    expect(await banner.textContent()).toContain("Book club");

    await setWindowInFront(false);
    const walk = await invite("Night walk");
    let shown: ShownNotification | undefined;
    await expect
      .poll(async () => (shown = (await desktop.notifications()).find((n) => n.summary === "Night walk")), { timeout: 20_000 })
      .toBeDefined();
    expect(shown!.body).toBe("Sam invited you");
    expect((await desktop.notifications()).some((n) => n.summary === "Book club")).toBe(false);
    await desktop.click(shown!.id);
    await page.waitForURL(appUrl(`/chat/${encodeURIComponent(walk.conversationId)}`), { timeout: 20_000 });
    await expect.poll(() => page.getByRole("region", { name: "Night walk" }).getByRole("button", { name: "Join" }).count(), { timeout: 20_000 }).toBe(1);
  });

  it("shows a reaction to my message as an in-app banner while in front, and only then", async () => {
    await setWindowInFront(true);
    const shownBefore = (await desktop.notifications()).length;
    await running.service.control({ op: "chat-own-message", with: "3002", text: "See you at eight" });
    await running.service.control({ op: "chat-peer", from: "3002", action: "react" });
    const banner = page.locator('[data-banner-id="reaction:1001:3002"]');
    await expect.poll(() => banner.textContent(), { timeout: 20_000 }).toContain("Reacted to your message");
    expect(await banner.textContent()).toContain("Mira");
    await banner.dispatchEvent("click");
    await page.waitForURL(appUrl("/chat/1001%3A3002"), { timeout: 20_000 });
    expect((await desktop.notifications()).length).toBe(shownBefore);
  });
});
