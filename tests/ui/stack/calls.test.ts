import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { letNoticesGo, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// Video calls through the shipped app against the fake service: a call rings in over the
// realtime socket and is answered, declined, given up by the caller or left by going back;
// one goes out from the chat header. No room host runs here, so a call that reaches the
// room ends with "Could not connect the call" and the app leaves the channel again.

let running: RunningApp;
let page: Page;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.alex },
);

interface CallRequest {
  method: "start" | "join" | "leave" | "renew";
  channelId?: string;
  profileId?: string;
}

const sam = "1002";
const overlay = () => page.locator(".call-overlay");
const slow = { timeout: 30_000 };

async function callLog(): Promise<CallRequest[]> {
  return ((await running.service.control({ op: "calls-state" })) as unknown as { log: CallRequest[] }).log;
}

async function ring(from = sam): Promise<string> {
  const { channelId } = (await running.service.control({ op: "calls-ring", from })) as unknown as { channelId: string };
  await running.service.control({ op: "chat-push", type: "call.incoming", data: { channelId, senderId: from } });
  return channelId;
}

async function gone() {
  await overlay().waitFor({ state: "detached", ...slow });
}

describe("video calls", () => {
  it("rings with the caller's name and answers through the service", async () => {
    await page.locator('[data-nav="inbox"]').click();
    await waitForScreen(page, "/chat");
    await expect.poll(() => page.getByRole("status").filter({ hasText: "Connected" }).count(), slow).toBe(1);

    const channel = await ring();
    const dialog = page.getByRole("dialog", { name: "Sam" });
    await dialog.getByText("Incoming video call").waitFor(slow);
    await dialog.getByRole("button", { name: "Accept", exact: true }).click();
    await page.getByText("Could not connect the call").waitFor(slow);
    await gone();
    await expect.poll(callLog, slow).toEqual(
      expect.arrayContaining([
        { method: "join", channelId: channel },
        { method: "leave", channelId: channel },
      ]),
    );
  });


  it("declines a ringing call and leaves its channel", async () => {
    const channel = await ring();
    const dialog = page.getByRole("dialog", { name: "Sam" });
    await dialog.getByText("Incoming video call").waitFor(slow);
    await dialog.getByRole("button", { name: "Decline", exact: true }).click();
    await gone();
    await expect.poll(callLog, slow).toContainEqual({ method: "leave", channelId: channel });
    expect(await callLog()).not.toContainEqual({ method: "join", channelId: channel });
  });

  it("stops ringing with \"No answer\" when the caller gives up", async () => {
    const channel = await ring();
    await page.getByRole("dialog", { name: "Sam" }).getByText("Incoming video call").waitFor(slow);
    await running.service.control({
      op: "chat-push",
      type: "call.ended",
      data: { channelId: channel, senderId: sam, recipientId: accounts.alex.profileId, result: "UNANSWERED", durationSeconds: 0 },
    });
    await page.getByText("No answer").waitFor(slow);
    await gone();
  });


  it("ends a ringing call when the person goes back, and stays on the screen", async () => {
    const channel = await ring();
    await page.getByRole("dialog", { name: "Sam" }).getByText("Incoming video call").waitFor(slow);
    await page.goBack({ timeout: 30_000 });
    await gone();
    await expect.poll(callLog, slow).toContainEqual({ method: "leave", channelId: channel });
    await waitForScreen(page, "/chat");
  });

  it("calls from the chat header: \"Calling...\", then the channel is left when no room answers", async () => {
    await page.getByRole("listitem", { name: "Sam", exact: true }).locator(".chat-row-main").click();
    const pane = page.locator("section.thread-pane");
    await expect.poll(() => pane.getAttribute("aria-label"), slow).toBe("Sam");
    // The first call's notice has gone, so the one looked for below is this call's own.
    await letNoticesGo(page);
    await running.service.control({ op: "delay", path: "/api/v1/calls", ms: 1500 });
    await pane.getByRole("button", { name: "Start video call", exact: true }).click();
    await page.getByRole("dialog", { name: "Sam" }).getByText("Calling...").waitFor(slow);
    await page.getByText("Could not connect the call").waitFor(slow);
    await gone();
    await running.service.control({ op: "delay", path: "/api/v1/calls", ms: 0 });
    const log = await callLog();
    const start = log.map((r) => r.method).lastIndexOf("start");
    expect(log[start]).toEqual({ method: "start", profileId: sam });
    expect(log.slice(start + 1)).toEqual([{ method: "leave", channelId: expect.stringMatching(/^call-\d+$/) }]);
  });

  it("tells a refused call's reason", async () => {
    await running.service.control({ op: "calls-answers", start: "TARGET_PROFILE_UNAVAILABLE" });
    await page.locator("section.thread-pane").getByRole("button", { name: "Start video call", exact: true }).click();
    await page.getByText("This person is unavailable").waitFor(slow);
    await gone();
    await running.service.control({ op: "calls-answers" });
  });
});
