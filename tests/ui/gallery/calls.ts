import { spawnSync } from "node:child_process";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { waitForScreen } from "../support/user";
import { accounts } from "../support/world";
import type { GalleryContext, GalleryScreen } from "./screens";
import { open } from "./open";

// The call overlay over the inbox: ringing in from Sam, and ringing out to Sam while the
// service takes its time to open the channel. An active call needs a room host, so its
// picture comes from the media suite (tests/ui/pages/calls_media.test.ts).

const sam = "1002";

async function inbox(page: Page) {
  await open(page, "/chat");
  await waitForScreen(page, "/chat");
  await page.getByRole("status").filter({ hasText: "Connected" }).waitFor({ timeout: 30_000 });
}

// How far the page has read the chat's event log, as stored in Alex's own database file.
async function storedLogPosition(page: Page): Promise<string> {
  const dataDir = await page.evaluate(() => window.__QARVO_SHELL__!.invoke("plugin:path|resolve_directory", { directory: 14 }) as Promise<string>);
  const file = join(dataDir, `chat-${accounts.alex.profileId}.sqlite3`);
  const r = spawnSync("/usr/bin/sqlite3", [file, "SELECT value FROM settings WHERE key = 'chatSyncStateV1'"], { encoding: "utf8" });
  return r.status === 0 ? r.stdout.trim() : "";
}

export function callScreens(): GalleryScreen[] {
  let positionBeforeRing = "";
  return [
    {
      name: "Video call, ringing in",
      path: "/chat",
      ready: '.call-overlay[data-call-phase="incoming-ringing"]',
      reach: async ({ page, service }: GalleryContext) => {
        await inbox(page);
        positionBeforeRing = await storedLogPosition(page);
        const { channelId } = (await service.control({ op: "calls-ring", from: sam })) as unknown as { channelId: string };
        await service.control({ op: "chat-push", type: "call.incoming", data: { channelId, senderId: sam } });
        await page.getByRole("dialog", { name: "Sam" }).getByText("Incoming video call").waitFor({ timeout: 30_000 });
      },
      leave: async ({ page }) => {
        await page.getByRole("button", { name: "Decline", exact: true }).click();
        await page.locator(".call-overlay").waitFor({ state: "detached" });
        // The page stores how far it has read the chat's event log a second after a live
        // event. The next row reloads the inbox, and a reload before that reads the incoming
        // call from the log again and rings once more over the screen.
        for (let i = 0; (await storedLogPosition(page)) === positionBeforeRing; i++) {
          if (i === 100) throw new Error("the page never stored how far it read the chat's event log");
          await new Promise((r) => setTimeout(r, 100));
        }
      },
    },
    {
      name: "Video call, calling",
      path: "/chat",
      ready: '.call-overlay[data-call-phase="outgoing-ringing"]',
      reach: async ({ page, service }: GalleryContext) => {
        await inbox(page);
        await page.getByRole("listitem", { name: "Sam", exact: true }).locator(".chat-row-main").click();
        const pane = page.locator("section.thread-pane");
        await pane.getByRole("button", { name: "Start video call", exact: true }).waitFor({ timeout: 30_000 });
        // The service holds the call open long enough for every picture.
        await service.control({ op: "delay", path: "/api/v1/calls", ms: 40_000 });
        await pane.getByRole("button", { name: "Start video call", exact: true }).click();
        await page.getByRole("dialog", { name: "Sam" }).getByText("Calling...").waitFor({ timeout: 30_000 });
      },
      leave: async ({ page, service }) => {
        await service.control({ op: "delay", path: "/api/v1/calls", ms: 0 });
        await page.getByRole("button", { name: "Hang up", exact: true }).click();
        await page.locator(".call-overlay").waitFor({ state: "detached" });
      },
    },
  ];
}
