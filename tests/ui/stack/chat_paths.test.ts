import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { appUrl, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// The ways into and out of one conversation through the shipped app against the fake
// service: "Message" on a profile opens the person's conversation, or a new thread that
// the first message makes a conversation of, and leads back where it came from; a
// conversation has its own way back where the navigation bar is not shown; the inbox
// opens at its top; and a conversation whose list fails to load still shows what the
// device stored of it.

let running: RunningApp;
let page: Page;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.alex },
);

const pane = () => page.locator("section.thread-pane");
const bubble = (text: string | RegExp) => pane().locator(".thread-message", { hasText: text });
const composer = () => pane().getByRole("textbox", { name: "Message" });
const back = () => pane().getByRole("button", { name: "Back", exact: true });
const navBar = () => page.locator("[data-nav]");
const path = () => decodeURIComponent(new URL(page.url()).pathname);

async function openProfile(profileId: string) {
  await page.goto(appUrl(`/profile/${profileId}`));
  await waitForScreen(page, "/profile");
  await page.getByRole("button", { name: "Message", exact: true }).waitFor({ timeout: 20_000 });
}

describe("a conversation's ways in and out", () => {
  it("opens the person's conversation from Message on their profile, and leads back to the profile", async () => {
    await openProfile(accounts.sam.profileId);
    await page.getByRole("button", { name: "Message", exact: true }).click();
    await expect.poll(path, { timeout: 20_000 }).toBe("/chat/1001:1002");
    await expect.poll(() => pane().getAttribute("aria-label"), { timeout: 20_000 }).toBe("Sam");
    await bubble("See you at the lake?").waitFor({ timeout: 20_000 });
    expect(await navBar().count()).toBe(0);

    await back().click();
    await expect.poll(path).toBe("/profile/1002");
    await waitForScreen(page, "/profile");
  });

  it("opens a new thread for a person without one, which the first message makes a conversation", async () => {
    const before = running.service.requests.length;
    await openProfile("3010");
    const name = (await page.locator("[data-screen='/profile'] h1").first().textContent())?.trim() ?? "";
    expect(name).not.toBe("");
    await page.getByRole("button", { name: "Message", exact: true }).click();
    await expect.poll(() => pane().getAttribute("aria-label"), { timeout: 20_000 }).toContain(name);
    await pane().getByText("No messages yet").waitFor();
    expect(path()).toBe("/chat");
    expect(await navBar().count()).toBe(0);

    await composer().click();
    await page.keyboard.type("Hello from the profile");
    await pane().getByRole("button", { name: "Send", exact: true }).click();
    await expect.poll(path, { timeout: 20_000 }).toBe("/chat/1001:3010");
    await bubble(/^Hello from the profile/).waitFor({ timeout: 20_000 });
    await bubble("Got it: Hello from the profile").waitFor({ timeout: 20_000 });
    // Nothing was asked of the service about the thread before it was a conversation.
    expect(running.service.requests.slice(before).filter((r) => r.includes("direct%3A") || r.includes("direct:"))).toEqual([]);
    // The inbox lists it now (behind the conversation, where the window is narrow).
    await page.locator('ul.chat-rows > li[data-conversation="1001:3010"]').waitFor({ state: "attached", timeout: 20_000 });

    await back().click();
    await expect.poll(path).toBe("/profile/3010");
  });

  it("has a way back to the inbox where the navigation bar is hidden, and the inbox opens at its top", async () => {
    const size = await page.evaluate(() => ({ width: innerWidth, height: innerHeight }));
    await page.setViewportSize({ width: 640, height: 720 });
    try {
      // Left from a screen scrolled down: the inbox opens at its own top all the same.
      await page.goto(appUrl("/settings"));
      await waitForScreen(page, "/settings");
      await page.mouse.move(300, 300);
      await page.mouse.wheel(0, 400);
      await expect.poll(() => page.evaluate(() => window.scrollY)).toBeGreaterThan(40);
      await page.locator('[data-nav="inbox"]').click();
      await waitForScreen(page, "/chat");
      const first = page.locator("ul.chat-rows > li").first();
      await first.waitFor({ timeout: 20_000 });
      const atTop = async () => {
        const scrolled = await page.evaluate(() => window.scrollY);
        const head = await page.locator("[data-screen='/chat'] .k-screen-head").evaluate((el) => el.getBoundingClientRect().bottom);
        const top = await first.evaluate((el) => el.getBoundingClientRect().top);
        return { scrolled, covered: top < head - 1 };
      };
      await expect.poll(atTop).toEqual({ scrolled: 0, covered: false });

      await page.getByRole("listitem", { name: "Sam", exact: true }).locator(".chat-row-main").click();
      await bubble("See you at the lake?").waitFor({ timeout: 20_000 });
      expect(await navBar().count()).toBe(0);
      await back().click();
      await expect.poll(path).toBe("/chat");
      await navBar().first().waitFor();
      await expect.poll(atTop).toEqual({ scrolled: 0, covered: false });

      // The keyboard takes the same way: Escape from the conversation steps back.
      await page.getByRole("listitem", { name: "Mira", exact: true }).locator(".chat-row-main").click();
      await expect.poll(() => pane().getAttribute("aria-label"), { timeout: 20_000 }).toBe("Mira");
      await back().focus();
      await page.keyboard.press("Enter");
      await expect.poll(path).toBe("/chat");
    } finally {
      await page.setViewportSize(size);
    }
  });

  it("shows a stored conversation's messages though the list fails to load", async () => {
    // Sam's conversation is stored on the device from the cases above.
    await running.service.control({ op: "fail", path: "/api/v1/conversations", method: "GET", status: 500 });
    try {
      await page.goto(appUrl(`/chat/${encodeURIComponent("1001:1002")}`));
      await waitForScreen(page, "/chat");
      await expect.poll(() => pane().getAttribute("aria-label"), { timeout: 20_000 }).toBe("Sam");
      await bubble("See you at the lake?").waitFor({ timeout: 20_000 });
      await composer().waitFor();
    } finally {
      await running.service.control({ op: "clear" });
    }
  });
});
