import { execFileSync } from "node:child_process";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { appUrl, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// More of the open conversation through the shipped app and the fake service: a voice
// message recorded from the browser's stand-in microphone, checked with ffprobe and
// played back through the media proxy; a shared location; media addresses found again
// after a page load; a chat the service no longer has, archived here; the notes that
// replace the composer for the official account and a partner's photo requirement;
// replying by a swipe and by the keyboard; and the saved-phrase send gesture.

let running: RunningApp;
let page: Page;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.alex, env: { QARVO_TEST_FAKE_MEDIA_DEVICES: "1" } },
);

const slow = { timeout: 20_000 };
const pane = () => page.locator("section.thread-pane");
const bubbles = () => pane().locator(".thread-message");
const bubble = (text: string | RegExp) => pane().locator(".thread-message", { hasText: text });
const composer = () => pane().getByRole("textbox", { name: "Message" });
const row = (name: string) => page.getByRole("listitem", { name, exact: true });

interface Send {
  via: string;
  clientId: string | null;
  type?: string;
  replyTo?: string | null;
  body?: Record<string, unknown> | null;
}
interface Upload {
  target: string;
  kind: string;
  contentType: string;
  path: string;
  bytes: number;
}

const sends = async () => ((await running.service.control({ op: "chat-state" })) as unknown as { sends: Send[] }).sends;
const uploads = async () => ((await running.service.control({ op: "uploads" })) as unknown as { uploads: Upload[] }).uploads;

async function openInbox() {
  await page.goto(appUrl("/chat"));
  await waitForScreen(page, "/chat");
  await expect.poll(() => page.getByRole("status").filter({ hasText: "Connected" }).count(), slow).toBe(1);
}

async function openConversation(name: string) {
  await row(name).locator(".chat-row-main").click();
  await expect.poll(() => pane().getAttribute("aria-label"), slow).toBe(name);
}

async function scrollToNewest() {
  await pane()
    .locator(".thread-list")
    .evaluate((el) => {
      el.scrollTop = el.scrollHeight;
    });
}

// A message's media address as the signed-in user's database file holds it, read with sqlite3.
async function storedAddress(messageId: string): Promise<string> {
  const dataDir = await page.evaluate(() => window.__QARVO_SHELL__!.invoke("plugin:path|resolve_directory", { directory: 14 }) as Promise<string>);
  const file = join(dataDir, `chat-${accounts.alex.profileId}.sqlite3`);
  const sql = `SELECT json_extract(body_json, '$.url') FROM messages WHERE message_id = '${messageId.replace(/'/g, "''")}'`;
  return execFileSync("/usr/bin/sqlite3", ["-readonly", "-cmd", ".timeout 10000", file, sql], { encoding: "utf8" }).trim();
}

// The chats this suite works in, there before the inbox first loads.
async function seedChats() {
  const add = (command: { with: string; name: string; official?: boolean; messages: { from?: string; type?: string; body?: unknown }[] }) =>
    running.service.control({ op: "chat-add-conversation", ...command });
  await add({ with: "3201", name: "Pia", messages: [{ body: { text: "Still there?" } }, { from: "1001", body: { text: "Yes!" } }] });
  await add({
    with: "3202",
    name: "Qarvo Team",
    official: true,
    messages: [{ type: "Announcement", body: { title: "Welcome", text: "Hello from the team" } }],
  });
  await running.service.control({ op: "chat-requirement", profileId: "1005", requirement: "photo" });
  await add({ with: "1005", name: "Rene", messages: [] });
  await running.service.control({ op: "composer-phrases", texts: ["On my way", "Running late"] });
}

