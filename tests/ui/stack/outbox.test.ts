import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { appUrl, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// Sending when the service is gone or hangs, through the shipped app, as a person meets it:
// the connection state shown is the true one, a send that cannot complete ends as "Not
// sent" with "Retry" and the app's own words (never the transport's), a retry once the
// service is back delivers the message exactly once, and a message left unsent is still
// there, text and photo, after the app restarts.

let running: RunningApp;
let page: Page;
let fixtures: string;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.alex },
);

beforeAll(() => {
  fixtures = mkdtempSync(join(tmpdir(), "qarvo-outbox-"));
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1", join(fixtures, "pier.jpg")]);
});

afterAll(async () => {
  // A case that failed halfway must not leave the service away for the suite's clean-up.
  await running?.service.control({ op: "outage", mode: "none" }).catch(() => {});
  if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

const pane = () => page.locator("section.thread-pane");
const bubble = (text: string | RegExp) => pane().locator(".thread-message", { hasText: text });
const mine = (text: string) => bubble(text).filter({ hasNot: page.getByText("Got it") });
const connection = () => page.locator(".chat-status");
const notices = () => page.locator("[data-sonner-toast]");
const failedOfMine = () => pane().locator('.thread-message[data-sender="1001"][data-state="failed"]');

interface Send {
  via: string;
  clientId: string | null;
  type?: string;
  body?: { text?: string };
}
async function sends(): Promise<Send[]> {
  return (await running.service.control({ op: "chat-state" })).sends as Send[];
}
// The sends the service kept (a held or refused socket send stores nothing).
async function delivered(text: string): Promise<number> {
  return (await sends()).filter((s) => (s.via === "ws" || s.via === "rest") && s.body?.text === text).length;
}

// From the navigation bar; a start that came back on a conversation, which hides the bar,
// goes back to the inbox as its own back action does.
async function openInbox() {
  const nav = page.locator('[data-nav="inbox"]');
  await Promise.race([nav.waitFor(), page.locator("section.thread-pane").waitFor()]).catch(() => {});
  if (await nav.isVisible()) await nav.click();
  else await page.goto(appUrl("/chat"));
  await waitForScreen(page, "/chat");
}

async function openConversation(name: string) {
  await page.getByRole("listitem", { name, exact: true }).locator(".chat-row-main").click();
  await expect.poll(() => pane().getAttribute("aria-label"), { timeout: 15_000 }).toBe(name);
}

// Typed as a person types, sent with the mouse.
async function write(text: string) {
  const composer = pane().getByRole("textbox", { name: "Message" });
  await composer.click();
  await page.keyboard.type(text);
  await pane().getByRole("button", { name: "Send", exact: true }).click();
}

async function connectedAgain() {
  await expect.poll(() => connection().getAttribute("data-status"), { timeout: 60_000 }).toBe("connected");
}

// No transport or parser text anywhere on screen.
async function noRawText() {
  const shown = await page.locator("body").innerText();
  expect(shown).not.toMatch(/127\.0\.0\.1|Failed to connect|Couldn't connect to server|timed out|in JSON at position/);
}

describe("sending without the service", () => {
  // Each case starts with the service back, so one that failed midway leaves the next its own.
  beforeEach(async () => {
    await running.service.control({ op: "outage", mode: "none" });
    await running.service.control({ op: "chat-socket-sends", mode: "answer" });
  });

  it("tells the truth when the service stops mid-send, and Retry after it is back delivers the message once", async () => {
    await openInbox();
    await connectedAgain();
    await openConversation("Uma");
    // The socket takes the send and answers nothing; then the service goes away.
    await running.service.control({ op: "chat-socket-sends", mode: "hold" });
    await write("Are you still up?");
    await expect.poll(() => mine("Are you still up?").getAttribute("data-state")).toBe("pending");
    expect(await mine("Are you still up?").getByText("Sending...").count()).toBe(1);
    await running.service.control({ op: "outage", mode: "down" });

    await expect.poll(() => mine("Are you still up?").getAttribute("data-state"), { timeout: 30_000 }).toBe("failed");
    expect(await mine("Are you still up?").getByText("Not sent").count()).toBe(1);
    // The notice is the app's own sentence: the service can't be reached, or the app already knows it is offline.
    await expect.poll(() => notices().filter({ hasText: /Can't reach Qarvo right now\.|You're offline\./ }).count(), { timeout: 15_000 }).toBeGreaterThan(0);
    await noRawText();
    await expect.poll(() => connection().getAttribute("data-status"), { timeout: 15_000 }).not.toBe("connected");
    expect(await connection().innerText()).not.toContain("Connected");
    await expect.poll(() => page.getByText("You're offline.", { exact: false }).count(), { timeout: 15_000 }).toBeGreaterThan(0);
    await noRawText();

    await running.service.control({ op: "chat-socket-sends", mode: "answer" });
    await running.service.control({ op: "outage", mode: "none" });
    await connectedAgain();
    await mine("Are you still up?").getByRole("button", { name: "Retry" }).click();
    await expect.poll(() => bubble("Got it: Are you still up?").count(), { timeout: 20_000 }).toBe(1);
    await expect.poll(() => mine("Are you still up?").getAttribute("data-state")).toBeNull();
    expect(await mine("Are you still up?").count()).toBe(1);
    expect(await delivered("Are you still up?")).toBe(1);
  }, 180_000);

  it("stops calling a frozen service connected and ends the send as not sent, then Retry delivers it once", async () => {
    await connectedAgain();
    await running.service.control({ op: "outage", mode: "frozen" });
    await write("Anyone home?");
    await expect.poll(() => mine("Anyone home?").getAttribute("data-state")).toBe("pending");
    // The socket's unanswered command is the first sign: the state shown stops saying connected.
    await expect.poll(() => connection().getAttribute("data-status"), { timeout: 20_000 }).not.toBe("connected");
    expect(await mine("Anyone home?").getAttribute("data-state")).toBe("pending");
    // The REST attempt's read limit ends the send.
    await expect.poll(() => mine("Anyone home?").getAttribute("data-state"), { timeout: 60_000 }).toBe("failed");
    expect(await mine("Anyone home?").getByText("Not sent").count()).toBe(1);
    expect(await connection().getAttribute("data-status")).not.toBe("connected");
    await noRawText();

    await running.service.control({ op: "outage", mode: "none" });
    await connectedAgain();
    await mine("Anyone home?").getByRole("button", { name: "Retry" }).click();
    await expect.poll(() => bubble("Got it: Anyone home?").count(), { timeout: 20_000 }).toBe(1);
    expect(await delivered("Anyone home?")).toBe(1);
  }, 240_000);

  it("keeps a text and a photo left not sent through a restart, and Retry sends each once", async () => {
    await connectedAgain();
    // The service refuses both: the text on the socket, the photo's upload.
    await running.service.control({ op: "chat-socket-sends", mode: "refuse" });
    await write("Kept for later");
    await expect.poll(() => mine("Kept for later").getAttribute("data-state"), { timeout: 15_000 }).toBe("failed");
    await running.service.control({ op: "fail", method: "POST", path: "/api/v1/media/chat", status: 500, times: 1 });
    await page.locator('input[type=file][aria-label="Choose photos or videos"]').setInputFiles(join(fixtures, "pier.jpg"));
    const sheet = page.getByRole("dialog", { name: "Photo or video" });
    await expect.poll(() => sheet.isVisible(), { timeout: 15_000 }).toBe(true);
    await sheet.getByRole("button", { name: "Send", exact: true }).click();
    await expect.poll(() => failedOfMine().count(), { timeout: 30_000 }).toBe(2);
    await running.service.control({ op: "chat-socket-sends", mode: "answer" });
    const imagesBefore = (await sends()).filter((s) => s.type === "Image").length;

    await running.restart();
    page = running.page;
    await page.locator(".main-layout").waitFor({ timeout: 60_000 });
    await openInbox();
    await openConversation("Uma");
    await expect.poll(() => mine("Kept for later").getAttribute("data-state"), { timeout: 20_000 }).toBe("failed");
    expect(await mine("Kept for later").getByText("Not sent").count()).toBe(1);
    await expect.poll(() => failedOfMine().count()).toBe(2);

    await mine("Kept for later").getByRole("button", { name: "Retry" }).click();
    await expect.poll(() => bubble("Got it: Kept for later").count(), { timeout: 20_000 }).toBe(1);
    expect(await delivered("Kept for later")).toBe(1);

    await failedOfMine().getByRole("button", { name: "Retry" }).click();
    await expect.poll(() => pane().locator('.thread-message[data-state="failed"]').count(), { timeout: 30_000 }).toBe(0);
    await expect.poll(async () => (await sends()).filter((s) => s.type === "Image").length, { timeout: 20_000 }).toBe(imagesBefore + 1);

    // Nothing is left to send after another restart.
    await running.restart();
    page = running.page;
    await page.locator(".main-layout").waitFor({ timeout: 60_000 });
    await openInbox();
    await openConversation("Uma");
    await expect.poll(() => bubble("Got it: Kept for later").count(), { timeout: 20_000 }).toBe(1);
    expect(await pane().locator('.thread-message[data-state="failed"]').count()).toBe(0);
    expect(await mine("Kept for later").count()).toBe(1);
  }, 300_000);
});
