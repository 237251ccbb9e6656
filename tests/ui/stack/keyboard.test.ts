import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { appUrl, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// The shipped app against the fake service, driven by the keyboard alone (no pointer event
// in any case): the short way from the inbox to a sent message, lists and grids that are
// one stop in the tab order and moved through with the arrow keys, the profile beside the
// grid taking and giving back the focus, and the thread reading out what arrives.

let running: RunningApp;
let page: Page;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.alex },
);

const wait = { timeout: 20_000 };
const rows = () => page.getByRole("list", { name: "Conversations" }).getByRole("listitem");
const pane = () => page.locator("section.thread-pane");
const grid = () => page.getByRole("list", { name: "Profiles nearby" });
const panel = () => page.getByRole("complementary", { name: "Opened profile" });

// What has the focus: the list item (or card) it sits in, and how it is named.
const focused = () =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return null;
    return {
      row: el.closest("[data-conversation]")?.getAttribute("aria-label") ?? null,
      card: el.closest("[data-profile]")?.getAttribute("data-profile") ?? null,
      inGrid: el.closest(".bw-grid") !== null,
      inList: el.closest(".chat-rows") !== null,
      inPanel: el.closest(".bw-panel") !== null,
      tag: el.tagName.toLowerCase(),
      name: el.getAttribute("aria-label") ?? el.textContent?.trim() ?? "",
      box: el.getBoundingClientRect().toJSON() as { x: number; y: number },
    };
  });

async function sends(): Promise<number> {
  return ((await running.service.control({ op: "chat-state" })) as unknown as { sends: unknown[] }).sends.length;
}

// A screen reached by its address with the focus nowhere, as after a start.
async function openScreen(path: string, ready: Locator) {
  await page.goto(appUrl(path));
  await waitForScreen(page, path);
  await ready.waitFor(wait);
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
}

