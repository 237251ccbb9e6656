import type { Page } from "playwright-core";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { artefactDir } from "../support/browser";
import { appForSuite } from "../support/suite";
import { appUrl } from "../support/user";
import { accounts } from "../support/world";

// Automation rules, the blocked list, issue reports and the API inspector through the
// shipped app, signed in as Alex: a rule switched on and a new one saved reach the
// service while the built-in rule offers no delete; words trimmed from a chat message and a
// profile join the forbidden keywords; unblock all empties the list; a
// report with app information off carries none of it; the inspector shows a hand-made
// call with its password hidden and exports the trace into Downloads/Qarvo.

let running: RunningApp;
let page: Page;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.alex },
);

afterEach(async (ctx) => {
  if (ctx.task.result?.state === "fail")
    await page.screenshot({ path: join(artefactDir(), `stack-automation-${ctx.task.name.slice(0, 40)}.png`) }).catch(() => {});
});

const wait = { timeout: 30_000 };

async function openSetting(link: string, screen: string) {
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await page.locator('[data-screen="/settings"]').waitFor(wait);
  await page.getByRole("link", { name: link, exact: true }).click();
  await page.locator(`[data-screen="${screen}"]`).waitFor(wait);
  return page.locator(`[data-screen="${screen}"]`);
}

interface Stored {
  forbiddenWords: string;
  rules: { id: string; name: string; enabled: boolean; locked?: boolean; actions: { type: string; text?: string }[] }[];
  patches: unknown[];
}
const stored = async () => (await running.service.control({ op: "automation-state" })) as unknown as Stored;

describe("automation rules", () => {
  it("switches the built-in rule on, saves a new rule, and offers no delete for the built-in one", async () => {
    const screen = await openSetting("Automation", "/settings/automation");
    const builtIn = screen.locator('[data-rule="builtin-no-photo"]');
    await builtIn.getByText("Built-in rule").waitFor(wait);
    await expect.poll(() => builtIn.textContent()).toContain("When a new chat starts, and sender has no profile picture, then block sender");
    expect(await builtIn.getByRole("button", { name: /^Delete/ }).count()).toBe(0);

    await builtIn.getByRole("switch", { name: "Block senders without a photo" }).click();
    await expect.poll(async () => (await stored()).rules[0]?.enabled, wait).toBe(true);

    await screen.getByRole("button", { name: "New rule" }).click();
    const sheet = page.getByRole("dialog");
    await sheet.getByRole("button", { name: "Save" }).click();
    await sheet.getByText("Give this automation a name before saving.").waitFor(wait);
    await sheet.getByLabel("Name", { exact: true }).fill("Greeter");
    await sheet.getByRole("button", { name: "Save" }).click();
    await sheet.getByText("Add at least one action before saving.").waitFor(wait);
    await sheet.getByRole("button", { name: "Add action" }).click();
    await page.getByRole("menuitem", { name: "Send a message" }).click();
    await sheet.getByLabel("Message", { exact: true }).fill("Hi there!");
    await sheet.getByRole("button", { name: "Save" }).click();
    await page.getByText("Automation saved!").first().waitFor(wait);

    await expect
      .poll(async () => (await stored()).rules.map((r) => `${r.name}:${r.actions.map((a) => a.text ?? a.type).join("+")}`), wait)
      .toEqual(["Block senders without a photo:block", "Greeter:Hi there!"]);
    const greeter = screen.locator("[data-rule]").filter({ hasText: "Greeter" });
    await greeter.getByRole("button", { name: "Delete Greeter" }).waitFor(wait);
  });
});

describe("forbidden keywords", () => {
  const prompt = () => page.getByRole("dialog", { name: "Add forbidden keyword" });

  it("adds a word trimmed from a chat message, then a profile's name, to the list the rules use", async () => {
    await page.locator('[data-nav="inbox"]').click();
    await page.getByRole("listitem", { name: "Sam", exact: true }).locator(".chat-row-main").click();
    const message = page.locator("section.thread-pane .thread-message", { hasText: "See you at the lake?" });
    await message.waitFor(wait);
    await message.hover();
    await message.getByRole("button", { name: "Message actions" }).click();
    await page.getByRole("menuitem", { name: "Add forbidden keyword", exact: true }).click();
    const fromMessage = prompt().getByLabel("Trim this message down to the specific keyword you want to ban:");
    await expect.poll(() => fromMessage.inputValue(), wait).toBe("See you at the lake?");
    await fromMessage.fill("  lake ");
    await prompt().getByRole("button", { name: "Add forbidden keyword" }).click();
    await page.getByText('Added "lake" to forbidden keywords!').first().waitFor(wait);
    await expect.poll(async () => (await stored()).forbiddenWords, wait).toBe("lake");

    await page.goto(appUrl("/profile/3010"));
    const profile = page.locator('[data-screen="/profile"]');
    await profile.getByRole("button", { name: "More actions", exact: true }).click(wait);
    await page.getByRole("menuitem", { name: "Add forbidden keyword", exact: true }).click();
    const fromProfile = prompt().getByLabel("Trim this down to the exact name or phrase you want to ban:");
    await expect.poll(() => fromProfile.inputValue(), wait).not.toBe("");
    await fromProfile.fill("crypto bot");
    await fromProfile.press("Enter");
    await page.getByText('Added "crypto bot" to forbidden keywords!').first().waitFor(wait);
    await expect.poll(async () => (await stored()).forbiddenWords, wait).toBe("lake, crypto bot");

    // The automation screen's keyword editor holds both.
    await profile.getByRole("button", { name: "Close profile", exact: true }).click();
    await profile.waitFor({ state: "detached", ...wait });
    const screen = await openSetting("Automation", "/settings/automation");
    await expect.poll(() => screen.getByRole("textbox", { name: "Forbidden Keywords" }).inputValue(), wait).toBe("lake, crypto bot");
  });
});

