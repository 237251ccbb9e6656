import type { Page } from "playwright-core";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { artefactDir } from "../support/browser";
import { appForSuite } from "../support/suite";
import { appUrl, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// The health tracker beyond its own screen, through the shipped app signed in as Alex: an
// encounter logged from a chat (asking for the tracking consent there first) and from a
// profile, both linking to their chats; the consent withdrawn from inside the tracker,
// which deletes every entry and forgets the page's copies; and appointments and tests
// edited on the device, their changes still there after a reload.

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
    await page.screenshot({ path: join(artefactDir(), `stack-health-tracker-${ctx.task.name.slice(0, 40)}.png`) }).catch(() => {});
});

const wait = { timeout: 30_000 };
const tracker = () => page.locator('[data-screen="/settings/sexual-health"]');
const dialog = () => page.getByRole("dialog");

interface Encounter {
  displayName: string;
  profileId: string | null;
  conversationId: string | null;
  tags: string[];
  note: string | null;
}
const health = async () => (await running.service.control({ op: "health" })) as { encounters: Encounter[]; doses: unknown[] };

async function openTracker(tab: string) {
  await page.goto(appUrl(`/settings/sexual-health?tab=${tab}`));
  await waitForScreen(page, "/settings/sexual-health");
}

async function choose(label: string, option: string) {
  await dialog().getByRole("combobox", { name: label }).click();
  await page.getByRole("option", { name: option, exact: true }).click();
}

describe("logging an encounter outside the tracker", () => {
  it("asks for the consent in a chat, then logs with the chat's person; a profile logs straight away", async () => {
    await page.locator('[data-nav="inbox"]').click();
    await waitForScreen(page, "/chat");
    await page.getByRole("listitem", { name: "Mira", exact: true }).locator(".chat-row-main").click();
    const pane = page.locator("section.thread-pane");
    await expect.poll(() => pane.getAttribute("aria-label"), wait).toBe("Mira");

    await pane.getByRole("button", { name: "Log an encounter", exact: true }).click();
    // No consent yet: "Not now" leaves without giving it.
    await dialog().getByRole("heading", { name: "Health tracker" }).waitFor(wait);
    await dialog().getByRole("button", { name: "Not now", exact: true }).click();
    await expect.poll(() => dialog().count(), wait).toBe(0);

    await pane.getByRole("button", { name: "Log an encounter", exact: true }).click();
    await dialog().getByRole("button", { name: "Agree", exact: true }).click();
    await dialog().getByRole("heading", { name: "Log an encounter" }).waitFor(wait);
    // The chat's person is already chosen; nothing protects yet, so no tag is ticked.
    await expect.poll(() => dialog().getByRole("radio", { name: "Mira", exact: true }).getAttribute("aria-checked"), wait).toBe("true");
    expect(await dialog().getByRole("checkbox", { name: "PrEP", exact: true }).getAttribute("aria-checked")).toBe("false");
    await dialog().getByRole("checkbox", { name: "Condom", exact: true }).click();
    await dialog().getByRole("textbox", { name: "Note" }).fill("  at the lake  ");
    await dialog().getByRole("button", { name: "Save", exact: true }).click();
    await page.getByText("Encounter logged").first().waitFor(wait);
    expect((await health()).encounters).toEqual([
      expect.objectContaining({ displayName: "Mira", profileId: "3002", conversationId: "1001:3002", tags: ["Condom"], note: "at the lake" }),
    ]);

    // On a profile the consent stands now: the form opens at once, and the encounter still
    // finds the chat with that person.
    await page.goto(appUrl("/profile/1003"));
    await waitForScreen(page, "/profile");
    await page.getByRole("button", { name: "More actions", exact: true }).click();
    await page.getByRole("menuitem", { name: "Log an encounter", exact: true }).click();
    await expect.poll(() => dialog().getByRole("radio", { name: "Uma", exact: true }).getAttribute("aria-checked"), wait).toBe("true");
    await dialog().getByRole("button", { name: "Save", exact: true }).click();
    await expect.poll(async () => (await health()).encounters.length, wait).toBe(2);
    expect((await health()).encounters[1]).toMatchObject({ displayName: "Uma", profileId: "1003", conversationId: "1001:1003", tags: [], note: null });

    await openTracker("history");
    await tracker().getByText("2 encounters · 0 doses").waitFor(wait);
    expect(await tracker().getByRole("link", { name: "Mira", exact: true }).getAttribute("href")).toBe("/chat/1001:3002");
    expect(await tracker().getByRole("link", { name: "Uma", exact: true }).getAttribute("href")).toBe("/chat/1001:1003");
  });
});

