import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { appUrl, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// The photo viewer and the conversation's media sheet through the shipped app against the
// fake service: a profile photo answered after stepping to the next, an album item reacted
// to (and shown as reacted when opened again) with one view counted per item per opening,
// a chat's received and sent media opened from the chat header, an album owner the shared
// list leaves unnamed, named from the profiles call, an album no longer shared, and the
// picture of an album item kept from a reply about it.

let running: RunningApp;
let page: Page;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.alex },
);

const wait = { timeout: 20_000 };
const pane = () => page.locator("section.thread-pane");
const viewer = (name: string) => page.getByRole("dialog", { name, exact: true });

interface Sent {
  type: string | null;
  body: Record<string, unknown> | null;
}
async function sends(): Promise<Sent[]> {
  return (await running.service.control({ op: "chat-state" })).sends as Sent[];
}
const requests = (path: string) => running.service.requests.filter((r) => r === path).length;

async function openSam() {
  await page.goto(appUrl("/chat"));
  await waitForScreen(page, "/chat");
  await page.getByRole("listitem", { name: "Sam", exact: true }).locator(".chat-row-main").click();
  await expect.poll(() => pane().getAttribute("aria-label"), wait).toBe("Sam");
  await expect.poll(() => pane().locator(".thread-message").count(), wait).toBeGreaterThan(0);
}

describe("photo viewer", () => {
  it("steps to a profile's next photo with the keyboard and answers it", async () => {
    await page.goto(appUrl("/profile/3001"));
    await waitForScreen(page, "/profile");
    const photos = page.locator('[data-screen="/profile"] .pf-photo-open');
    await expect.poll(() => photos.count(), wait).toBe(2);
    const name = (await page.locator('[data-screen="/profile"] .pf-name').textContent()) ?? "";
    const second = (await photos.nth(1).locator("img").getAttribute("alt")) ?? "";

    await photos.first().click();
    const shown = viewer(name);
    await expect.poll(() => shown.getByText("1 of 2").count(), wait).toBe(1);
    await expect.poll(() => shown.getByRole("button", { name: "Previous" }).isDisabled()).toBe(true);
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => shown.getByText("2 of 2").count(), wait).toBe(1);
    await expect.poll(() => shown.getByRole("img", { name: second }).evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0), wait).toBe(true);
    await expect.poll(() => shown.getByRole("button", { name: "Next" }).isDisabled()).toBe(true);

    await shown.getByRole("button", { name: "Reply…" }).click();
    await shown.getByRole("textbox", { name: "Your reply" }).fill("Great view!");
    // Typing moves nothing: the arrows belong to the field then.
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.getByText("Reply sent").count(), wait).toBeGreaterThan(0);
    expect(await shown.getByText("2 of 2").count()).toBe(1);
    const reply = (await sends()).at(-1);
    expect(reply?.type).toBe("ProfilePhotoReply");
    expect(reply?.body?.photoContentReply).toBe("Great view!");
    // The second photo's hash, as the page addressed it.
    const src = (await photos.nth(1).locator("img").getAttribute("src")) ?? "";
    expect(typeof reply?.body?.imageHash).toBe("string");
    expect(Buffer.from(src.split("/").at(-1)!.slice(1), "base64url").toString()).toContain(String(reply?.body?.imageHash));

    await page.keyboard.press("Escape");
    await expect.poll(() => shown.count(), wait).toBe(0);
    // Focus went back to the photo that opened it.
    await expect.poll(() => page.evaluate(() => document.activeElement?.classList.contains("pf-photo-open")), wait).toBe(true);
  });

  it("reacts to an album item, shows it reacted when opened again, and counts one view per item per opening", async () => {
    await openSam();
    await running.service.control({ op: "album-share", albumId: 77 });
    const tile = pane().getByRole("button", { name: /Lake weekend/ });
    await expect.poll(() => tile.count(), wait).toBe(1);
    const first = "POST /api/v1/albums/77/items/11/views";
    const second = "POST /api/v1/albums/77/items/12/views";
    const before = { first: requests(first), second: requests(second) };

    await tile.click();
    const shown = viewer("Lake weekend");
    await expect.poll(() => shown.getByRole("img", { name: "Lake weekend 1" }).count(), wait).toBe(1);
    const react = shown.getByRole("button", { name: "React" });
    expect(await react.getAttribute("aria-pressed")).toBe("false");
    await react.click();
    await expect.poll(() => page.getByText("Reaction sent").count(), wait).toBeGreaterThan(0);
    expect((await sends()).at(-1)).toMatchObject({ type: "AlbumContentReaction", body: { albumId: 77, albumContentId: 11 } });
    await expect.poll(() => shown.getByRole("button", { name: "Reacted" }).getAttribute("aria-pressed")).toBe("true");

    // Back and forth: each item is counted once in this opening.
    await shown.getByRole("button", { name: "Next" }).click();
    await expect.poll(() => shown.getByRole("img", { name: "Lake weekend 2" }).count(), wait).toBe(1);
    await expect.poll(() => shown.getByRole("button", { name: "React" }).getAttribute("aria-pressed")).toBe("false");
    await shown.getByRole("button", { name: "Previous" }).click();
    await expect.poll(() => shown.getByRole("img", { name: "Lake weekend 1" }).count(), wait).toBe(1);
    await expect.poll(() => requests(second), wait).toBe(before.second + 1);
    expect(requests(first)).toBe(before.first + 1);
    await page.keyboard.press("Escape");
    await expect.poll(() => shown.count(), wait).toBe(0);

    // Opened again: the reaction is remembered, and the item is counted again.
    await tile.click();
    await expect.poll(() => shown.getByRole("button", { name: "Reacted" }).getAttribute("aria-pressed"), wait).toBe("true");
    await expect.poll(() => requests(first), wait).toBe(before.first + 2);
    await page.keyboard.press("Escape");
  });

  it("opens an image of the thread full screen", async () => {
    await openSam();
    // A photo of Sam's arrives in the chat.
    const url = `${running.service.baseUrl}/media/profiles/p1002a.jpg`;
    await running.service.control({
      op: "chat-push",
      type: "message",
      data: { id: "pv-1", conversationId: "1001:1002", senderId: "1002", sentAt: Date.now(), type: "Image", body: { mediaId: 7001, url }, reactions: [] },
    });
    const image = pane().getByRole("button", { name: "Sent an image" }).last();
    await expect.poll(() => image.count(), wait).toBeGreaterThan(0);
    await image.click();
    const shown = viewer("Sam");
    await expect.poll(() => shown.getByRole("img", { name: "Photo from Sam" }).count(), wait).toBe(1);
    await page.keyboard.press("Escape");
    await expect.poll(() => shown.count(), wait).toBe(0);
  });
});

