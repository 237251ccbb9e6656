import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { appUrl, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// Albums shared into chats and group chats through the shipped app against the fake
// service: a once-share that stops opening when the service sets its end, an album whose
// share was taken back, a group created with people of whom one can't be invited, roles
// changed and a member removed, slow mode holding a plain member but not the owner, an
// album's video shown by its poster, a cover kept on the device, and a writer the device
// didn't know named once looked up.

let running: RunningApp;
let page: Page;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.alex },
);

const pane = () => page.locator("section.thread-pane");
const bubble = (text: string | RegExp) => pane().locator(".thread-message", { hasText: text });
const composer = () => pane().getByRole("textbox", { name: "Message" });
const sendButton = () => pane().getByRole("button", { name: "Send", exact: true });
const sheet = () => page.getByRole("dialog", { name: "Group info" });
const wait = { timeout: 20_000 };

async function openInbox() {
  await page.locator('[data-nav="inbox"]').click();
  await waitForScreen(page, "/chat");
  await expect.poll(() => page.getByRole("status").filter({ hasText: "Connected" }).count(), wait).toBe(1);
}

async function openConversation(name: string) {
  await page.getByRole("listitem", { name, exact: true }).locator(".chat-row-main").click();
  await expect.poll(() => pane().getAttribute("aria-label"), wait).toBe(name);
}

async function send(text: string) {
  await composer().fill(text);
  await sendButton().click();
  await expect.poll(() => bubble(text).getAttribute("data-state"), wait).toBeNull();
}

async function memberAction(name: string, action: string) {
  await sheet().getByRole("button", { name: `Actions for ${name}`, exact: true }).click();
  await page.getByRole("menuitem", { name: action, exact: true }).click();
}

const memberRow = (name: string) => sheet().locator(".group-member", { hasText: name });

