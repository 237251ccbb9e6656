import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, openApp } from "../support/browser";

// The built UI driven by the keyboard alone (no pointer event), the native side mocked:
// where focus is, that it can be seen, and what the keys do.

let browser: Browser;
beforeAll(async () => {
  browser = await launchChromium();
});
afterAll(async () => {
  await browser?.close();
});

const signedIn = {
  runtime_context: { ok: { mode: "child", instanceLabel: "default" } },
  auth_state: { ok: 42 },
  list_saved_accounts: { ok: [] },
  account_restriction: { ok: null },
};
const returning = { "tz-onboarding-complete": "true", i18nextLng: "en-US" };

async function open(path: string) {
  const opened = await openApp(browser, signedIn, { storage: returning });
  await opened.page.goto(`http://app.localhost${path}`);
  await opened.page.locator(`[data-screen="${path}"]`).waitFor();
  return opened;
}

const path = (page: Page) => page.evaluate(() => location.pathname);

// Tabs forward through the screen from its start and names every focused element that shows
// neither an outline nor a box-shadow: one the user cannot see they are on.
async function unseenFocus(page: Page, presses: number): Promise<string[]> {
  const unseen = new Set<string>();
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  for (let i = 0; i < presses; i++) {
    await page.keyboard.press("Tab");
    const fault = await page.evaluate(() => {
      const el = document.activeElement as HTMLElement | null;
      if (!el || el === document.body) return null;
      const style = getComputedStyle(el);
      const shown = (s: CSSStyleDeclaration) => (s.outlineStyle !== "none" && parseFloat(s.outlineWidth) > 0) || s.boxShadow !== "none";
      if (shown(style)) return null;
      // A bare field inside a box: the box draws the ring while it holds the focus.
      const box = el.parentElement;
      if (box?.matches(":focus-within") && shown(getComputedStyle(box))) return null;
      const name = el.getAttribute("aria-label") ?? el.textContent?.trim().slice(0, 30) ?? "";
      return `${el.tagName.toLowerCase()}.${[...el.classList].join(".")} "${name}"`;
    });
    if (fault) unseen.add(fault);
  }
  return [...unseen];
}

describe("the keyboard user", () => {
  it.each(["/", "/chat", "/settings", "/settings/customizability"])("sees the focus on every control of %s", async (screen) => {
    const { context, page } = await open(screen);
    expect(await unseenFocus(page, 30)).toEqual([]);
    await context.close();
  });

  it("finds the focus on the new screen's heading after a route change, both ways", async () => {
    const { context, page } = await open("/settings");
    const focusedHeading = () => page.evaluate(() => (document.activeElement?.matches("main[data-screen] h1") ? document.activeElement.textContent : null));
    await page.getByRole("link", { name: "Appearance" }).focus();
    await page.keyboard.press("Enter");
    await page.locator('[data-screen="/settings/customizability"]').waitFor();
    await expect.poll(focusedHeading).toBe("Appearance");
    // The next Tab goes on from the heading, into the screen.
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.closest("main[data-screen]") !== null)).toBe(true);
    await page.getByRole("button", { name: "Back" }).focus();
    await page.keyboard.press("Enter");
    await page.locator('[data-screen="/settings"]').waitFor();
    await expect.poll(focusedHeading).toBe("Settings");
    await context.close();
  });

  it("Escape with nothing open stays on the screen", async () => {
    const { context, page } = await open("/settings");
    await page.goto("http://app.localhost/settings/customizability");
    await page.locator('[data-screen="/settings/customizability"]').waitFor();
    await page.locator(".scheme-tiles [role=radio]").first().focus();
    await page.keyboard.press("Escape");
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press("Escape");
    expect(await path(page)).toBe("/settings/customizability");
    await context.close();
  });

  it("moves the colour scheme with the arrow keys, the group one tab stop", async () => {
    const { context, page } = await open("/settings/customizability");
    const group = page.getByRole("radiogroup", { name: "Color scheme" });
    const radios = group.getByRole("radio");
    expect(await radios.count()).toBe(4);
    // The group takes the focus once and hands it to its chosen radio.
    await group.focus();
    const before = await page.evaluate(() => document.activeElement?.getAttribute("data-tile"));
    expect(before).toBe(await group.locator("[aria-checked='true']").getAttribute("data-tile"));
    // Held as a person holds a key: the group moves the focus after the key went down, and
    // checks the radio that gets it while the key is still down.
    await page.keyboard.down("ArrowRight");
    await page.waitForFunction((was) => document.activeElement?.getAttribute("data-tile") !== was, before);
    await page.keyboard.up("ArrowRight");
    const after = await page.evaluate(() => document.activeElement?.getAttribute("data-tile"));
    await expect.poll(() => group.locator(`[data-tile="${after}"]`).getAttribute("aria-checked")).toBe("true");
    expect(await radios.evaluateAll((all) => all.filter((r) => r.getAttribute("tabindex") === "0").length)).toBe(1);
    // Tab leaves the group from the chosen radio rather than stepping through the others.
    await page.keyboard.press("Tab");
    expect(await page.evaluate(() => document.activeElement?.closest(".scheme-tiles"))).toBeNull();
    await context.close();
  });

  it("shows the shortcut list with ? and Ctrl+/ and from settings, and Escape gives the focus back", async () => {
    const { context, page } = await open("/settings");
    const list = page.getByRole("dialog", { name: "Keyboard shortcuts" });
    // From the settings screen's own row, by the keyboard.
    const row = page.getByRole("button", { name: /^Keyboard shortcuts/ });
    await row.focus();
    await page.keyboard.press("Enter");
    await list.waitFor();
    const rows = await list.locator("[data-shortcut]").evaluateAll((all) => all.map((r) => [r.getAttribute("data-shortcut"), r.querySelector("dt")?.textContent]));
    expect(Object.fromEntries(rows)).toMatchObject({
      close_layer: "Esc",
      actions_menu: "Shift+F10 or Menu key",
      send: "Enter",
      new_line: "Shift+Enter",
      edit_last: "↑",
      reply: "R",
      notifications: "Alt+T",
      find_conversation: "Ctrl+K or Ctrl+F",
      next_conversation: "Alt+↓ or Alt+↑",
      next_region: "F6 or Shift+F6",
      show_list: "? or Ctrl+/",
    });
    await page.keyboard.press("Escape");
    await list.waitFor({ state: "detached" });
    expect(await row.evaluate((el) => el === document.activeElement)).toBe(true);
    // "?" outside a text field, and Ctrl+/ anywhere, from the keyboard alone.
    await page.keyboard.press("?");
    await list.waitFor();
    await page.keyboard.press("Escape");
    await list.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Search", exact: true }).focus();
    await page.keyboard.press("Enter");
    const search = page.getByRole("searchbox", { name: "Search settings" });
    await expect.poll(() => search.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.press("?");
    expect(await search.inputValue()).toBe("?");
    expect(await list.count()).toBe(0);
    await page.keyboard.press("Control+/");
    await list.waitFor();
    await context.close();
  });

  it("Ctrl+K from another screen goes to the conversation search", async () => {
    const { context, page } = await open("/settings");
    await page.keyboard.press("Control+K");
    await page.locator('[data-screen="/chat"]').waitFor();
    const field = page.getByRole("searchbox", { name: "Search messages" });
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
    // Away from the field and back again with the other key.
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Control+F");
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
    await context.close();
  });
});