describe("media sheet", () => {
  it("lists the partner's shared albums and the chat's received and sent media, each opening full screen", async () => {
    await openSam();
    await pane().getByRole("button", { name: "Media", exact: true }).click();
    const sheet = page.getByRole("dialog", { name: "Media" });
    await expect.poll(() => sheet.getByRole("button", { name: /Lake weekend/ }).count(), wait).toBe(1);
    expect(await sheet.getByRole("button", { name: /Concerts/ }).count()).toBe(1);

    await sheet.getByRole("tab", { name: "Received" }).click();
    const received = sheet.getByRole("list", { name: "Received" });
    // The service's received photo; its video is not listed until the device keeps it.
    await expect.poll(() => received.getByRole("button", { name: "Photo from Sam" }).count(), wait).toBeGreaterThan(0);
    expect(await received.getByRole("button", { name: "Video from Sam" }).count()).toBe(0);

    await sheet.getByRole("tab", { name: "Sent" }).click();
    const sent = sheet.getByRole("list", { name: "Sent" });
    await expect.poll(() => sent.getByRole("button", { name: "My photo" }).count(), wait).toBe(1);
    await sent.getByRole("button", { name: "My photo" }).click();
    const shown = viewer("Sent");
    await expect.poll(() => shown.getByRole("img", { name: "My photo" }).evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0), wait).toBe(true);
    await page.keyboard.press("Escape");
    await expect.poll(() => shown.count(), wait).toBe(0);
    await page.keyboard.press("Escape");
    await expect.poll(() => sheet.count(), wait).toBe(0);
  });
});

describe("shared albums", () => {
  it("names an owner the shared list leaves unnamed from the profiles call", async () => {
    await running.service.control({ op: "album-grant", albumId: 93 });
    await page.goto(appUrl("/settings/shared-albums"));
    await waitForScreen(page, "/settings/shared-albums");
    const screen = page.locator('[data-screen="/settings/shared-albums"]');
    const rooftop = screen.locator(".shared-albums-owner", { hasText: "Rooftop" });
    await expect.poll(() => rooftop.count(), wait).toBe(1);
    await expect.poll(() => rooftop.getAttribute("aria-label"), wait).not.toBe("3010");
    expect((await rooftop.getAttribute("aria-label"))?.length).toBeGreaterThan(0);
    expect(running.service.requests).toContain("GET /api/v1/profiles?ids=3010");
  });

  it("keeps an album seen in a chat under \"No longer shared\" once its share is taken back", async () => {
    // "Lake weekend" came through the chat with Sam earlier in this suite.
    await running.service.control({ op: "album-unshare", albumId: 77 });
    await page.goto(appUrl("/settings/shared-albums"));
    await waitForScreen(page, "/settings/shared-albums");
    const screen = page.locator('[data-screen="/settings/shared-albums"]');
    const gone = screen.getByRole("region", { name: "No longer shared" });
    await expect.poll(() => gone.getByText("Lake weekend").count(), wait).toBe(1);
    expect(await gone.getByText("cached").count()).toBe(1);
    expect(await screen.getByRole("region", { name: "Sam" }).getByText("Lake weekend").count()).toBe(0);
  });
});

describe("album item thumbnails", () => {
  it("keeps the picture of my album item that a reply is about, and shows it from the device once the media host fails", async () => {
    await openSam();
    // Sam answers the second photo of my album "Summer"; the message names the item's preview.
    const preview = `${running.service.baseUrl}/media/profiles/p1002a.jpg`;
    const { frame } = (await running.service.control({
      op: "chat-message",
      from: "1002",
      type: "AlbumContentReply",
      body: { albumId: 201, albumContentId: 2, albumContentReply: "Love this one", contentType: "image/jpeg", previewUrl: preview },
    })) as { frame: { data: { id: string } } };
    const thumb = () => pane().locator(`.thread-message[data-message="${frame.data.id}"]`).getByRole("img", { name: "Album item" });
    await expect.poll(() => thumb().getAttribute("src").then(localForm), wait).toBe(true);

    await running.service.control({ op: "fail", method: "GET", path: "/media/profiles/p1002a.jpg", status: 503, code: "unavailable", times: 0 });
    try {
      // A new page life reads the kept picture from the profile's database.
      await openSam();
      await expect.poll(() => thumb().getAttribute("src").then(localForm), wait).toBe(true);
      await expect.poll(() => thumb().evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0), wait).toBe(true);
    } finally {
      await running.service.control({ op: "clear" });
    }
  });
});

// The address of a file of the media folder: the scheme's path starts with "l" (a picture).
function localForm(src: string | null): boolean {
  if (!src?.includes("tzmedia")) return false;
  const path = decodeURIComponent(new URL(src).pathname).replace(/^\/+/, "");
  return path.startsWith("l");
}