describe("blocked accounts", () => {
  it("unblocks everyone at once", async () => {
    for (const profileId of ["1002", "1003"]) await running.service.control({ op: "chat-block", profileId, byMe: true });
    const screen = await openSetting("Blocked Profiles", "/settings/blocked");
    await screen.getByText("2 blocked accounts").waitFor(wait);
    await screen.getByText("Profile ID: 1002").waitFor(wait);
    await screen.getByRole("button", { name: "Unblock All" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Unblock All" }).click();
    await page.getByText("All users unblocked.").first().waitFor(wait);
    await screen.getByText("You have not blocked anyone.").waitFor(wait);
    const state = await running.service.control({ op: "chat-state" });
    expect(state.blocked).toEqual([]);
  });
});

describe("issue reports", () => {
  it("refuses a two-character title, then files a report without app information when it is switched off", async () => {
    const screen = await openSetting("Report an Issue", "/settings/report-issue");
    await screen.getByLabel("Title").fill("ab");
    await screen.getByLabel("Description").fill("The chat list jumps when a message arrives.");
    await screen.getByRole("button", { name: "Submit report" }).click();
    await screen.getByText("Please enter a title with at least 3 characters.").waitFor(wait);
    expect((await running.service.control({ op: "issues-received" })).reports).toEqual([]);

    await screen.getByLabel("Title").fill("Chat list jumps");
    await screen.getByLabel("Contact (optional)").fill("alice");
    await screen.getByRole("checkbox", { name: "Include app version and platform" }).click();
    await screen.getByText("App version and platform are not included in this report.").waitFor(wait);
    await screen.getByRole("button", { name: "Submit report" }).click();
    await screen.getByText("Report submitted: 126").waitFor(wait);

    const reports = (await running.service.control({ op: "issues-received" })).reports as Record<string, unknown>[];
    expect(reports).toHaveLength(1);
    expect(reports[0]).toMatchObject({ kind: "BUG", title: "Chat list jumps", contact: "[Discord] alice" });
    for (const key of ["appVersion", "platform", "channel", "logs"]) expect(reports[0]).not.toHaveProperty(key);

    await screen.getByRole("button", { name: "View issue board" }).first().click();
    const board = page.locator('[data-screen="/settings/issues"]');
    await board.locator('[data-issue="126"]').getByText("Yours").waitFor(wait);
    await board.getByRole("button", { name: "Load 6 more" }).click();
    await board.getByText("Showing all 26 issues").waitFor(wait);
  });
});

describe("the API inspector", () => {
  it("shows a hand-made call with its password hidden and saves the trace to Downloads/Qarvo", async () => {
    await page.evaluate(() => {
      const record = JSON.parse(localStorage.getItem("app_preferences") ?? "{}") as Record<string, unknown>;
      localStorage.setItem("app_preferences", JSON.stringify({ ...record, developerMode: true }));
    });
    await page.goto(appUrl("/settings/developer"));
    await page.locator('[data-screen="/settings/developer"]').waitFor(wait);
    await page.getByRole("link", { name: /API Inspector/ }).click();
    const screen = page.locator('[data-screen="/settings/api-inspector"]');
    await screen.waitFor(wait);

    await screen.getByRole("button", { name: "New request" }).click();
    const sheet = page.getByRole("dialog");
    await sheet.getByRole("tab", { name: "POST" }).click();
    await sheet.getByLabel("Path").fill("api/v1/me/email/change");
    await sheet.getByText("Starts with /, e.g. /api/v1/me/profile").waitFor(wait);
    expect(await sheet.getByRole("button", { name: "Send" }).isDisabled()).toBe(true);
    await sheet.getByLabel("Path").fill("/api/v1/me/email/change");
    await sheet.getByLabel("Body (JSON, optional)").fill('{"email": "new@example.test", "password": "Sunny-Day-42"}');
    await sheet.getByRole("button", { name: "Send" }).click();
    await sheet.getByTestId("inspector-response").waitFor(wait);
    await page.keyboard.press("Escape");

    const entry = screen.getByRole("button", { name: /\/api\/v1\/me\/email\/change/ }).first();
    await entry.click();
    const details = page.getByRole("dialog");
    await details.getByText("[REDACTED]").first().waitFor(wait);
    expect(await details.textContent()).not.toContain("Sunny-Day-42");
    await page.keyboard.press("Escape");

    await screen.getByRole("button", { name: "Export as JSON" }).click();
    const toast = page.getByText(/^Saved to Downloads\/Qarvo\/qarvo-api-trace-.*\.json$/);
    await toast.waitFor(wait);
    const file = /qarvo-api-trace-[0-9T-]+\.json/.exec((await toast.textContent()) ?? "")![0];
    const path = join(running.app.base, "Downloads/Qarvo", file);
    expect(existsSync(path)).toBe(true);
    const text = readFileSync(path, "utf8");
    expect(text).toContain("/api/v1/me/email/change");
    expect(text).not.toContain("Sunny-Day-42");
  });
});