describe("albums in chats", () => {
  it("opens a once-shared album, then shows it expired when the service sets its end", async () => {
    await openInbox();
    const ack = (await running.service.control({ op: "album-share", albumId: 78, expiration: "ONCE" })) as {
      frame: { data: Record<string, unknown> & { body: Record<string, unknown> } };
    };
    await openConversation("Sam");
    const tile = pane().getByRole("button", { name: /Concerts/ });
    await expect.poll(() => tile.count(), wait).toBe(1);
    expect(await tile.textContent()).toContain("Once");

    await tile.click();
    const viewer = page.getByRole("dialog", { name: "Concerts" });
    await expect.poll(() => viewer.getByRole("img", { name: "Concerts 1" }).count(), wait).toBe(1);
    expect(running.service.requests).toContain("POST /api/v1/albums/78/views");
    await page.keyboard.press("Escape");
    await expect.poll(() => viewer.count()).toBe(0);

    // The service sets the once-share's end, in seconds, and tells the chat.
    const message = ack.frame.data;
    const ended = { ...message, body: { ...message.body, viewableUntil: Math.floor(Date.now() / 1000) } };
    await running.service.control({ op: "chat-push", type: "message", data: ended });
    const item = pane().locator(`.thread-message[data-message="${String(message.id)}"]`);
    await expect.poll(() => item.locator('.album-tile[data-viewable="false"]').count(), wait).toBe(1);
    expect(await item.textContent()).toContain("Expired");
    expect(await item.getByRole("button", { name: /Concerts/ }).count()).toBe(0);
  });

  it("says an album can't be opened anymore once its share was taken back", async () => {
    await running.service.control({ op: "album-share", albumId: 77 });
    const tile = pane().getByRole("button", { name: /Lake weekend/ });
    await expect.poll(() => tile.count(), wait).toBe(1);
    await running.service.control({ op: "album-unshare", albumId: 77 });
    await tile.click();
    await expect.poll(() => page.getByText("This album can't be opened anymore.").count(), wait).toBeGreaterThan(0);
    expect(await page.getByRole("dialog", { name: "Lake weekend" }).count()).toBe(0);
  });

  it("shares one of my albums into the chat with the chosen expiration", async () => {
    await pane().getByRole("button", { name: "Share album", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Share album" });
    await dialog.getByRole("combobox", { name: "Expiration" }).click();
    await page.getByRole("option", { name: "1 Hour", exact: true }).click();
    await dialog.getByRole("button", { name: /Summer/ }).click();
    const confirm = page.getByRole("alertdialog", { name: "Share album" });
    await expect.poll(() => page.getByText('Share "Summer" in this chat?').count(), wait).toBe(1);
    await confirm.getByRole("button", { name: "Share album", exact: true }).click();
    await expect.poll(() => page.getByText("Album shared").count(), wait).toBeGreaterThan(0);
    const mine = pane().locator(".thread-message.mine", { hasText: "Summer" });
    await expect.poll(() => mine.count(), wait).toBe(1);
    expect(await mine.textContent()).toContain("1 Hour");
    expect(running.service.requests).toContain("PUT /api/v1/albums/201/shares");
  });

  it("opens my own album without counting a view and reorders it in the editor", async () => {
    await pane().locator(".thread-message.mine").getByRole("button", { name: /Summer/ }).click();
    const viewer = page.getByRole("dialog", { name: "Summer" });
    // Full screen at the first item; my own album offers no answers and counts no views.
    await expect.poll(() => viewer.getByRole("img", { name: "Summer 1" }).count(), wait).toBe(1);
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => viewer.getByRole("img", { name: "Summer 2" }).count(), wait).toBe(1);
    expect(await viewer.getByRole("button", { name: "React" }).count()).toBe(0);
    expect(running.service.requests).not.toContain("POST /api/v1/albums/201/views");
    expect(running.service.requests.some((r) => r.startsWith("POST /api/v1/albums/201/items/"))).toBe(false);
    await viewer.getByRole("button", { name: "Edit album", exact: true }).click();
    const editor = page.getByRole("dialog", { name: "Edit album" });
    await expect.poll(() => editor.getByRole("img", { name: "Summer 2" }).count(), wait).toBe(1);
    await editor.getByRole("button", { name: "Move up" }).nth(1).click();
    await expect.poll(() => page.getByText("Order saved.").count(), wait).toBeGreaterThan(0);
    expect(running.service.requests).toContain("PUT /api/v1/albums/201/items/order");
    await page.keyboard.press("Escape");
    await expect.poll(() => editor.count()).toBe(0);
  });

  it("lists the albums shared with me per owner, numbered", async () => {
    await page.getByRole("tab", { name: "Albums", exact: true }).click();
    await waitForScreen(page, "/chat/albums");
    const screen = page.locator('[data-screen="/chat/albums"]');
    await expect.poll(() => screen.getByText("2 albums · 2 people").count(), wait).toBe(1);
    const sam = screen.getByRole("region", { name: "Sam" });
    expect(await sam.locator(".shared-album").count()).toBe(1);
    expect(await sam.textContent()).toContain("1/1");
    expect(await screen.getByRole("region", { name: "Mira" }).textContent()).toContain("Studio");
  });
});

describe("group chats", () => {
  it("creates a group, tells who couldn't be invited and opens its conversation", async () => {
    await openInbox();
    await page.getByRole("button", { name: "New group", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "New group" });
    const create = dialog.getByRole("button", { name: "Create", exact: true });
    await dialog.getByRole("textbox", { name: "Group name" }).fill("Friday night");
    expect(await create.isDisabled()).toBe(true);
    for (const name of ["Sam", "Mira", "Noor"]) await dialog.getByRole("checkbox", { name, exact: true }).click();
    await create.click();
    await expect.poll(() => page.getByText("Some people couldn't be invited.").count(), wait).toBeGreaterThan(0);
    await expect.poll(() => pane().getAttribute("aria-label"), wait).toBe("Friday night");
    const body = running.service.requests.filter((r) => r === "POST /api/v1/groups");
    expect(body).toHaveLength(1);
  });

  it("makes a member an admin, removes another and adds more", async () => {
    for (const profileId of ["1002", "3002"]) await running.service.control({ op: "group-join", groupId: "6001", profileId });
    await pane().getByRole("button", { name: "Group info", exact: true }).click();
    await expect.poll(() => memberRow("Mira").count(), wait).toBe(1);
    expect(await sheet().getByText("3 members").count()).toBe(1);

    await memberAction("Sam", "Make admin");
    await expect.poll(() => memberRow("Sam").getByText("Admin", { exact: true }).count(), wait).toBe(1);
    await memberAction("Mira", "Remove from group");
    await expect.poll(() => memberRow("Mira").count(), wait).toBe(0);
    const group = (await running.service.control({ op: "group-state", groupId: "6001" })) as {
      group: { members: { profileId: string; role: string }[] };
    };
    expect(group.group.members.map((m) => [m.profileId, m.role])).toEqual([
      ["1001", "OWNER"],
      ["1002", "ADMIN"],
    ]);

    // More people I chat with; the one who refuses group invitations is left out.
    await sheet().getByRole("button", { name: "Add members", exact: true }).click();
    const adding = page.getByRole("dialog", { name: "Add members" });
    await expect.poll(() => adding.getByRole("checkbox", { name: "Jonas", exact: true }).count(), wait).toBe(1);
    expect(await adding.getByRole("checkbox", { name: "Sam", exact: true }).count()).toBe(0);
    for (const name of ["Jonas", "Noor"]) await adding.getByRole("checkbox", { name, exact: true }).click();
    await adding.getByRole("button", { name: "Add members", exact: true }).click();
    await expect.poll(() => page.getByText("Some people couldn't be invited.").count(), wait).toBeGreaterThan(0);
    await expect.poll(() => adding.count(), wait).toBe(0);
    await expect.poll(() => sheet().getByRole("list", { name: "Invited" }).getByText("Jonas").count(), wait).toBe(1);
    expect(running.service.requests).toContain("POST /api/v1/groups/6001/members");
  });

  it("holds a plain member for the 60 s slow mode, but never the owner", async () => {
    // As the owner: a minute of slow mode, and two messages in a row go out.
    await sheet().getByRole("combobox", { name: "Slow mode" }).click();
    await page.getByRole("option", { name: "1 minute", exact: true }).click();
    await expect
      .poll(async () => ((await running.service.control({ op: "group-state", groupId: "6001" })) as { group: { slowModeSeconds: number } }).group.slowModeSeconds, wait)
      .toBe(60);
    await page.keyboard.press("Escape");
    await expect.poll(() => sheet().count()).toBe(0);
    await send("First from the owner");
    await send("Second from the owner");
    expect(await sendButton().isDisabled()).toBe(false);
    expect(await composer().getAttribute("placeholder")).toBe("Reply…");

    // As a plain member of "Hiking crew": after one message the composer waits a minute.
    await openConversation("Hiking crew");
    await send("On my way");
    await expect.poll(() => composer().getAttribute("placeholder"), wait).toMatch(/^Slow mode: wait 0:[45]\d$|^Slow mode: wait 1:00$/);
    expect(await sendButton().isDisabled()).toBe(true);
    const state = (await running.service.control({ op: "group-state", groupId: "5001" })) as { group: { mySlowModeNextAt: number | null } };
    expect(state.group.mySlowModeNextAt).toBeGreaterThan(Date.now() + 30_000);
  });

  it("names a writer the device doesn't know once the service told who they are", async () => {
    // 3010 is in neither the group's list nor the chat's participants.
    await running.service.control({ op: "chat-message", conversationId: "group:5001", from: "3010", text: "Hello from the trail" });
    const message = bubble("Hello from the trail");
    await expect.poll(() => message.count(), wait).toBe(1);
    await expect.poll(() => running.service.requests.some((r) => /^GET \/api\/v1\/profiles\?ids=(.*,)?3010(,|$)/.test(r)), wait).toBe(true);
    const name = message.locator(".thread-sender");
    await expect.poll(() => name.textContent(), wait).not.toBe("Someone");
    expect(await name.textContent()).not.toBe("3010");
    expect(await name.textContent()).toMatch(/^\p{L}/u);
  });
});

// After the groups, as the last case starts the app again.
describe("album pictures", () => {
  it("shows an album's video by the poster the service names for it", async () => {
    const { itemId } = (await running.service.control({ op: "album-video", albumId: 201, photo: "p1003a" })) as { itemId: number };
    // The inbox's list stands beside the open conversation.
    await openConversation("Sam");
    await pane().locator(".thread-message.mine").getByRole("button", { name: /Summer/ }).click();
    const viewer = page.getByRole("dialog", { name: "Summer" });
    await expect.poll(() => viewer.getByRole("img", { name: "Summer 1" }).count(), wait).toBe(1);
    // The video went in last: the album's third item.
    for (const n of [2, 3]) {
      await page.keyboard.press("ArrowRight");
      await expect.poll(() => viewer.getByText(`${n} of 3`).count(), wait).toBe(1);
    }
    const video = viewer.locator("video.k-viewer-picture");
    await expect.poll(() => video.count(), wait).toBe(1);
    await expect.poll(() => video.getAttribute("poster"), wait).toMatch(/tzmedia/);
    expect(running.service.requests).toContain(`GET /api/v1/albums/201/items/${itemId}/poster`);
    await page.keyboard.press("Escape");
    await expect.poll(() => viewer.count()).toBe(0);
  });

  it("shows an album's cover from the device after a restart while the media host fails", async () => {
    const cover = pane().locator(".thread-message.mine").getByRole("button", { name: /Summer/ }).locator("img.album-tile-cover");
    // Kept: the tile shows the device's copy (a local address of the media folder).
    await expect.poll(() => cover.getAttribute("src").then(localForm), wait).toBe(true);
    for (const photo of ["p1001a", "p1002a", "p1003a"])
      await running.service.control({ op: "fail", method: "GET", path: `/media/profiles/${photo}.jpg`, status: 503, code: "unavailable", times: 0 });
    await running.restart();
    page = running.page;
    await openInbox();
    await openConversation("Sam");
    const again = pane().locator(".thread-message.mine").getByRole("button", { name: /Summer/ }).locator("img.album-tile-cover");
    await expect.poll(() => again.getAttribute("src").then(localForm), wait).toBe(true);
    await expect.poll(() => again.evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0), wait).toBe(true);
    await running.service.control({ op: "clear" });
  }, 240_000);
});

