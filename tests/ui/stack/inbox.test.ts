import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// The inbox through the shipped app against the fake service's chat world (Alex's eight
// conversations): it fills from the service, live messages over the websocket re-sort it
// and raise the navigation badge, the archive filter, the row actions surviving a
// restart, polling while the socket is down, previews built where the service's lack
// text, rows in view fetched again once stale, and the header frosted only while the
// screen is scrolled under it.

let running: RunningApp;
let page: Page;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.alex },
);

const rows = () => page.locator("ul.chat-rows > li");
const row = (name: string) => page.getByRole("listitem", { name, exact: true });
const names = async () => rows().evaluateAll((items) => items.map((i) => i.getAttribute("aria-label")));

async function openInbox() {
  await page.locator('[data-nav="inbox"]').click();
  await waitForScreen(page, "/chat");
  await expect.poll(() => rows().count(), { timeout: 20_000 }).toBeGreaterThan(0);
}

async function rowAction(name: string, action: string) {
  await page.getByRole("button", { name: `Actions for ${name}`, exact: true }).click();
  await page.getByRole("menuitem", { name: action, exact: true }).click();
}

async function chooseFilter(label: string, option: string) {
  await page.getByRole("combobox", { name: label }).click();
  await page.getByRole("option", { name: option, exact: true }).click();
}

const preview = (r: Locator) => r.locator(".chat-row-preview");

