import type { Page } from "playwright-core";
import { appUrl } from "../support/user";
import type { GalleryScreen } from "./screens";

// The composer's tools: the saved-phrase editor over the conversation with Sam, the inbox's
// local message search with its results, and the picker that shares a profile into chats.

async function openSam(page: Page) {
  await page.goto(appUrl("/chat/1001%3A1002"));
  await page.locator(".thread-pane .thread-message", { hasText: "See you at the lake?" }).waitFor();
}

export function composerToolScreens(): GalleryScreen[] {
  return [
    {
      name: "Conversation, saved phrases editor",
      path: "/chat/1001:1002",
      ready: ".phrase-editor-list",
      reach: async ({ page, service }) => {
        await service.control({ op: "composer-phrases", texts: ["On my way", "Running 10 minutes late", "See you soon"] });
        await openSam(page);
        await page.locator(".thread-pane .phrase-chip", { hasText: "See you soon" }).waitFor();
        await page.locator(".thread-pane").getByRole("button", { name: "Manage", exact: true }).click();
      },
      leave: async ({ page, service }) => {
        await page.keyboard.press("Escape");
        await service.control({ op: "composer-phrases", texts: [] });
      },
    },
    {
      name: "Inbox, message search results",
      path: "/chat",
      ready: ".chat-search-hits mark",
      reach: async ({ page }) => {
        await openSam(page);
        await page.goto(appUrl("/chat"));
        await page.getByRole("searchbox", { name: "Search messages" }).fill("lake");
      },
    },
    {
      name: "Profile, share to chats",
      path: "/profile/1002",
      ready: ".share-list .share-row",
      reach: async ({ page }) => {
        await page.goto(appUrl("/chat"));
        await page.locator(".chat-row").first().waitFor();
        await page.goto(appUrl("/profile/1002"));
        await page.getByRole("button", { name: "More actions", exact: true }).click();
        await page.getByRole("menuitem", { name: "Share to chats", exact: true }).click();
      },
      leave: ({ page }) => page.keyboard.press("Escape"),
    },
  ];
}
