import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { appUrl, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// Message translation through the shipped app: a provider key given on the settings page
// (kept natively, never in the page's storage), a rejected key hiding "Translate", and a
// received message translated through the fake provider and still translated after a reload.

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
const screen = () => page.locator('[data-screen="/settings/translation"]');
const pane = () => page.locator("section.thread-pane");
const spanish = "Cenamos juntos mañana?";
const bubble = () => pane().locator(".thread-message", { hasText: spanish });

async function openTranslationSettings() {
  await page.locator('[data-nav="settings"]').click();
  await waitForScreen(page, "/settings");
  await page.locator('[data-screen="/settings"]').getByRole("link", { name: "Translation", exact: true }).click();
  await waitForScreen(page, "/settings/translation");
}

async function saveKey(key: string) {
  await screen().getByLabel("Paste your API key", { exact: true }).fill(key);
  await screen().getByRole("button", { name: "Save", exact: true }).click();
}

async function openSam() {
  await page.locator('[data-nav="inbox"]').click();
  await waitForScreen(page, "/chat");
  await page.getByRole("listitem", { name: "Sam", exact: true }).locator(".chat-row-main").click();
  await expect.poll(() => pane().getAttribute("aria-label"), wait).toBe("Sam");
}

async function actionsOf(target: Locator): Promise<string[]> {
  await target.hover();
  await target.getByRole("button", { name: "Message actions" }).click();
  const items = page.getByRole("menuitem");
  await items.first().waitFor();
  const names = await items.allTextContents();
  await page.keyboard.press("Escape");
  await expect.poll(() => page.getByRole("menu").count(), wait).toBe(0);
  return names;
}

const storedPageText = () => page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));

