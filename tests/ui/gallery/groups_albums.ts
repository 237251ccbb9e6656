import type { GalleryScreen } from "./screens";
import { appUrl } from "../support/user";
import { open } from "./open";

// The albums others share with me, and the group screens: a new group, a group's
// conversation with a writer the device had to look up, and its info sheet.

const closeDialog: GalleryScreen["leave"] = async ({ page }) => {
  await page.keyboard.press("Escape");
  await page.getByRole("dialog").waitFor({ state: "detached" });
};

export function groupsAlbumsScreens(): GalleryScreen[] {
  return [
    {
      name: "Shared albums",
      path: "/settings/shared-albums",
      reach: async ({ page }) => {
        await open(page, "/settings/shared-albums");
        await page.locator('[data-screen="/settings/shared-albums"] .shared-album').first().waitFor();
      },
    },
    {
      name: "New group",
      path: "/chat",
      ready: '[role="dialog"]',
      reach: async ({ page }) => {
        await open(page, "/chat");
        await page.getByRole("button", { name: "New group", exact: true }).click();
        await page.getByRole("dialog", { name: "New group" }).getByRole("checkbox").first().waitFor();
      },
      leave: closeDialog,
    },
    {
      name: "Group conversation, a writer named once looked up",
      path: "/chat/group:5001",
      ready: ".thread-message .thread-sender",
      reach: async ({ page, service }) => {
        await page.goto(appUrl("/chat/group%3A5001"));
        await page.locator(".thread-pane .thread-message").first().waitFor();
        await service.control({ op: "chat-message", conversationId: "group:5001", from: "3011", text: "Anyone up for the ridge trail?" });
        const sender = page.locator(".thread-message", { hasText: "Anyone up for the ridge trail?" }).locator(".thread-sender");
        await sender.waitFor();
        await page.waitForFunction((el) => el !== null && el.textContent !== "Someone", await sender.elementHandle());
      },
    },
    {
      name: "Group info",
      path: "/chat/group:5001",
      ready: '[role="dialog"] .group-member',
      reach: async ({ page }) => {
        await page.goto(appUrl("/chat/group%3A5001"));
        await page.getByRole("button", { name: "Group info", exact: true }).click();
        await page.getByRole("dialog", { name: "Group info" }).locator(".group-member").first().waitFor();
      },
      leave: closeDialog,
    },
  ];
}
