import type { GalleryScreen } from "./screens";
import { appUrl } from "../support/user";
import { open } from "./open";

// The conversation's media side: the drawer, the GIF and sticker picker and the media sheet
// over the open conversation with Sam, a video message shown by its poster, and the photo
// viewer over a profile's photos.

// A new document: the conversation pane reached within the app came out shorter than the
// window below the header.
async function openSam(page: Parameters<NonNullable<GalleryScreen["reach"]>>[0]["page"]) {
  await page.goto(appUrl("/chat/1001%3A1002"));
  await page.locator(".thread-pane .thread-message", { hasText: "See you at the lake?" }).waitFor();
}

export function chatMediaScreens(): GalleryScreen[] {
  return [
    {
      name: "Conversation, the drawer",
      path: "/chat/1001:1002",
      ready: ".chat-drawer .chat-drawer-item",
      reach: async ({ page }) => {
        await openSam(page);
        await page.locator(".thread-pane").getByRole("button", { name: "Drawer", exact: true }).click();
        await page.getByRole("button", { name: /^Drawer photo 501( \(\d+\))?$/ }).click();
      },
      leave: ({ page }) => page.keyboard.press("Escape"),
    },
    {
      // My albums with their covers and counts: Summer already shared with Sam, Drafts not.
      name: "Conversation, the drawer's albums",
      path: "/chat/1001:1002",
      ready: ".chat-drawer .chat-drawer-album",
      reach: async ({ page }) => {
        await openSam(page);
        await page.locator(".thread-pane").getByRole("button", { name: "Drawer", exact: true }).click();
        await page.getByRole("dialog", { name: "Drawer" }).getByRole("tab", { name: "Albums", exact: true }).click();
        await page.getByRole("listitem", { name: "Summer", exact: true }).getByRole("button", { name: "Stop Sharing" }).waitFor();
      },
      leave: ({ page }) => page.keyboard.press("Escape"),
    },
    {
      // A picture drawn in the page and picked as a file: turned a quarter and cut from the left.
      name: "Conversation, attachment photo tools",
      path: "/chat/1001:1002",
      ready: '.chat-photo-editor[data-turn="90"] .chat-photo-editor-frame',
      reach: async ({ page }) => {
        await openSam(page);
        await page.locator('input[type=file][aria-label="Choose photos or videos"]').evaluate(async (input: HTMLInputElement) => {
          const canvas = new OffscreenCanvas(640, 480);
          const ctx = canvas.getContext("2d")!;
          const sky = ctx.createLinearGradient(0, 0, 0, 480);
          sky.addColorStop(0, "#4f86c6");
          sky.addColorStop(1, "#f2c57c");
          ctx.fillStyle = sky;
          ctx.fillRect(0, 0, 640, 480);
          ctx.fillStyle = "#2f5d3a";
          ctx.fillRect(0, 330, 640, 150);
          const blob = await canvas.convertToBlob({ type: "image/jpeg" });
          const transfer = new DataTransfer();
          transfer.items.add(new File([blob], "evening.jpg", { type: "image/jpeg" }));
          input.files = transfer.files;
          input.dispatchEvent(new Event("change", { bubbles: true }));
        });
        const sheet = page.getByRole("dialog", { name: "Photo or video" });
        await sheet.getByRole("button", { name: "Rotate right" }).click();
        const left = sheet.getByRole("slider", { name: "Crop from the left" });
        await left.focus();
        await left.press("PageUp");
        await left.press("PageUp");
      },
      leave: ({ page }) => page.keyboard.press("Escape"),
    },
    {
      name: "Conversation, GIFs and stickers",
      path: "/chat/1001:1002",
      ready: ".chat-gif-picker",
      reach: async ({ page }) => {
        await openSam(page);
        await page.locator(".thread-pane").getByRole("button", { name: "GIFs & Stickers", exact: true }).click();
        // The tiles are there before their pictures give them a size.
        await page.getByRole("button", { name: "GIF trend-1" }).waitFor({ state: "attached" });
      },
      leave: ({ page }) => page.keyboard.press("Escape"),
    },
    {
      name: "Conversation, the media sheet",
      path: "/chat/1001:1002",
      ready: ".chat-media-sheet .chat-media-album",
      reach: async ({ page }) => {
        await openSam(page);
        await page.locator(".thread-pane").getByRole("button", { name: "Media", exact: true }).click();
      },
      leave: ({ page }) => page.keyboard.press("Escape"),
    },
    {
      name: "Conversation, a video message by its poster",
      path: "/chat/1001:1002",
      ready: '.chat-video-message .k-video-poster[data-poster="image"]',
      reach: async ({ page, service }) => {
        await openSam(page);
        const base = service.baseUrl;
        await service.control({
          op: "chat-message",
          from: "1002",
          type: "Video",
          body: { mediaId: 9201, url: `${base}/media/videos/9201.mp4`, thumbnailUrl: `${base}/media/profiles/p1002a.jpg`, maxViews: 2147483647, viewsRemaining: 2147483647 },
        });
        await page.locator('.chat-video-message .k-video-poster[data-poster="image"] img').waitFor();
      },
    },
    {
      name: "Photo viewer, a profile photo",
      path: "/profile/3001",
      ready: ".k-viewer .k-viewer-picture",
      reach: async ({ page }) => {
        await open(page, "/profile/3001");
        await page.locator('[data-screen="/profile"] .pf-photo-open').first().click();
        await page.getByRole("button", { name: "Reply…" }).waitFor();
      },
      leave: ({ page }) => page.keyboard.press("Escape"),
    },
  ];
}