describe("the inbox", () => {
  it("fills from the service, pinned first, with previews of every kind", async () => {
    await openInbox();
    await expect.poll(names).toEqual(["Jonas", "Sam", "Mira", "Hiking crew", "Kai", "Uma", "Lena", "Noor"]);
    expect(await preview(row("Sam")).textContent()).toBe("See you at the lake?");
    expect(await preview(row("Lena")).textContent()).toBe("Sent a location");
    expect(await preview(row("Hiking crew")).textContent()).toBe("Jonas: Saturday, 8 am at the station");
    await expect.poll(() => page.getByRole("status").filter({ hasText: "Connected" }).count(), { timeout: 20_000 }).toBe(1);
  });

  it("moves a row up when a message arrives over the websocket, in order, once", async () => {
    await running.service.control({ op: "chat-message", from: "3002", text: "Are you free on Friday?" });
    await expect.poll(names).toEqual(["Jonas", "Mira", "Sam", "Hiking crew", "Kai", "Uma", "Lena", "Noor"]);
    expect(await preview(row("Mira")).textContent()).toBe("Are you free on Friday?");
    expect(await row("Mira").locator(".k-badge").textContent()).toBe("1");

    // Out of order and repeated: the first is held back, the second arrives twice, then the first.
    const held = (await running.service.control({ op: "chat-message", from: "1003", text: "first", deliver: false })).frame;
    const second = (await running.service.control({ op: "chat-message", from: "1003", text: "second" })).frame;
    await running.service.control({ op: "chat-frame", frame: second });
    await running.service.control({ op: "chat-frame", frame: held });
    await expect.poll(() => preview(row("Uma")).textContent()).toBe("second");
    await expect.poll(names).toEqual(["Jonas", "Uma", "Mira", "Sam", "Hiking crew", "Kai", "Lena", "Noor"]);
    expect(await row("Uma").locator(".k-badge").textContent()).toBe("2");
  });

  it("raises the navigation badge for a message that arrives elsewhere in the app", async () => {
    await page.locator('[data-nav="browse"]').click();
    // Sent only once the grid shows: a message that lands while the inbox is still open counts as seen.
    await waitForScreen(page, "/");
    await running.service.control({ op: "chat-message", from: "3005", text: "Ping" });
    await expect.poll(() => page.locator('[data-badge="inbox"]').count(), { timeout: 15_000 }).toBe(1);
    expect(Number(await page.locator('[data-badge="inbox"]').getAttribute("data-count"))).toBeGreaterThan(0);
    await openInbox();
    await expect.poll(async () => (await names())[1]).toBe("Noor");
  });

  it("shows archived rows only under all and only, never with a filter the service applies", async () => {
    await running.service.control({ op: "chat-block", profileId: "3004" });
    await expect.poll(() => row("Lena").getAttribute("data-archived"), { timeout: 15_000 }).toBe("true");
    await chooseFilter("Archived chats", "Hide");
    await expect.poll(() => row("Lena").count()).toBe(0);
    await chooseFilter("Archived chats", "Only");
    await expect.poll(names).toEqual(["Lena"]);
    await page.getByRole("button", { name: "Online now" }).click();
    await expect.poll(() => row("Lena").count()).toBe(0);
    await page.getByRole("button", { name: "Clear filters" }).first().click();
    await expect.poll(() => row("Lena").count()).toBe(1);
  });

  it("keeps only the pinned chats or hides them, and only chats active within the chosen days", async () => {
    await chooseFilter("Pinned chats", "Only");
    await expect.poll(names).toEqual(["Jonas"]);
    await chooseFilter("Pinned chats", "Hide");
    await expect.poll(() => row("Jonas").count()).toBe(0);
    await expect.poll(() => rows().count()).toBeGreaterThan(0);
    await page.getByRole("button", { name: "Clear filters" }).first().click();
    await expect.poll(() => row("Jonas").count()).toBe(1);

    await page.getByRole("button", { name: "Active between", exact: true }).click();
    const range = page.getByRole("dialog", { name: "Active between" });
    await range.getByLabel("From").fill("2020-03-10");
    await range.getByLabel("To").fill("2020-03-08");
    await page.keyboard.press("Escape");
    await page.getByText("No conversations match").waitFor();
    await page.getByRole("button", { name: "Clear filters" }).first().click();
    await expect.poll(() => row("Jonas").count()).toBe(1);
  });

  it("pins, mutes, hides, blocks and merges, and all of it outlives a restart", async () => {
    // Both pinned, the newer first.
    await rowAction("Mira", "Pin");
    await expect.poll(async () => (await names()).slice(0, 2)).toEqual(["Mira", "Jonas"]);
    // From the keyboard: the menu opens on Enter, and Escape hands the focus back to its button.
    const samActions = page.getByRole("button", { name: "Actions for Sam", exact: true });
    await samActions.focus();
    await page.keyboard.press("Enter");
    await page.getByRole("menuitem", { name: "Mute", exact: true }).waitFor();
    await page.keyboard.press("Escape");
    await expect.poll(() => samActions.evaluate((b) => b === document.activeElement)).toBe(true);
    await rowAction("Sam", "Mute");
    await expect.poll(() => row("Sam").getByLabel("Muted").count()).toBe(1);
    await rowAction("Uma", "Hide");
    await expect.poll(() => row("Uma").count()).toBe(0);
    await rowAction("Kai", "Block");
    await expect.poll(() => row("Kai").getAttribute("data-archived"), { timeout: 15_000 }).toBe("true");

    await rowAction("Lena", "Merge into current chat");
    await page.getByRole("dialog").getByRole("button", { name: "Noor", exact: true }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Merge", exact: true }).click();
    await expect.poll(() => row("Lena").count()).toBe(0);
    await expect.poll(() => page.getByText(/^Merged \d+ message\(s\) into the chat\.$/).count()).toBeGreaterThan(0);

    await running.restart();
    page = running.page;
    await page.locator(".main-layout").waitFor();
    await openInbox();
    await expect.poll(async () => (await names()).slice(0, 2)).toEqual(["Mira", "Jonas"]);
    expect(await row("Sam").getByLabel("Muted").count()).toBe(1);
    expect(await row("Uma").count()).toBe(0);
    expect(await row("Lena").count()).toBe(0);
    await expect.poll(() => row("Kai").getAttribute("data-archived"), { timeout: 15_000 }).toBe("true");
    await chooseFilter("Hidden chats", "Only");
    await expect.poll(names).toEqual(["Uma"]);
    await chooseFilter("Hidden chats", "Hide");
  });

  it("polls the service while the socket is down", async () => {
    await running.service.control({ op: "chat-socket", up: false });
    await expect.poll(() => page.locator(".chat-status").getAttribute("data-status"), { timeout: 15_000 }).not.toBe("connected");
    await running.service.control({ op: "chat-message", from: "1002", text: "Anyone there?" });
    await expect.poll(() => preview(row("Sam")).textContent(), { timeout: 30_000, interval: 1000 }).toBe("Anyone there?");
    await running.service.control({ op: "chat-socket", up: true });
  });

  it("builds a bare preview from the chat's messages, and fetches rows in view again once a partner went offline", async () => {
    await expect.poll(() => page.locator(".chat-status").getAttribute("data-status"), { timeout: 30_000 }).toBe("connected");
    // Sam is online for a while, then not: his row is looked at again after 30 seconds, not two minutes.
    await running.service.control({ op: "chat-online", profileId: "1002", forMs: 10_000 });
    // Messages the socket never brings, listed with a preview that has neither kind nor text.
    await running.service.control({ op: "chat-message", from: "1002", text: "Bare but newer", deliver: false });
    await running.service.control({ op: "chat-bare-preview", with: "1002" });
    await page.getByRole("button", { name: "Refresh", exact: true }).click();
    await expect.poll(() => preview(row("Sam")).textContent(), { timeout: 20_000 }).toBe("Bare but newer");

    await running.service.control({ op: "chat-bare-preview", with: "1002", bare: false });
    await running.service.control({ op: "chat-message", from: "1002", text: "Seen on the next look", deliver: false });
    await expect.poll(() => preview(row("Sam")).textContent(), { timeout: 90_000, interval: 1000 }).toBe("Seen on the next look");
  });

  it("frosts the header only while the screen is scrolled under it", async () => {
    await openInbox();
    // An open conversation's pane is never shorter than its least height, so in a short
    // window it makes the screen taller than the window (the last case: the app closes so).
    await row("Sam").locator(".chat-row-main").click();
    await page.locator(".thread-pane").waitFor();
    await page.setViewportSize({ width: 1000, height: 480 });
    expect(await page.evaluate(() => document.documentElement.scrollHeight - window.innerHeight)).toBeGreaterThan(0);
    const frost = () => page.locator(".k-screen-head").evaluate((h) => getComputedStyle(h).backdropFilter);
    for (const [y, expected] of [[0, "none"], [1, "blur(12px)"], [120, "blur(12px)"], [0, "none"]] as const) {
      await page.evaluate((y) => window.scrollTo(0, y), y);
      await expect.poll(frost).toBe(expected);
    }
  });
});