describe("message kinds and composer states", () => {
  it("records a voice message, uploads it with its length written in, sends it and plays it back", async () => {
    await seedChats();
    await openInbox();
    await openConversation("Sam");

    await pane().getByRole("button", { name: "Record audio", exact: true }).click();
    const timer = pane().getByRole("timer", { name: "Recording time" });
    await expect.poll(async () => Number((await timer.textContent())?.split(":")[1] ?? 0), slow).toBeGreaterThanOrEqual(2);
    await pane().getByRole("button", { name: "Send voice message", exact: true }).click();

    await expect.poll(async () => (await sends()).some((s) => s.type === "Audio"), slow).toBe(true);
    const body = (await sends()).find((s) => s.type === "Audio")?.body ?? {};
    const upload = (await uploads()).find((u) => u.kind === "chat" && u.contentType.startsWith("audio/"));
    expect(upload).toBeTruthy();
    expect(upload?.target).toMatch(/^POST \/api\/v1\/media\/chat\?durationMs=\d+$/);
    expect(upload?.contentType).toBe("audio/webm");
    const length = Number(body.length);
    expect(length).toBeGreaterThanOrEqual(2000);
    expect(upload?.target).toContain(`durationMs=${length}`);
    expect(body).toMatchObject({ contentType: "audio/webm", mediaHash: expect.any(String), url: expect.stringContaining("/media/chat/") });
    expect(typeof body.mediaId === "number" || typeof body.mediaId === "string").toBe(true);
    expect(typeof body.expiresAt).toBe("number");

    // The file's own header carries the length the message says.
    const probed = JSON.parse(
      execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration,format_name:stream=codec_name", "-of", "json", upload!.path], {
        encoding: "utf8",
      }),
    ) as { format: { duration: string; format_name: string }; streams: { codec_name: string }[] };
    expect(probed.format.format_name).toContain("webm");
    expect(probed.streams[0]?.codec_name).toBe("opus");
    expect(Math.abs(Number(probed.format.duration) * 1000 - length)).toBeLessThan(15);

    // The sent message replaces the placeholder and plays through the media proxy.
    await scrollToNewest();
    const player = bubbles().last().getByLabel("Voice message", { exact: true });
    await expect.poll(() => bubbles().last().getAttribute("data-state"), slow).toBeNull();
    await expect.poll(() => player.getAttribute("src"), slow).not.toContain("blob:");
    expect(await player.getAttribute("src")).not.toContain(running.service.baseUrl);
    await expect
      .poll(() => player.evaluate((a: HTMLAudioElement) => (Number.isFinite(a.duration) ? Math.round(a.duration * 1000) : -1)), slow)
      .toBeGreaterThan(length - 100);
    await player.evaluate((a: HTMLAudioElement) => a.play());
    await expect.poll(() => player.evaluate((a: HTMLAudioElement) => a.currentTime), slow).toBeGreaterThan(0);
  });

  it("takes a photo with the in-app camera and sends it signed for the camera watermark, or plainly once that is turned off", async () => {
    await openInbox();
    await openConversation("Sam");
    const takePhoto = async (watermark: boolean) => {
      await pane().getByRole("button", { name: "Take photo", exact: true }).click();
      const camera = page.getByRole("dialog", { name: "Take photo" });
      const shutter = camera.getByRole("button", { name: "Take photo", exact: true });
      // The stand-in camera's first frame enables the shutter.
      await expect.poll(() => shutter.isEnabled(), slow).toBe(true);
      await shutter.click();
      const sheet = page.getByRole("dialog", { name: "Photo or video" });
      const mark = sheet.getByRole("checkbox", { name: "Qarvo camera watermark" });
      await expect.poll(() => mark.getAttribute("aria-checked"), slow).toBe("true");
      await sheet.getByText("Include the timestamp to certify the authenticity and recency of your photo").waitFor();
      if (!watermark) {
        await mark.click();
        await expect.poll(() => mark.getAttribute("aria-checked")).toBe("false");
      }
      await sheet.getByRole("button", { name: "Send", exact: true }).click();
    };

    // The device key cannot be bound: the signed upload fails in words, never as an object's text.
    // Counted by their state: the list draws only the rows in view, so a count of all rows can fall.
    const failedRows = () => pane().locator(".thread-message[data-state='failed']").count();
    const failedBefore = await failedRows();
    await running.service.control({ op: "fail", method: "POST", path: "/api/v1/me/device-key/challenge", status: 404, code: "not_found", times: 1 });
    await takePhoto(true);
    await expect.poll(failedRows, slow).toBeGreaterThan(failedBefore);
    const failed = pane().locator(".thread-message[data-state='failed']").last().getByRole("alert");
    await expect.poll(() => failed.getAttribute("title"), slow).toBe("Failed on purpose");
    expect(await page.getByText("[object Object]").count()).toBe(0);
    // Once the key can be bound, the retry goes out signed.
    const beforeRetry = (await uploads()).length;
    await failed.getByRole("button", { name: "Retry", exact: true }).click();
    await expect.poll(async () => (await uploads()).length, { timeout: 60_000 }).toBe(beforeRetry + 1);
    expect((await uploads()).at(-1)).toMatchObject({ kind: "chat", signed: true });
    await expect.poll(() => pane().locator(".thread-message[data-state='failed']").count(), slow).toBe(0);

    for (const watermark of [true, false]) {
      const before = (await uploads()).length;
      await takePhoto(watermark);
      await expect.poll(async () => (await uploads()).length, { timeout: 60_000 }).toBe(before + 1);
      const sent = (await uploads()).at(-1)! as Upload & { signed: boolean };
      // The fake keeps a signed upload only when its signature verifies against the bound key.
      expect(sent).toMatchObject({ kind: "chat", contentType: "image/jpeg", signed: watermark });
      // Said by the signature alone: the address carries only the catalogue's query keys.
      expect(sent.target.includes("takenInApp")).toBe(false);
      expect(execFileSync("identify", ["-format", "%m", sent.path], { encoding: "utf8" })).toBe("JPEG");
    }
  }, 120_000);

  it("shares the device's position after asking, and opens its map only after asking", async () => {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Emulation.setGeolocationOverride", { latitude: 48.1372, longitude: 11.5756, accuracy: 15 });
    await pane().getByRole("button", { name: "Share location", exact: true }).click();
    const dialog = page.getByRole("alertdialog", { name: "Share this location?" });
    await expect.poll(() => dialog.getByText("48.13720, 11.57560").count(), slow).toBeGreaterThan(0);
    await dialog.getByRole("button", { name: "Share location", exact: true }).click();

    await expect.poll(async () => (await sends()).filter((s) => s.type === "Location").at(-1)?.body, slow).toEqual({
      lat: 48.1372,
      lon: 11.5756,
      source: "gps",
    });
    await scrollToNewest();
    const shared = bubble("48.13720, 11.57560");
    await expect.poll(() => shared.count(), slow).toBe(1);
    await shared.getByRole("button", { name: "Open in Maps", exact: true }).click();
    const ask = page.getByRole("alertdialog", { name: "Open link?" });
    await expect
      .poll(() => ask.textContent(), slow)
      .toContain("https://www.openstreetmap.org/?mlat=48.137200&mlon=11.575600#map=16/48.137200/11.575600");
    await ask.getByRole("button", { name: "Cancel", exact: true }).click();
    await cdp.send("Emulation.clearGeolocationOverride");
    await cdp.detach();
  });

  it("finds lost media addresses from the message, then from the chat's received media, and marks the rest expired", async () => {
    const add = async (mediaId: number) =>
      ((await running.service.control({ op: "chat-message", from: "1002", type: "Image", body: { mediaId }, deliver: false })) as unknown as {
        frame: { data: { id: string } };
      }).frame.data.id;
    const refetched = await add(7701);
    const listed = await add(602);
    const lost = await add(7703);
    const freshUrl = `${running.service.baseUrl}/media/profiles/p1002a.jpg`;
    const receivedMedia = /^GET \/api\/v1\/conversations\/1001(:|%3A)1002\/media\?direction=received$/;
    await running.service.control({ op: "chat-fresh-address", messageId: refetched, url: freshUrl });

    await openInbox();
    await openConversation("Sam");
    await scrollToNewest();
    const image = (id: string) => pane().locator(`.thread-message[data-message="${id}"]`);
    await expect.poll(() => image(refetched).getByRole("img", { name: "Sent an image" }).count(), slow).toBe(1);
    await expect.poll(() => image(listed).getByRole("img", { name: "Sent an image" }).count(), slow).toBe(1);
    await expect.poll(() => image(lost).getByText("Expired").count(), slow).toBe(1);
    expect(running.service.requests).toEqual(
      expect.arrayContaining([
        `GET /api/v1/messages/${refetched}`,
        `GET /api/v1/messages/${listed}`,
        `GET /api/v1/messages/${lost}`,
        expect.stringMatching(receivedMedia),
      ]),
    );
    // Found once, an address is stored: the next opening asks for nothing again. It is
    // shown before it is written, and the page load below would drop a write still queued.
    await expect.poll(() => storedAddress(refetched), slow).toBe(freshUrl);
    const asked = () => running.service.requests.filter((r) => r === `GET /api/v1/messages/${refetched}`).length;
    const lookups = () => running.service.requests.filter((r) => receivedMedia.test(r)).length;
    const askedBefore = asked();
    const lookupsBefore = lookups();
    await openInbox();
    await openConversation("Sam");
    await scrollToNewest();
    await expect.poll(() => image(refetched).getByRole("img", { name: "Sent an image" }).count(), slow).toBe(1);
    // The stored copy shows the picture before the service's page is in: the lost one's
    // lookup ends with the received media, after any message would have been asked for.
    await expect.poll(lookups, slow).toBe(lookupsBefore + 1);
    expect(asked()).toBe(askedBefore);
  });

  it("archives a chat whose messages the service no longer has, and keeps showing what is stored", async () => {
    await openInbox();
    await openConversation("Pia");
    await expect.poll(() => bubble("Still there?").count(), slow).toBe(1);
    await running.service.control({ op: "chat-fail-page", conversationId: "1001:3201", status: 404 });

    // Away and back within the list: the pane loads the chat again and finds it gone.
    await openConversation("Sam");
    await openConversation("Pia");
    await expect.poll(() => pane().getByText("Conversation archived").count(), slow).toBe(1);
    expect(await bubble("Still there?").count()).toBe(1);
    expect(await bubble("Yes!").count()).toBe(1);
    expect(await composer().count()).toBe(0);
    await expect.poll(() => row("Pia").getAttribute("data-archived"), slow).toBe("true");
  });

  it("replaces the composer for the official account and for a partner who wants a photo first", async () => {
    await openInbox();
    await openConversation("Qarvo Team");
    await expect.poll(() => pane().getByText("Official Qarvo account", { exact: true }).count(), slow).toBe(1);
    expect(await pane().getByText("You can't reply in this chat.", { exact: true }).count()).toBe(1);
    expect(await composer().count()).toBe(0);

    await openConversation("Rene");
    await expect.poll(() => pane().getByText("Profile photo required", { exact: true }).count(), slow).toBe(1);
    expect(await composer().count()).toBe(0);
    for (const name of ["Photo or video", "My media & albums", "Add profile photo"])
      expect(await pane().getByRole("button", { name, exact: true }).count(), name).toBe(1);
    await pane().getByRole("button", { name: "Add profile photo", exact: true }).click();
    await waitForScreen(page, "/settings/profile-editor");
  });

  it("replies to a message pulled sideways or picked with the keyboard", async () => {
    await openInbox();
    await openConversation("Sam");
    // Sam's newest: the picture whose address was lost (no button inside to press instead).
    const target = pane().locator('.thread-message[data-sender="1002"]', { hasText: "Expired" }).last();
    await expect.poll(() => target.count(), slow).toBe(1);
    // The thread may still be settling (rows measured after the first drawing, pages
    // merged): a pull aimed at where the message was a moment ago can land on another row,
    // or below the window's edge, on nothing. Aim once the list is at its bottom with the
    // message in the window, and its place has held.
    const view = await page.evaluate(() => ({ width: innerWidth, height: innerHeight }));
    const bubbleBox = async () => {
      await scrollToNewest();
      return (await target.locator(".thread-bubble").boundingBox())!;
    };
    let box = await bubbleBox();
    await expect
      .poll(async () => {
        const was = box;
        box = await bubbleBox();
        const inWindow = box.y >= 0 && box.y + box.height <= view.height && box.x + 110 <= view.width;
        return inWindow && box.x === was.x && box.y === was.y;
      }, { ...slow, interval: 250 })
      .toBe(true);
    await page.mouse.move(box.x + 10, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 60, box.y + box.height / 2, { steps: 4 });
    await page.mouse.move(box.x + 110, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    await expect.poll(() => pane().getByText('Replying to "Sam"').count(), slow).toBe(1);
    await pane().getByRole("button", { name: "Cancel reply", exact: true }).click();
    await expect.poll(() => pane().getByText('Replying to "Sam"').count()).toBe(0);

    await pane().getByRole("group", { name: /^Message from Sam: .*\. Press R to reply\.$/ }).last().focus();
    await page.keyboard.press("r");
    await expect.poll(() => pane().getByText('Replying to "Sam"').count(), slow).toBe(1);
    await composer().fill("Swiped reply");
    await pane().getByRole("button", { name: "Send", exact: true }).click();
    await expect.poll(async () => (await sends()).find((s) => s.body?.text === "Swiped reply")?.replyTo, slow).toBeTruthy();
  });

  it("sends a saved phrase by the gesture the preference names and inserts it by the other", async () => {
    const choose = async (gesture: "Tap" | "Long press") => {
      await page.goto(appUrl("/settings/behavior"));
      const group = page.getByRole("radiogroup", { name: "Saved Phrase Send Gesture" });
      await group.getByRole("radio", { name: gesture, exact: true }).click();
      await expect.poll(() => group.getByRole("radio", { name: gesture, exact: true }).getAttribute("aria-checked")).toBe("true");
    };
    const chip = (text: string) => pane().locator(".phrase-chip", { hasText: text });
    const sentTexts = async () => (await sends()).filter((s) => s.type === "Text").map((s) => s.body?.text);

    await choose("Tap");
    await openInbox();
    await openConversation("Mira");
    await chip("On my way").click();
    await expect.poll(sentTexts, slow).toContain("On my way");
    expect(await composer().inputValue()).toBe("");

    await choose("Long press");
    await openInbox();
    await openConversation("Mira");
    await chip("Running late").click();
    await expect.poll(() => composer().inputValue(), slow).toBe("Running late");
    expect(await sentTexts()).not.toContain("Running late");
    await composer().fill("");
    const box = (await chip("Running late").boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await expect.poll(sentTexts, slow).toContain("Running late");
    await page.mouse.up();
    expect(await composer().inputValue()).toBe("");
    // Four screen loads on a busy machine: more than the default minute.
  }, 180_000);
});
