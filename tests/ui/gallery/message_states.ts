import type { Page } from "playwright-core";
import { appUrl } from "../support/user";
import type { GalleryContext, GalleryScreen } from "./screens";

// The notes that replace the composer: a chat with the service's official account and an
// empty chat with a partner who wants a profile photo first.

async function openChat(page: Page, id: string, name: string) {
  await page.goto(appUrl("/chat"));
  await page.getByRole("listitem", { name, exact: true }).waitFor();
  await page.goto(appUrl(`/chat/${encodeURIComponent(id)}`));
}

export function messageStateScreens(): GalleryScreen[] {
  return [
    {
      name: "Conversation, official account",
      path: "/chat/1001:3202",
      ready: ".thread-pane .thread-notice",
      reach: async ({ page, service }: GalleryContext) => {
        await service.control({
          op: "chat-add-conversation",
          with: "3202",
          name: "Qarvo Team",
          official: true,
          messages: [{ type: "Announcement", body: { title: "Welcome", text: "Hello from the team" } }],
        });
        await openChat(page, "1001:3202", "Qarvo Team");
      },
    },
    {
      name: "Conversation, profile photo required",
      path: "/chat/1001:1005",
      ready: ".thread-pane .thread-notice-photo",
      reach: async ({ page, service }: GalleryContext) => {
        await service.control({ op: "chat-requirement", profileId: "1005", requirement: "photo" });
        await service.control({ op: "chat-add-conversation", with: "1005", name: "Rene", messages: [] });
        await openChat(page, "1001:1005", "Rene");
      },
    },
  ];
}
