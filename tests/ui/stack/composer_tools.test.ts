import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { appUrl, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// The tools around the composer through the shipped app against the fake service: saved
// phrases edited, reordered and used (and their order kept over a reload), a nickname set
// here and one from another device, the local message search taking "%" literally, and
// sharing a profile into chats.

let running: RunningApp;
let page: Page;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.alex },
);

interface ComposerState {
  phrases: { id: string; text: string }[];
  uses: string[];
  nicknames: Record<string, { nickname: string; updatedAt: number }>;
  calls: string[];
}

const composerState = async () => (await running.service.control({ op: "composer-state" })) as unknown as ComposerState;
const pane = () => page.locator("section.thread-pane");
const chips = () => pane().locator(".phrase-chip");
const row = (name: string) => page.getByRole("listitem", { name, exact: true });

async function openInbox() {
  await page.locator('[data-nav="inbox"]').click();
  await waitForScreen(page, "/chat");
  await expect.poll(() => page.getByRole("status").filter({ hasText: "Connected" }).count(), { timeout: 20_000 }).toBe(1);
}

// A conversation's own route has no navigation bar: reload on the list.
async function reloadInbox() {
  await page.goto(appUrl("/chat"));
  await page.reload();
  await waitForScreen(page, "/chat");
  await expect.poll(() => page.getByRole("status").filter({ hasText: "Connected" }).count(), { timeout: 20_000 }).toBe(1);
}

async function openConversation(name: string) {
  await row(name).locator(".chat-row-main").click();
  await expect.poll(() => pane().getAttribute("aria-label"), { timeout: 15_000 }).toBe(name);
}

