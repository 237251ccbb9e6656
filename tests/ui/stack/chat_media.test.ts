import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// The conversation's media side through the shipped app against the fake service: photos
// attached in the composer (and refused over the limit before any upload), the drawer's
// multi-send stopping at its first refusal, the GIF search asking once per pause, and a
// drawer collection that goes with its only medium.

let running: RunningApp;
let page: Page;
let fixtures: string;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.alex },
);

beforeAll(() => {
  fixtures = mkdtempSync(join(tmpdir(), "qarvo-chat-media-"));
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", "-pix_fmt", "yuvj420p", join(fixtures, "lake.jpg")]);
  execFileSync("exiftool", ["-q", "-overwrite_original", "-GPSLatitude=47.3769", "-GPSLatitudeRef=N", "-GPSLongitude=8.5417", "-GPSLongitudeRef=E", join(fixtures, "lake.jpg")]);
});

afterAll(() => {
  if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

const pane = () => page.locator("section.thread-pane");
const images = () => pane().locator('.thread-message[data-sender="1001"]').filter({ has: page.locator("img.thread-image") });

interface Upload {
  kind: string;
  path: string;
}
async function uploads(): Promise<Upload[]> {
  return ((await running.service.control({ op: "uploads" })).uploads as Upload[]).filter((u) => u.kind === "chat");
}
async function sends(): Promise<{ via: string; type: string | null }[]> {
  return (await running.service.control({ op: "chat-state" })).sends as { via: string; type: string | null }[];
}

const picker = () => page.locator('input[type=file][aria-label="Choose photos or videos"]');

// A file over the limit is made in the page: the debugging connection carries at most 50 MB.
async function pickHuge() {
  await picker().evaluate((input: HTMLInputElement, bytes) => {
    const head = new Uint8Array(bytes);
    head.set([0xff, 0xd8, 0xff, 0xe0]);
    const transfer = new DataTransfer();
    transfer.items.add(new File([head], "huge.jpg", { type: "image/jpeg" }));
    input.files = transfer.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
  }, 121 * 1024 * 1024);
}

async function attach(file: string | (() => Promise<void>)) {
  if (typeof file === "string") await picker().setInputFiles(file);
  else await file();
  const sheet = page.getByRole("dialog", { name: "Photo or video" });
  await expect.poll(() => sheet.isVisible(), { timeout: 15_000 }).toBe(true);
  await sheet.getByRole("button", { name: "Send", exact: true }).click();
}

describe("chat media", () => {
  it("sends an attached photo without its location and refuses one over the limit before uploading", async () => {
    await page.locator('[data-nav="inbox"]').click();
    await waitForScreen(page, "/chat");
    await page.getByRole("listitem", { name: "Sam", exact: true }).locator(".chat-row-main").click();
    await expect.poll(() => pane().getAttribute("aria-label"), { timeout: 15_000 }).toBe("Sam");
    await expect.poll(() => pane().locator(".thread-message").count(), { timeout: 15_000 }).toBeGreaterThan(0);

    const before = (await uploads()).length;
    await attach(pickHuge);
    await expect.poll(() => page.getByText("Attachment is too large. Limit is 120MB.").count(), { timeout: 15_000 }).toBeGreaterThan(0);
    expect(await pane().locator('.thread-message[data-state="pending"]').count()).toBe(0);
    expect((await uploads()).length).toBe(before);

    const shown = await images().count();
    await attach(join(fixtures, "lake.jpg"));
    await expect.poll(() => uploads().then((u) => u.length), { timeout: 60_000 }).toBe(before + 1);
    await expect.poll(() => images().count(), { timeout: 30_000 }).toBe(shown + 1);
    await expect.poll(() => pane().locator('.thread-message[data-state]').count(), { timeout: 30_000 }).toBe(0);
    // The picture itself is drawn: the media host is reached through the app, never by the page.
    await expect.poll(() => images().last().locator("img.thread-image").evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0), { timeout: 15_000 }).toBe(true);
    const [photo] = (await uploads()).slice(-1);
    const tags = execFileSync("exiftool", ["-s", "-gps:all", photo.path], { encoding: "utf8" });
    expect(tags).not.toMatch(/GPS/);
    expect((await sends()).at(-1)).toMatchObject({ type: "Image" });

    // The sent photo is kept on this device like a received one, so a backup made now carries
    // it in its chat media: a row of the conversation's media that names a file.
    const dataDir = await page.evaluate(() => window.__QARVO_SHELL__!.invoke("plugin:path|resolve_directory", { directory: 14 }) as Promise<string>);
    const db = join(dataDir, `chat-${accounts.alex.profileId}.sqlite3`);
    const kept = () =>
      execFileSync(
        "/usr/bin/sqlite3",
        ["-readonly", db, "SELECT kind || ' ' || fetch_status FROM media_files WHERE media_key NOT LIKE 'drawer:%' AND file IS NOT NULL"],
        { encoding: "utf8" },
      ).trim();
    await expect.poll(kept, { timeout: 30_000 }).toContain("image ok");
  });

  it("sends drawer photos one by one and stops at the first the service refuses", async () => {
    await running.service.control({ op: "chat-refuse-media", mediaId: "502" });
    const sentBefore = (await sends()).length;
    const shown = await images().count();
    await pane().getByRole("button", { name: "Drawer", exact: true }).click();
    const drawer = page.getByRole("dialog", { name: "Drawer" });
    for (const id of ["501", "502", "503"]) {
      const tile = drawer.getByRole("button", { name: new RegExp(`^Drawer photo ${id}( \\(\\d+\\))?$`) });
      await tile.click();
      await expect.poll(() => tile.getAttribute("aria-pressed")).toBe("true");
    }
    await expect.poll(() => drawer.locator("img").first().evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0), { timeout: 15_000 }).toBe(true);
    await drawer.getByRole("button", { name: "Send (3)", exact: true }).click();
    await expect.poll(() => page.getByText(/This media is no longer available|Failed to send media from drawer/).count(), { timeout: 20_000 }).toBeGreaterThan(0);
    await expect.poll(() => pane().locator('.thread-message[data-state]').count(), { timeout: 20_000 }).toBe(0);
    await expect.poll(() => images().count()).toBe(shown + 1);
    // The first went, the second was refused, the third was never tried.
    expect((await sends()).slice(sentBefore).map((s) => s.type)).toEqual(["Image", "Image"]);
    await page.keyboard.press("Escape");
  });


  it("asks the GIF provider once for a search typed quickly", async () => {
    const requests = async () => (await running.service.control({ op: "chat-media" })).gifRequests as { path: string; q: string }[];
    await pane().getByRole("button", { name: "GIFs & Stickers", exact: true }).click();
    const picker = page.getByRole("dialog", { name: "GIFs & Stickers" });
    await expect.poll(() => picker.getByRole("button", { name: "GIF trend-1" }).count(), { timeout: 20_000 }).toBe(1);
    const before = (await requests()).length;
    await picker.getByRole("searchbox", { name: "Search GIFs" }).pressSequentially("otters", { delay: 40 });
    await expect.poll(() => picker.getByRole("button", { name: "GIF otters-1" }).count(), { timeout: 20_000 }).toBe(1);
    expect((await requests()).slice(before)).toEqual([{ path: "search", q: "otters" }]);

    await picker.getByRole("button", { name: "GIF otters-2" }).click();
    await page.getByRole("alertdialog", { name: "Send GIF?" }).getByRole("button", { name: "Send", exact: true }).click();
    await expect.poll(async () => (await sends()).at(-1)?.type, { timeout: 20_000 }).toBe("Giphy");
  });

  it("keeps a drawer collection on the device and deletes it with its only medium", async () => {
    await pane().getByRole("button", { name: "Drawer", exact: true }).click();
    const drawer = page.getByRole("dialog", { name: "Drawer" });
    await drawer.getByRole("tab", { name: "Collections" }).click();
    await drawer.getByRole("button", { name: "New collection" }).click();
    await drawer.getByRole("button", { name: "Save", exact: true }).click();
    await expect.poll(() => drawer.getByText("Give the collection a name to save it.").count(), { timeout: 15_000 }).toBe(1);
    await drawer.getByRole("textbox", { name: "Collection name" }).fill("Solo");
    await drawer.getByRole("button", { name: /^Drawer photo 503( \(\d+\))?$/ }).click();
    await drawer.getByRole("button", { name: "Save", exact: true }).click();
    const collections = drawer.getByRole("list", { name: "Collections" });
    await expect.poll(() => collections.getByText("Solo").count(), { timeout: 15_000 }).toBe(1);
    expect(await collections.getByText("1 item").count()).toBe(1);

    await drawer.getByRole("tab", { name: "Media" }).click();
    await drawer.getByRole("button", { name: "Delete Drawer photo 503 from drawer" }).click();
    await page.getByRole("alertdialog", { name: "Delete from drawer?" }).getByRole("button", { name: "Delete", exact: true }).click();
    await expect.poll(() => drawer.getByRole("button", { name: /^Drawer photo 503/ }).count(), { timeout: 15_000 }).toBe(0);
    expect(running.service.requests).toContain("DELETE /api/v1/me/media/503");

    await drawer.getByRole("tab", { name: "Collections" }).click();
    await expect.poll(() => drawer.getByRole("list", { name: "Collections" }).count(), { timeout: 15_000 }).toBe(0);
    expect(await drawer.getByText("Solo").count()).toBe(0);
    await page.keyboard.press("Escape");
  });

  it("shows videos by their posters: a video message, the viewer before it plays, a drawer video", async () => {
    const base = running.service.baseUrl;
    const ack = (await running.service.control({
      op: "chat-message",
      from: "1002",
      type: "Video",
      body: { mediaId: 9101, url: `${base}/media/videos/9101.mp4`, thumbnailUrl: `${base}/media/profiles/p1002a.jpg`, maxViews: 2147483647, viewsRemaining: 2147483647, looping: false },
    })) as { frame: { data: { id: string } } };
    const message = pane().locator(`.thread-message[data-message="${ack.frame.data.id}"]`);
    const poster = message.locator(".k-video-poster");
    await expect.poll(() => poster.getAttribute("data-poster"), { timeout: 20_000 }).toBe("image");
    await expect.poll(() => poster.locator("img").evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0), { timeout: 15_000 }).toBe(true);

    await message.getByRole("button", { name: "Play video", exact: true }).click();
    const viewer = page.getByRole("dialog", { name: "Video from Sam" });
    const video = viewer.locator("video.k-viewer-picture");
    await expect.poll(() => video.count(), { timeout: 15_000 }).toBe(1);
    expect(await video.getAttribute("poster")).toBe(await poster.locator("img").getAttribute("src"));
    await page.keyboard.press("Escape");
    await expect.poll(() => viewer.count()).toBe(0);

    await pane().getByRole("button", { name: "Drawer", exact: true }).click();
    const drawer = page.getByRole("dialog", { name: "Drawer" });
    const tile = drawer.getByRole("button", { name: /^Drawer video 504/ });
    await expect.poll(() => tile.locator(".k-video-poster").getAttribute("data-poster"), { timeout: 20_000 }).toBe("image");
    await expect.poll(() => tile.locator("img").evaluate((i: HTMLImageElement) => i.complete && i.naturalWidth > 0), { timeout: 15_000 }).toBe(true);
    await page.keyboard.press("Escape");
  });

  // Last: it leaves the drawer with thousands of items.
  it("draws a drawer of thousands as it is scrolled, down to its last item, which can be picked", async () => {
    await expect.poll(() => page.getByRole("dialog", { name: "Drawer" }).count(), { timeout: 15_000 }).toBe(0);
    const { size } = (await running.service.control({ op: "drawer-fill", count: 2000 })) as { size: number };
    await pane().getByRole("button", { name: "Drawer", exact: true }).click();
    const drawer = page.getByRole("dialog", { name: "Drawer" });
    const grid = drawer.getByRole("list", { name: "Drawer" });
    const tiles = grid.getByRole("listitem");
    await expect.poll(() => tiles.first().getAttribute("aria-setsize"), { timeout: 20_000 }).toBe(String(size));
    expect(await tiles.count()).toBeLessThan(200);

    const last = grid.locator(`[role=listitem][aria-posinset="${size}"]`);
    expect(await last.count()).toBe(0);
    await expect
      .poll(
        async () => {
          await grid.evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
          return last.count();
        },
        { timeout: 20_000 },
      )
      .toBe(1);
    expect(await tiles.count()).toBeLessThan(200);
    const pick = last.getByRole("button", { name: /^Drawer (photo|video) \d+$/ });
    await pick.click();
    await expect.poll(() => last.getByRole("button", { name: /^Drawer (photo|video) \d+ \(1\)$/ }).getAttribute("aria-pressed")).toBe("true");
    expect(await drawer.getByRole("button", { name: "Send (1)", exact: true }).isEnabled()).toBe(true);
    await page.keyboard.press("Escape");
  });
});
