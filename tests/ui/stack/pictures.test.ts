import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { appUrl, locateInBerlin, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// The media-content switches through the shipped app: set on the Media & Content screen as a
// person does, then looked for on the screens that show people's pictures and media.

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
const cards = () => page.locator('[data-screen="/"] .bw-card');
const filterOf = (l: Locator) => l.evaluate((e) => getComputedStyle(e).filter);

async function setSwitch(name: string, on: boolean) {
  await page.goto(appUrl("/settings/media"));
  await waitForScreen(page, "/settings/media");
  const control = page.getByRole("switch", { name, exact: true });
  await control.waitFor(wait);
  if ((await control.getAttribute("aria-checked")) !== String(on)) await control.click();
  await expect.poll(() => control.getAttribute("aria-checked")).toBe(String(on));
}

async function openInbox() {
  await page.goto(appUrl("/chat"));
  await waitForScreen(page, "/chat");
  await page.getByRole("listitem", { name: "Sam", exact: true }).waitFor(wait);
}

describe("pictures under the media-content switches", () => {
  it("blurs the grid's cards, and only those, when the grid's own blur is on", async () => {
    await locateInBerlin(page);
    await setSwitch("Blur Profile Pictures in Grid", true);

    await page.goto(appUrl("/"));
    const photo = cards().nth(1).locator("img.bw-card-photo");
    await photo.waitFor(wait);
    await expect.poll(() => filterOf(photo), wait).toMatch(/blur/);
    // Pointing at the card shows it sharp.
    await cards().nth(1).hover();
    await expect.poll(() => filterOf(photo), wait).toBe("none");

    await openInbox();
    const avatar = page.getByRole("listitem", { name: "Sam", exact: true }).locator(".k-avatar-image");
    await avatar.waitFor(wait);
    expect(await filterOf(avatar)).toBe("none");

    await setSwitch("Blur Profile Pictures in Grid", false);
    await page.goto(appUrl("/"));
    await cards().nth(1).locator("img.bw-card-photo").waitFor(wait);
    expect(await filterOf(cards().nth(1).locator("img.bw-card-photo"))).toBe("none");
  });

  it("in Safe for Work mode shows no one's picture on any screen and blurs their media", async () => {
    // A photo of Sam's in the chat and an album someone shares, before the switch goes on.
    const url = `${running.service.baseUrl}/media/profiles/p1002a.jpg`;
    await running.service.control({
      op: "chat-push",
      type: "message",
      data: { id: "sfw-1", conversationId: "1001:1002", senderId: "1002", sentAt: Date.now(), type: "Image", body: { mediaId: 7101, url }, reactions: [] },
    });
    await running.service.control({ op: "album-grant", albumId: 93 });
    await setSwitch("Safe for Work Mode", true);

    // The grid: every card keeps its place, with no picture in it.
    await page.goto(appUrl("/"));
    await cards().nth(3).waitFor(wait);
    await expect.poll(() => cards().locator('[data-picture="hidden"]').count(), wait).toBeGreaterThan(3);
    expect(await cards().locator("img.bw-card-photo").count()).toBe(0);

    // The inbox's avatars read initials; a received photo in the thread is blurred.
    await openInbox();
    const sam = page.getByRole("listitem", { name: "Sam", exact: true });
    await expect.poll(() => sam.locator('.k-avatar[data-picture="hidden"]').textContent(), wait).toBe("SA");
    expect(await page.locator('[data-screen="/chat"] .k-avatar-image').count()).toBe(0);
    await sam.locator(".chat-row-main").click();
    const image = page.locator("section.thread-pane img.thread-image").last();
    await image.waitFor(wait);
    expect(await image.getAttribute("data-picture")).toBe("blur");
    // The click that opened the chat may have left the pointer where the photo now is.
    await page.mouse.move(1, 1);
    await expect.poll(() => filterOf(image), wait).toMatch(/blur/);

    // A profile shows no photos.
    await page.goto(appUrl("/profile/3001"));
    await waitForScreen(page, "/profile");
    await page.locator('[data-screen="/profile"] .pf-name').waitFor(wait);
    expect(await page.locator('[data-screen="/profile"] .pf-photo').count()).toBe(0);

    // Interest lists: the people who tapped show no picture.
    await page.goto(appUrl("/interest"));
    await waitForScreen(page, "/interest");
    const hidden = page.locator('[data-screen="/interest"] [data-picture="hidden"]');
    await expect.poll(() => hidden.count(), wait).toBeGreaterThan(0);
    expect(await page.locator('[data-screen="/interest"] img[data-picture="show"]').count()).toBe(0);

    // Album media are blurred, not hidden.
    await page.goto(appUrl("/settings/shared-albums"));
    await waitForScreen(page, "/settings/shared-albums");
    const cover = page.locator('[data-screen="/settings/shared-albums"] img.album-tile-cover').first();
    await cover.waitFor(wait);
    expect(await cover.getAttribute("data-picture")).toBe("blur");

    // The map's faces, drawn outside the page's components, follow the same rule.
    await page.goto(appUrl("/"));
    await cards().nth(1).waitFor(wait);
    await page.getByRole("button", { name: "Map", exact: true }).click();
    await expect.poll(() => page.locator('.mp-frame[data-pictures="hide"]').count(), wait).toBe(1);

    // Turned off, the pictures come back.
    await setSwitch("Safe for Work Mode", false);
    await page.goto(appUrl("/"));
    await expect.poll(() => page.locator('.mp-frame[data-pictures="show"]').count(), wait).toBe(1);
  }, 240_000);
});