describe("keyboard alone", () => {
  it("sends a message from the inbox in at most 10 key presses: regions, the list's arrows, the composer", async () => {
    await openScreen("/chat", rows().first());
    const presses: string[] = [];
    const press = async (key: string) => {
      presses.push(key);
      await page.keyboard.press(key);
    };
    // F6 goes from region to region: the screen, then the conversation list's one stop, its first row.
    await press("F6");
    await press("F6");
    const first = await rows().nth(0).getAttribute("aria-label");
    const second = (await rows().nth(1).getAttribute("aria-label"))!;
    await expect.poll(focused).toMatchObject({ row: first, inList: true });
    await press("ArrowDown");
    await expect.poll(focused).toMatchObject({ row: second, inList: true });
    const before = await sends();
    await press("Enter");
    await expect.poll(() => pane().getAttribute("aria-label"), wait).toBe(second);
    // The opened conversation's composer has the focus.
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Message");
    // Tab to "Send" and Enter, whether Enter alone sends (a preference that follows the pointer) or not.
    for (const key of "Hi") await press(key);
    await press("Tab");
    await press("Enter");
    await expect.poll(sends, wait).toBe(before + 1);
    await pane().locator(".thread-message", { hasText: /^Hi/ }).last().waitFor(wait);
    expect(presses.length).toBeLessThanOrEqual(10);
  });

  it("keeps the conversation list one tab stop, and moves between conversations with Alt+Up and Alt+Down", async () => {
    await openScreen("/chat", rows().first());
    const names = await rows().evaluateAll((items) => items.map((i) => i.getAttribute("aria-label")));
    // Exactly one part of the list is in the tab order.
    expect(await page.locator(".chat-rows [tabindex='0']").count()).toBe(1);
    await page.keyboard.press("F6");
    await page.keyboard.press("F6");
    await expect.poll(focused).toMatchObject({ row: names[0], inList: true });
    // Right goes to the row's menu button, Left back; Tab leaves the list at once.
    await page.keyboard.press("ArrowRight");
    await expect.poll(focused).toMatchObject({ row: names[0], name: `Actions for ${names[0]}` });
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("End");
    await expect.poll(focused).toMatchObject({ row: names.at(-1) });
    await page.keyboard.press("Tab");
    await expect.poll(async () => (await focused())?.inList).toBe(false);
    // Back in, the list remembers the row it was left on.
    await page.keyboard.press("Shift+Tab");
    await expect.poll(focused).toMatchObject({ row: names.at(-1), inList: true });

    await page.keyboard.press("Home");
    await page.keyboard.press("Enter");
    await expect.poll(() => pane().getAttribute("aria-label"), wait).toBe(names[0]);
    // From the composer, Alt+Down opens the next conversation and Alt+Up the one before.
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Message");
    await page.keyboard.press("Alt+ArrowDown");
    await expect.poll(() => pane().getAttribute("aria-label"), wait).toBe(names[1]);
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Message");
    await page.keyboard.press("Alt+ArrowUp");
    await expect.poll(() => pane().getAttribute("aria-label"), wait).toBe(names[0]);
  });

  it("reads out a message that arrives in the open conversation once, through the thread's live region", async () => {
    await page.goto(appUrl("/chat/1001%3A1002"));
    await expect.poll(() => pane().getAttribute("aria-label"), wait).toBe("Sam");
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Message");
    const live = pane().locator("[data-live=arrivals]");
    expect(await live.getAttribute("aria-live")).toBe("polite");
    // Every text the region takes is kept, to count how often each was said.
    await live.evaluate((el) => {
      const said: string[] = [];
      (window as unknown as { said: string[] }).said = said;
      new MutationObserver(() => said.push(el.textContent ?? "")).observe(el, { childList: true, characterData: true, subtree: true });
    });
    const said = () => page.evaluate(() => (window as unknown as { said: string[] }).said);
    // What the conversation held when it opened is not news.
    expect(await live.textContent()).toBe("");
    await running.service.control({ op: "chat-message", from: "1002", text: "Are you still at the lake?" });
    await expect.poll(() => live.textContent(), wait).toMatch(/^New message from Sam: Are you still at the lake\?, \d{1,2}:\d\d(\s?[AP]M)?$/);
    // My own message is not read out; the peer's answer to it is, and the first is not said again.
    await page.keyboard.type("On my way");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await expect.poll(() => live.textContent(), wait).toMatch(/^New message from Sam: Got it: On my way, /);
    const texts = await said();
    expect(texts.filter((t) => t.includes("Are you still at the lake?"))).toHaveLength(1);
    expect(texts.filter((t) => t.includes(": On my way") && !t.includes("Got it"))).toHaveLength(0);
  });

  it("moves through the grid with the arrows as one tab stop; a profile opened takes the focus and Escape gives it back", async () => {
    await page.goto(appUrl("/"));
    await waitForScreen(page, "/");
    // The device's place becomes the grid's, through the location sheet by keyboard.
    if ((await grid().count()) === 0) {
      const browserSession = await running.browser.newBrowserCDPSession();
      await browserSession.send("Browser.setPermission", { permission: { name: "geolocation" }, setting: "granted", origin: "http://app.localhost" });
      await (await page.context().newCDPSession(page)).send("Emulation.setGeolocationOverride", { latitude: 52.5201, longitude: 13.4049, accuracy: 25 });
      await page.getByRole("button", { name: "Set location" }).focus();
      await page.keyboard.press("Enter");
      await page.getByRole("button", { name: "Use current location" }).focus();
      await page.keyboard.press("Enter");
    }
    await grid().getByRole("listitem").nth(8).waitFor(wait);
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    expect(await grid().locator("[tabindex='0']").count()).toBe(1);
    // Forward through the screen's header and filters to the grid's one stop, its first card.
    let tabs = 0;
    while (!(await focused())?.inGrid && tabs < 40) {
      await page.keyboard.press("Tab");
      tabs++;
    }
    const start = (await focused())!;
    expect(start.card).toBe(await grid().getByRole("listitem").nth(0).getByRole("button").getAttribute("data-profile"));
    await page.keyboard.press("ArrowRight");
    const right = (await focused())!;
    expect(right.card).toBe(await grid().getByRole("listitem").nth(1).getByRole("button").getAttribute("data-profile"));
    expect(right.box.y).toBe(start.box.y);
    await page.keyboard.press("ArrowDown");
    const below = (await focused())!;
    expect(below.inGrid).toBe(true);
    expect(below.box.x).toBe(right.box.x);
    expect(below.box.y).toBeGreaterThan(right.box.y);
    // Tab leaves the grid in one press.
    await page.keyboard.press("Tab");
    await expect.poll(async () => (await focused())?.inGrid ?? false).toBe(false);
    await page.keyboard.press("Shift+Tab");
    await expect.poll(async () => (await focused())?.card).toBe(below.card);

    // Enter opens the card's profile beside the grid, and the focus goes into it.
    const name = (await page.locator(`.bw-card[data-profile="${below.card}"] .bw-card-name-text`).textContent())!;
    await page.keyboard.press("Enter");
    await panel().getByRole("heading", { name, exact: true, level: 2 }).waitFor(wait);
    await expect.poll(async () => (await focused())?.inPanel ?? false).toBe(true);
    expect((await focused())?.name).toBe(name);
    await page.keyboard.press("Escape");
    await panel().waitFor({ state: "detached", ...wait });
    await expect.poll(async () => (await focused())?.card).toBe(below.card);
    expect(await page.evaluate(() => location.pathname)).toBe("/");
  });
});
