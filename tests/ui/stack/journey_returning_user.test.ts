import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { openApp, type RunningApp } from "../support/app";
import { appUrl, passOnboarding, signIn, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// Someone coming back, start to end, through the shipped app against the fake service: on
// this device before, now signed out; they sign in with the keyboard, the inbox shows the
// conversations the device stored while the service is still slow to answer, and in one
// they react to a message, edit one of theirs and unsend it.

let running: RunningApp;
let page: Page;

beforeAll(async () => {
  running = await openApp();
  page = running.page;
  await passOnboarding(page);
  // An earlier visit: signed in, the inbox read and stored, then signed out.
  await signIn(page, accounts.alex);
  await page.locator('[data-nav="inbox"]').click();
  await waitForScreen(page, "/chat");
  await page.getByRole("listitem", { name: "Noor", exact: true }).waitFor({ timeout: 30_000 });
  // The device holds the whole list once the background sync has read every conversation's newest page.
  const conversations = ["1001:3001", "1001:1002", "1001:3002", "group:5001", "1001:3003", "1001:1003", "1001:3004", "1001:3005"];
  const read = () => conversations.every((id) => running.service.requests.some((r) => r.startsWith(`GET /api/v1/conversations/${encodeURIComponent(id)}/messages`)));
  for (const end = Date.now() + 90_000; !read(); ) {
    if (Date.now() > end) throw new Error("the background sync never read every conversation");
    await new Promise((r) => setTimeout(r, 200));
  }
  await page.locator(".chat-sync").waitFor({ state: "detached", timeout: 60_000 });
  await page.locator('[data-nav="settings"]').click();
  await page.getByRole("button", { name: "Logout" }).click();
  await page.getByRole("alertdialog", { name: "Log out?" }).getByRole("button", { name: "Logout" }).click();
  await page.waitForURL(appUrl("/auth/sign-in"));
  // A later day: the app starts afresh, so what shows first can only come from the device.
  await running.restart();
  page = running.page;
  await waitForScreen(page, "/auth/sign-in");
}, 240_000);

afterAll(async () => {
  await running?.close();
});

beforeEach(({ onTestFailed }) => {
  onTestFailed(() => {
    if (running) console.error(`--- the page's last console lines ---\n${running.consoleTail().join("\n")}\n--- the app ---\n${running.app.output().slice(-4000)}`);
  });
});

const pane = () => page.locator("section.thread-pane");
const bubble = (text: string | RegExp) => pane().locator(".thread-message", { hasText: text });
const composer = () => pane().getByRole("textbox", { name: "Message" });
// The list's answer is held far longer than the rows may take to show: rows that show
// in time came from the device.
const heldMs = 45_000;
const shownWithinMs = 20_000;

async function messageAction(target: Locator, action: string) {
  await target.hover();
  await target.getByRole("button", { name: "Message actions" }).click();
  await page.getByRole("menuitem", { name: action, exact: true }).click();
}

describe("a returning person", () => {
  it("signs in with the keyboard and sees the stored conversations before the service answers", async () => {
    // The service takes its time over the list.
    await running.service.control({ op: "delay", path: "/api/v1/conversations", ms: heldMs });
    try {
      await page.getByLabel("Email", { exact: true }).click();
      await page.keyboard.type(accounts.alex.email);
      await page.getByLabel("Password", { exact: true }).click();
      await page.keyboard.type(accounts.alex.password);
      await page.keyboard.press("Enter");
      await page.waitForURL((u) => !u.pathname.startsWith("/auth/"), { timeout: 30_000 });
      await page.locator('[data-nav="inbox"]').click();
      await waitForScreen(page, "/chat");
      for (const name of ["Jonas", "Sam", "Mira"]) await page.getByRole("listitem", { name, exact: true }).waitFor({ timeout: shownWithinMs });
      expect(await page.getByRole("listitem", { name: "Sam", exact: true }).locator(".chat-row-preview").textContent()).toBe("See you at the lake?");
    } finally {
      await running.service.control({ op: "delay", path: "/api/v1/conversations", ms: 0 });
    }
  });

  it("opens a conversation and reacts to a message with a double click", async () => {
    await page.getByRole("listitem", { name: "Sam", exact: true }).locator(".chat-row-main").click();
    await expect.poll(() => pane().getAttribute("aria-label"), { timeout: 20_000 }).toBe("Sam");
    const lake = bubble("See you at the lake?");
    await lake.waitFor({ timeout: 20_000 });
    await lake.locator(".thread-bubble").dblclick();
    await expect.poll(() => lake.getByLabel("1 reactions").count()).toBe(1);
    const id = await lake.getAttribute("data-message");
    await expect.poll(() => running.service.requests.some((r) => r === `PUT /api/v1/messages/${id}/reaction`), { timeout: 15_000 }).toBe(true);
  });

  it("writes, edits with the Up arrow and unsends a message of theirs", async () => {
    await composer().click();
    await page.keyboard.type("Back again");
    await pane().getByRole("button", { name: "Send", exact: true }).click();
    await bubble("Got it: Back again").waitFor({ timeout: 20_000 });
    const mine = bubble(/^Back again/);
    await expect.poll(() => mine.getAttribute("data-state")).toBeNull();

    // Up in the empty composer edits the newest of mine.
    await composer().click();
    await page.keyboard.press("ArrowUp");
    await expect.poll(() => composer().inputValue()).toBe("Back again");
    await page.keyboard.press("End");
    await page.keyboard.type(", for good");
    await pane().getByRole("button", { name: "Save", exact: true }).click();
    const edited = bubble(/^Back again, for good/);
    await edited.getByText("edited", { exact: true }).waitFor({ timeout: 15_000 });
    await expect.poll(() => running.service.requests.some((r) => r.startsWith("PATCH /api/v1/messages/"))).toBe(true);

    await messageAction(edited, "Unsend for everyone");
    await expect.poll(() => bubble(/^Back again, for good/).count(), { timeout: 15_000 }).toBe(0);
    expect(await pane().getByText("This message was unsent").count()).toBeGreaterThan(0);
    expect(running.service.requests.some((r) => r.startsWith("DELETE /api/v1/messages/") && r.includes("for=everyone"))).toBe(true);
  });
});