describe("the composer's tools", () => {
  it("refuses a pasted text past the limit with the limit and keeps it, and sends one that fits as the person counts it", async () => {
    // The app's browser here has no mouse, and without one Enter starts a new line unless
    // the person asks for it to send, as they do here.
    await page.goto(appUrl("/settings/behavior"));
    const enterSends = page.locator('[data-screen="/settings/behavior"]').getByRole("switch", { name: "Enter to Send" });
    if ((await enterSends.getAttribute("aria-checked")) !== "true") await enterSends.click();
    await expect.poll(() => enterSends.getAttribute("aria-checked")).toBe("true");
    await openInbox();
    await openConversation("Sam");
    const composer = pane().getByRole("textbox", { name: "Message" });
    // A long paste: 1,003 characters once trimmed.
    await composer.click();
    await page.keyboard.insertText(`${"a".repeat(1003)}  `);
    await page.keyboard.press("Enter");
    await page.getByText("A message can have at most 1000 characters; this one has 3 too many.").first().waitFor();
    expect(await page.getByText("Couldn't send.").count()).toBe(0);
    expect((await composer.inputValue()).trim()).toHaveLength(1003);
    // A thousand flags are a thousand characters to the person: it goes.
    await composer.fill("🏳️‍🌈".repeat(1000));
    await page.keyboard.press("Enter");
    await expect.poll(() => composer.inputValue()).toBe("");
    await pane().getByText("🏳️‍🌈".repeat(1000)).waitFor({ timeout: 20_000 });
    // Back to the list, whose navigation bar the next case starts from.
    await page.goto(appUrl("/chat"));
    await waitForScreen(page, "/chat");
  });

  it("adds, reorders and uses saved phrases, and keeps their order over a reload", async () => {
    await openInbox();
    await openConversation("Sam");
    const editor = page.getByRole("dialog", { name: "Saved phrases" });
    await pane().getByRole("button", { name: "Manage", exact: true }).click();
    await expect.poll(() => editor.getByText("No saved phrases yet").count(), { timeout: 10_000 }).toBe(1);
    await editor.getByRole("button", { name: "Cancel", exact: true }).click();

    // Another device saved three; this one adds a fourth and moves one up.
    await running.service.control({ op: "composer-phrases", texts: ["On my way", "Running late", "See you soon"] });
    await reloadInbox();
    await openConversation("Sam");
    await expect.poll(() => chips().allTextContents(), { timeout: 15_000 }).toEqual(["On my way", "Running late", "See you soon"]);
    await pane().getByRole("button", { name: "Manage", exact: true }).click();
    const field = editor.getByRole("textbox", { name: "Add a phrase" });
    for (const text of ["Be there at 8", "On my way"]) {
      await field.fill(text);
      await field.press("Enter");
    }
    await expect
      .poll(() => editor.locator(".phrase-editor-text").allTextContents())
      .toEqual(["On my way", "Running late", "See you soon", "Be there at 8"]);
    await editor.getByRole("button", { name: 'Move "See you soon" up', exact: true }).click();
    await editor.getByRole("button", { name: "Save", exact: true }).click();
    await expect.poll(() => page.getByText("Saved phrases updated").count(), { timeout: 10_000 }).toBeGreaterThan(0);
    const shown = ["On my way", "See you soon", "Running late", "Be there at 8"];
    await expect.poll(() => chips().allTextContents()).toEqual(shown);

    const saved = await composerState();
    // The service keeps its own order and the ids it gave; only the new text was sent.
    expect(saved.phrases.map((p) => p.text)).toEqual(["On my way", "Running late", "See you soon", "Be there at 8"]);
    expect(saved.calls.filter((c) => c.startsWith("POST /me/phrases") || c.startsWith("DELETE"))).toEqual(["POST /me/phrases"]);

    // A tap with no send gesture chosen puts the phrase into the text field and counts a use.
    await chips().filter({ hasText: "See you soon" }).click();
    await expect.poll(() => pane().getByRole("textbox", { name: "Message" }).inputValue()).toBe("See you soon");
    const soon = saved.phrases.find((p) => p.text === "See you soon")?.id;
    await expect.poll(async () => (await composerState()).uses).toEqual([soon]);

    // The order is this device's own and survives a reload.
    await reloadInbox();
    await openConversation("Sam");
    await expect.poll(() => chips().allTextContents(), { timeout: 15_000 }).toEqual(shown);

    // Removing one deletes it on the service and keeps the others' ids.
    await pane().getByRole("button", { name: "Manage", exact: true }).click();
    await editor.getByRole("button", { name: 'Delete "Running late"', exact: true }).click();
    await editor.getByRole("button", { name: "Save", exact: true }).click();
    await expect.poll(() => chips().allTextContents(), { timeout: 10_000 }).toEqual(["On my way", "See you soon", "Be there at 8"]);
    const after = await composerState();
    expect(after.phrases.map((p) => p.id)).toEqual(saved.phrases.filter((p) => p.text !== "Running late").map((p) => p.id));
    expect(after.calls.filter((c) => c.startsWith("DELETE /me/phrases/"))).toHaveLength(1);
  });

  it("sets a nickname shown in the inbox and sends it to the service", async () => {
    await page.getByRole("button", { name: "Actions for Mira", exact: true }).click();
    await page.getByRole("menuitem", { name: "Set nickname", exact: true }).click();
    const prompt = page.getByRole("dialog", { name: "Set nickname" });
    await prompt.getByRole("textbox", { name: "Nickname" }).fill("  Mimi ");
    await prompt.getByRole("button", { name: "Save", exact: true }).click();
    await expect.poll(() => page.getByText("Nickname saved").count(), { timeout: 10_000 }).toBeGreaterThan(0);
    await expect.poll(() => row("Mimi").count(), { timeout: 10_000 }).toBe(1);
    expect(await row("Mira").count()).toBe(0);
    await expect.poll(async () => (await composerState()).nicknames["3002"]?.nickname).toBe("Mimi");

    await openConversation("Mimi");
    await expect.poll(() => pane().getByText("Profile name: Mira").count()).toBe(1);

    // One set on another device arrives with the next sync, and the one set here stays.
    await running.service.control({ op: "composer-nickname", profileId: "3005", nickname: "Nono", updatedAt: Date.now() });
    await reloadInbox();
    await expect.poll(() => row("Nono").count(), { timeout: 15_000 }).toBe(1);
    expect(await row("Mimi").count()).toBe(1);
    expect((await composerState()).nicknames["3002"]?.nickname).toBe("Mimi");
  });

  it("finds a message with a percent sign in it and not the ones that only look alike", async () => {
    await running.service.control({ op: "chat-message", from: "3004", text: "Only 50% left at the bar" });
    await running.service.control({ op: "chat-message", from: "3004", text: "50 minutes, 500 metres" });
    const search = page.getByRole("searchbox", { name: "Search messages" });
    await search.fill("5");
    await expect.poll(() => page.getByText("Type at least 2 characters to search.").count()).toBe(1);
    await search.fill("zzqq");
    await expect.poll(() => page.getByText("No messages found").count(), { timeout: 10_000 }).toBe(1);
    await search.fill("50%");
    const hits = page.getByRole("list", { name: "Search results" }).getByRole("listitem");
    await expect.poll(() => hits.allTextContents(), { timeout: 15_000 }).toEqual([expect.stringContaining("Only 50% left at the bar")]);
    expect(await hits.locator("mark").allTextContents()).toEqual(["50%"]);
    expect(await hits.first().textContent()).toContain("Lena");
    await hits.first().getByRole("button").click();
    await expect.poll(() => pane().getAttribute("aria-label"), { timeout: 15_000 }).toBe("Lena");
    // With the search still entered, its match is marked in the open conversation.
    await expect.poll(() => pane().locator('[data-search-match="current"]').textContent(), { timeout: 10_000 }).toContain("Only 50% left");
    expect(await pane().getByRole("group", { name: "Search messages" }).getByRole("status").textContent()).toBe("1 of 1");
    await search.fill("");
    await expect.poll(() => row("Lena").count()).toBe(1);
  });

  it("shows typing in the row of the chat someone types in", async () => {
    await running.service.control({ op: "chat-peer", from: "1002", action: "typing" });
    await expect.poll(() => row("Sam").locator(".chat-row-preview").textContent(), { timeout: 10_000 }).toBe("typing…");
    await running.service.control({ op: "chat-peer", from: "1002", action: "typing", typing: false });
    await expect.poll(() => row("Sam").locator(".chat-row-preview").textContent(), { timeout: 10_000 }).not.toBe("typing…");
  });

  it("shares a profile to two chats, and to one which then opens", async () => {
    await page.goto(appUrl("/profile/1002"));
    await waitForScreen(page, "/profile");
    const share = async () => {
      await page.getByRole("button", { name: "More actions", exact: true }).click();
      await page.getByRole("menuitem", { name: "Share to chats", exact: true }).click();
      return page.getByRole("dialog", { name: /^Share / });
    };
    const sendsBefore = ((await running.service.control({ op: "chat-state" })) as unknown as { sends: { type?: string }[] }).sends.length;

    let picker = await share();
    const checks = picker.getByRole("checkbox");
    await expect.poll(() => checks.count(), { timeout: 15_000 }).toBeGreaterThan(2);
    // Sam's own chat is not offered; the nickname names Mira's.
    expect(await picker.getByRole("checkbox", { name: "Sam", exact: true }).count()).toBe(0);
    await picker.getByRole("searchbox", { name: "Search chats" }).fill("mim");
    await expect.poll(() => checks.count()).toBe(1);
    await picker.getByRole("checkbox", { name: "Mimi", exact: true }).click();
    await picker.getByRole("searchbox", { name: "Search chats" }).fill("");
    await picker.getByRole("switch", { name: "Favorites only" }).click();
    await picker.getByRole("switch", { name: "Favorites only" }).click();
    await picker.getByRole("checkbox", { name: "Jonas", exact: true }).click();
    await picker.getByRole("button", { name: "Send to 2", exact: true }).click();
    await expect.poll(() => page.getByText("Sent to 2 chats").count(), { timeout: 20_000 }).toBeGreaterThan(0);
    const sends = ((await running.service.control({ op: "chat-state" })) as unknown as { sends: { type?: string }[] }).sends.slice(sendsBefore);
    expect(sends.filter((s) => s.type === "ProfileLink")).toHaveLength(2);
    expect(page.url()).toContain("/profile/1002");

    picker = await share();
    await picker.getByRole("checkbox", { name: "Kai", exact: true }).click();
    await picker.getByRole("button", { name: "Send", exact: true }).click();
    await expect.poll(() => page.url(), { timeout: 20_000 }).toContain(`/chat/${encodeURIComponent("1001:3003")}`);
    await expect.poll(() => pane().getAttribute("aria-label"), { timeout: 15_000 }).toBe("Kai");
  });
});
