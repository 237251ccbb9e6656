import type { Page } from "playwright-core";
import { waitForScreen } from "../support/user";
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

export function callScreens(): GalleryScreen[] {
  return [
    {
      name: "Video call, ringing in",
      path: "/chat",
      ready: '.call-overlay[data-call-phase="incoming-ringing"]',
      reach: async ({ page, service }: GalleryContext) => {
        await inbox(page);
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
        await page.waitForTimeout(1_500);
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