describe("a small window", () => {
  // 800 × 600, the smallest window a desktop user is given: the open conversation takes the
  // list's place and keeps the window's height, its composer on screen, not a strip under
  // the inbox's search and filters.
  it("at 800 × 600 a group conversation fills at least half the window with its composer in view", async () => {
    const before = page.viewportSize();
    await page.setViewportSize({ width: 800, height: 600 });
    try {
      // A narrow window hides the navigation bar under an open conversation: go by address.
      await page.goto(appUrl("/chat"));
      await waitForScreen(page, "/chat");
      await expect.poll(() => page.getByRole("status").filter({ hasText: "Connected" }).count(), wait).toBe(1);
      await openConversation("Hiking crew");
      await expect.poll(() => pane().locator(".thread-message").count(), wait).toBeGreaterThan(0);
      const thread = await pane().boundingBox();
      expect(thread?.height ?? 0).toBeGreaterThanOrEqual(300);
      const field = await composer().boundingBox();
      expect(field).not.toBeNull();
      if (field) {
        expect(field.y).toBeGreaterThanOrEqual(0);
        expect(field.y + field.height).toBeLessThanOrEqual(600);
      }
      // Nothing of the page lies below the window: the conversation is the whole screen.
      expect(await page.evaluate(() => document.documentElement.scrollHeight - innerHeight)).toBeLessThanOrEqual(1);
    } finally {
      if (before) await page.setViewportSize(before);
    }
  });
});

// The address of a file of the media folder: the scheme's path starts with "l" (a picture).
function localForm(src: string | null): boolean {
  if (!src?.includes("tzmedia")) return false;
  const path = decodeURIComponent(new URL(src).pathname).replace(/^\/+/, "");
  return path.startsWith("l");
}