describe("withdrawing the tracking consent in the tracker", () => {
  it("deletes only on the second tap, empties the service and the page, and asks again", async () => {
    await openTracker("history");
    await tracker().getByText("2 encounters · 0 doses").waitFor(wait);
    const withdraw = tracker().getByRole("button", { name: "Withdraw consent", exact: true });
    await withdraw.click();
    // The first tap only warns.
    await tracker().getByRole("button", { name: "Click again to delete everything", exact: true }).waitFor(wait);
    expect((await health()).encounters).toHaveLength(2);

    await tracker().getByRole("button", { name: "Click again to delete everything", exact: true }).click();
    await page.getByText("Consent withdrawn. Your entries were deleted.").first().waitFor(wait);
    await tracker().getByRole("button", { name: "Agree", exact: true }).waitFor(wait);
    expect((await health()).encounters).toHaveLength(0);
    // The PrEP tab asks too, rather than showing what the page held before.
    await tracker().getByRole("tab", { name: /^PrEP/ }).click();
    await tracker().getByRole("button", { name: "Agree", exact: true }).waitFor(wait);

    // Agreeing again starts from nothing: the old entries are not shown from a cache.
    await tracker().getByRole("button", { name: "Agree", exact: true }).click();
    await tracker().getByRole("status").filter({ hasText: "Not tracked yet" }).waitFor(wait);
    await tracker().getByRole("tab", { name: "History", exact: true }).click();
    await tracker().getByText("0 encounters · 0 doses").waitFor(wait);
  });
});

describe("appointments and tests on the device", () => {
  it("keeps an edited appointment and an edited test across a reload", async () => {
    await openTracker("appointments");
    await tracker().getByRole("textbox", { name: "Title" }).fill("Clinic visit");
    await tracker().locator('input[type="datetime-local"]').fill("2031-05-01T10:30");
    await tracker().getByRole("button", { name: "Add appointment", exact: true }).click();
    await tracker().getByRole("button", { name: "Edit the appointment Clinic visit", exact: true }).click();
    await dialog().getByRole("textbox", { name: "Title" }).fill("Clinic follow-up");
    await dialog().getByRole("textbox", { name: "Location" }).fill("Main Street 5");
    await choose("Kind", "PrEP follow-up");
    await dialog().getByRole("button", { name: "Save", exact: true }).click();
    await expect.poll(() => dialog().count(), wait).toBe(0);
    await tracker().getByText("Clinic follow-up").waitFor(wait);

    await openTracker("tests");
    await tracker().locator('input[type="date"]').fill("2026-01-05");
    await tracker().getByRole("button", { name: "Add test", exact: true }).click();
    const edit = tracker().getByRole("button", { name: /^Edit the Full panel test of / });
    await edit.click();
    await choose("Result", "Negative");
    await dialog().getByRole("textbox", { name: "Note" }).fill("all clear");
    await dialog().getByRole("button", { name: "Save", exact: true }).click();
    await expect.poll(() => dialog().count(), wait).toBe(0);

    await page.reload();
    await waitForScreen(page, "/settings/sexual-health");
    const test = tracker().locator(".sh-row", { hasText: "Full panel" });
    await expect.poll(() => test.textContent(), wait).toContain("Negative");
    expect(await test.textContent()).toContain("all clear");

    await tracker().getByRole("tab", { name: "Appointments", exact: true }).click();
    const appointment = tracker().locator(".sh-row", { hasText: "Clinic follow-up" });
    await expect.poll(() => appointment.textContent(), wait).toContain("Main Street 5");
    expect(await tracker().getByText("Clinic visit").count()).toBe(0);

    // The editor opens with what was saved, kind and time included.
    await appointment.getByRole("button", { name: "Edit the appointment Clinic follow-up", exact: true }).click();
    expect(await dialog().locator('input[type="datetime-local"]').inputValue()).toBe("2031-05-01T10:30");
    expect(await dialog().getByRole("combobox", { name: "Kind" }).textContent()).toBe("PrEP follow-up");
    await dialog().getByRole("button", { name: "Delete", exact: true }).click();
    await expect.poll(() => tracker().getByText("Clinic follow-up").count(), wait).toBe(0);
  });
});