describe("message translation", () => {
  it("keeps a rejected key out of the chats and translates with a working one, across a reload", async () => {
    await openTranslationSettings();
    await screen().getByRole("radio", { name: "ChatGPT", exact: true }).click();
    await expect.poll(() => screen().getByText("No key saved", { exact: true }).count(), wait).toBe(1);
    // The stack runs without a session bus, so without a credential store.
    await screen().getByText(/kept only until Qarvo closes/).waitFor();

    await saveKey("sk-wrong-key");
    await expect
      .poll(() => page.getByText("API key saved, but the provider rejected it: Incorrect API key provided.").count(), wait)
      .toBeGreaterThan(0);
    await screen().getByText("This key doesn't work. Translate options in chats are hidden until it's fixed.").waitFor();

    await running.service.control({ op: "chat-message", from: "1002", text: spanish });
    await openSam();
    await expect.poll(() => bubble().count(), wait).toBe(1);
    expect(await actionsOf(bubble())).not.toContain("Translate");

    // An open conversation takes the whole window, navigation included.
    await page.goto(appUrl("/settings/translation"));
    await waitForScreen(page, "/settings/translation");
    await screen().getByLabel("Paste your API key", { exact: true }).fill("sk-test-works");
    await screen().getByRole("button", { name: "Test key", exact: true }).click();
    await expect.poll(() => screen().locator('p[role="status"]').textContent(), wait).toBe('Key works: "Hello, how are you?"');
    await screen().getByRole("button", { name: "Save", exact: true }).click();
    await expect.poll(() => page.getByText("API key saved.", { exact: true }).count(), wait).toBeGreaterThan(0);
    await expect.poll(() => screen().getByText("Key saved", { exact: true }).count(), wait).toBe(1);
    expect(await screen().getByLabel("Paste your API key", { exact: true }).inputValue()).toBe("");

    await openSam();
    await expect.poll(() => actionsOf(bubble()), wait).toContain("Translate");
    await bubble().hover();
    await bubble().getByRole("button", { name: "Message actions" }).click();
    await page.getByRole("menuitem", { name: "Translate", exact: true }).click();
    await expect.poll(() => bubble().getByTestId("message-translation").textContent(), wait).toContain("Dinner together tomorrow?");
    expect(await actionsOf(bubble())).not.toContain("Translate");

    const log = (await running.service.control({ op: "translation-state" })).log as { provider: string; keyAccepted: boolean }[];
    expect(log.filter((r) => r.keyAccepted).map((r) => r.provider)).toEqual(["openai", "openai", "openai"]);
    for (const secret of ["sk-test-works", "sk-wrong-key"]) expect(await storedPageText()).not.toContain(secret);

    // Stored in the profile database: shown again after a reload without asking anyone.
    await page.reload();
    await page.goto(appUrl("/settings"));
    await waitForScreen(page, "/settings");
    await openSam();
    await expect.poll(() => bubble().getByTestId("message-translation").textContent(), wait).toContain("Dinner together tomorrow?");
    const after = (await running.service.control({ op: "translation-state" })).log as unknown[];
    expect(after.length).toBe(log.length);
  }, 240_000);

  it("translates through the service itself, and says when the service cannot", async () => {
    await page.goto(appUrl("/settings/translation"));
    await waitForScreen(page, "/settings/translation");
    await screen().getByRole("radio", { name: /^Qarvo/ }).click();
    await expect.poll(() => page.evaluate(() => localStorage.getItem("tz-translate-provider")), wait).toBe("default");
    expect(await screen().getByLabel("Paste your API key", { exact: true }).count()).toBe(0);

    const sent = (await running.service.control({ op: "chat-message", from: "1002", text: "Hasta luego" })).frame as { data: { id: string } };
    const refused = (await running.service.control({ op: "chat-message", from: "1002", text: "Buenas noches" })).frame as { data: { id: string } };
    await running.service.control({
      op: "fail",
      method: "POST",
      path: `/api/v1/messages/${refused.data.id}/translation`,
      status: 503,
      code: "translation_unavailable",
      times: 1,
    });
    await openSam();
    const hasta = pane().locator(".thread-message", { hasText: "Hasta luego" });
    await expect.poll(() => actionsOf(hasta), wait).toContain("Translate");
    await hasta.hover();
    await hasta.getByRole("button", { name: "Message actions" }).click();
    await page.getByRole("menuitem", { name: "Translate", exact: true }).click();
    await expect.poll(() => hasta.getByTestId("message-translation").textContent(), wait).toContain("[en] Hasta luego");

    const buenas = pane().locator(".thread-message", { hasText: "Buenas noches" });
    await buenas.hover();
    await buenas.getByRole("button", { name: "Message actions" }).click();
    await page.getByRole("menuitem", { name: "Translate", exact: true }).click();
    await expect
      .poll(() => page.getByText("Translation isn't available right now. Pick another provider in Settings → Translation.").count(), wait)
      .toBeGreaterThan(0);
    expect(await buenas.getByTestId("message-translation").count()).toBe(0);

    const log = (await running.service.control({ op: "translation-state" })).log as { provider: string }[];
    expect(log.filter((r) => r.provider === "default")).toHaveLength(1);
    expect(sent.data.id).not.toBe(refused.data.id);
  }, 180_000);

  it("keeps a chat's automatic translation on the service: new messages translate themselves, across a restart, until another device turns it off", async () => {
    const sam = "1001:1002";
    const autoSwitch = () => pane().getByRole("button", { name: /^Auto-translate:/ });
    const serviceSays = async () => {
      const conversations = (await running.service.control({ op: "chat-state" })).conversations as { id: string; autoTranslate: boolean }[];
      return conversations.find((c) => c.id === sam)?.autoTranslate;
    };
    await expect.poll(() => autoSwitch().textContent(), wait).toBe("Auto-translate: Off");
    await autoSwitch().click();
    await expect.poll(() => autoSwitch().getAttribute("aria-pressed"), wait).toBe("true");
    await expect.poll(serviceSays, wait).toBe(true);

    await running.service.control({ op: "chat-message", from: "1002", text: "Nos vemos pronto" });
    const pronto = pane().locator(".thread-message", { hasText: "Nos vemos pronto" });
    await expect.poll(() => pronto.getByTestId("message-translation").textContent(), wait).toContain("[en] Nos vemos pronto");

    await running.restart();
    page = running.page;
    await page.goto(appUrl("/settings"));
    await waitForScreen(page, "/settings");
    await openSam();
    await expect.poll(() => autoSwitch().textContent(), wait).toBe("Auto-translate: On");
    await running.service.control({ op: "chat-message", from: "1002", text: "Hasta mañana" });
    const manana = pane().locator(".thread-message", { hasText: "Hasta mañana" });
    await expect.poll(() => manana.getByTestId("message-translation").textContent(), wait).toContain("[en] Hasta mañana");

    // Switched off on another device: the next conversation list brings it here.
    await running.service.control({ op: "chat-auto-translate", conversationId: sam, on: false });
    await page.reload();
    await page.goto(appUrl("/settings"));
    await waitForScreen(page, "/settings");
    await openSam();
    await expect.poll(() => autoSwitch().textContent(), wait).toBe("Auto-translate: Off");
    expect(await serviceSays()).toBe(false);
  }, 240_000);
});
