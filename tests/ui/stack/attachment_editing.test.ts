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

// Attachments edited in the chat's attachment sheet, checked where they arrive with the
// tools a person would use: the photo's size and orientation with exiftool, the parts of a
// split video with ffprobe; a drawer photo added to one of my albums from the drawer; the
// drawer's own additions and its Albums tab, whose editor cuts a video before it goes up.

let running: RunningApp;
let page: Page;
let fixtures: string;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  // The drawer's camera records from the browser's stand-in devices.
  { account: accounts.alex, env: { QARVO_TEST_FAKE_MEDIA_DEVICES: "1" } },
);

beforeAll(() => {
  fixtures = mkdtempSync(join(tmpdir(), "qarvo-attachment-edits-"));
  const run = (cmd: string, args: string[]) => execFileSync(cmd, args, { stdio: "pipe" });
  run("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", "-pix_fmt", "yuvj420p", join(fixtures, "street.jpg")]);
  // Twenty seconds with a key frame every second.
  run("ffmpeg", [
    "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=20:size=320x240:rate=30",
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30", "-keyint_min", "30", "-sc_threshold", "0",
    "-movflags", "+faststart", join(fixtures, "walk.mp4"),
  ]);
});

afterAll(() => {
  if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

interface Upload {
  kind: string;
  path: string;
  contentType: string;
}
async function uploads(): Promise<Upload[]> {
  return ((await running.service.control({ op: "uploads" })).uploads as Upload[]).filter((u) => u.kind === "chat");
}
async function sends(): Promise<{ type: string | null }[]> {
  return (await running.service.control({ op: "chat-state" })).sends as { type: string | null }[];
}
const pane = () => page.locator("section.thread-pane");
const sheet = () => page.getByRole("dialog", { name: "Photo or video" });
const picker = () => page.locator('input[type=file][aria-label="Choose photos or videos"]');
const wait = { timeout: 60_000 };

function durationSeconds(file: string): number {
  return Number(execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file], { encoding: "utf8" }).trim());
}

describe("attachments edited before sending", () => {
  it("sends a photo turned a quarter and cut to its right half as exactly that", async () => {
    await page.locator('[data-nav="inbox"]').click();
    await waitForScreen(page, "/chat");
    await page.getByRole("listitem", { name: "Sam", exact: true }).locator(".chat-row-main").click();
    await expect.poll(() => pane().getAttribute("aria-label"), { timeout: 15_000 }).toBe("Sam");

    const before = (await uploads()).length;
    await picker().setInputFiles(join(fixtures, "street.jpg"));
    await sheet().getByRole("img", { name: "street.jpg" }).waitFor({ timeout: 15_000 });
    await sheet().getByRole("button", { name: "Rotate right" }).click();
    await expect.poll(() => sheet().locator(".chat-photo-editor").getAttribute("data-turn")).toBe("90");
    // Half of the turned picture's width cut from the left, ten points a key.
    const left = sheet().getByRole("slider", { name: "Crop from the left" });
    await left.focus();
    for (let i = 0; i < 5; i++) await left.press("PageUp");
    await expect.poll(() => left.getAttribute("aria-valuenow")).toBe("50");
    await sheet().getByRole("button", { name: "Send", exact: true }).click();

    await expect.poll(() => uploads().then((u) => u.length), wait).toBe(before + 1);
    const [photo] = (await uploads()).slice(-1);
    // 640 × 480 turned is 480 × 640; half its width kept is 240 × 640, and it is upright as it is.
    const tags = execFileSync("exiftool", ["-s", "-s", "-s", "-ImageWidth", "-ImageHeight", "-Orientation", "-n", photo.path], { encoding: "utf8" });
    expect(tags.trim().split("\n")).toEqual(["240", "640"]);
  });

  it("sends a video cut at 2 s and split every 15 s as two videos of 15 s and 3 s", async () => {
    const before = (await uploads()).length;
    const sentBefore = (await sends()).length;
    await picker().setInputFiles(join(fixtures, "walk.mp4"));
    const start = sheet().getByRole("slider", { name: "Start" });
    await start.waitFor({ timeout: 30_000 });
    await start.focus();
    await start.press("PageUp");
    await start.press("PageUp");
    await sheet().getByRole("combobox", { name: "Split into parts" }).click();
    await page.getByRole("option", { name: "Every 15 seconds" }).click();
    await sheet().getByText("Videos to send: 2").waitFor();
    await sheet().getByRole("button", { name: "Send", exact: true }).click();

    await expect.poll(() => uploads().then((u) => u.length), { timeout: 120_000 }).toBe(before + 2);
    const parts = (await uploads()).slice(-2);
    expect(parts.map((p) => p.contentType)).toEqual(["video/mp4", "video/mp4"]);
    const [first, second] = parts.map((p) => durationSeconds(p.path));
    expect(first).toBeGreaterThan(14.8);
    expect(first).toBeLessThan(15.2);
    expect(second).toBeGreaterThan(2.8);
    expect(second).toBeLessThan(3.2);
    // Each part went out as a video message of its own.
    await expect.poll(async () => (await sends()).slice(sentBefore).filter((m) => m.type === "Video" || m.type === "NonExpiringVideo").length, wait).toBe(2);
    // Two videos cut and uploaded one after the other take their time on a busy machine.
  }, 300_000);

  it("adds a photo chosen in the drawer to one of my albums", async () => {
    interface Albums {
      albums: { name: string; items: unknown[] }[];
    }
    const summer = async () => ((await running.service.control({ op: "albums-of", of: accounts.alex.profileId })) as unknown as Albums).albums.find((a) => a.name === "Summer")?.items.length ?? 0;
    const before = await summer();
    await pane().getByRole("button", { name: "Drawer", exact: true }).click();
    const drawer = page.getByRole("dialog", { name: "Drawer" });
    const tile = drawer.getByRole("button", { name: /^Drawer photo 501( \(\d+\))?$/ });
    await tile.click();
    await expect.poll(() => tile.getAttribute("aria-pressed")).toBe("true");
    await drawer.getByRole("button", { name: "Add to album", exact: true }).click();
    const chooser = page.getByRole("dialog", { name: "Add to album" });
    await chooser.getByRole("button", { name: "Summer", exact: true }).click();
    await page.getByText("Added to Summer").first().waitFor({ timeout: 20_000 });
    expect(await summer()).toBe(before + 1);
    expect(running.service.requests).toContain("POST /api/v1/albums/201/items/from-media");
  });
  it("adds a picked photo and a recorded video to the drawer, each chosen once it arrives", async () => {
    const drawer = page.getByRole("dialog", { name: "Drawer" });
    if (!(await drawer.isVisible())) await pane().getByRole("button", { name: "Drawer", exact: true }).click();
    await drawer.getByRole("tab", { name: "Media", exact: true }).click();
    const send = drawer.getByRole("button", { name: /^Send( expiring)? \(\d+\)$/ });
    const chosen = async () => Number(/\((\d+)\)/.exec((await send.textContent()) ?? "")?.[1] ?? "0");
    const before = await chosen();
    const uploaded = (await uploads()).length;

    await drawer.locator('input[type=file][aria-label="Add photo"]').setInputFiles(join(fixtures, "street.jpg"));
    await expect.poll(chosen, wait).toBe(before + 1);
    const photo = (await uploads()).at(-1)!;
    expect(photo.contentType).toBe("image/jpeg");
    expect(running.service.requests.some((r) => /^PUT \/api\/v1\/me\/media\/\d+$/.test(r))).toBe(true);

    await drawer.getByRole("button", { name: "Record video", exact: true }).click();
    const camera = page.getByRole("dialog", { name: "Record video" });
    const start = camera.getByRole("button", { name: "Record video", exact: true });
    // The stand-in camera's first frame enables the button.
    await expect.poll(() => start.isEnabled(), wait).toBe(true);
    await start.click();
    // A recording is as long as the person lets it run: two seconds by the page's clock.
    await camera.locator('video[data-recording="true"]').waitFor();
    const started = await page.evaluate(() => performance.now());
    await page.waitForFunction((from) => performance.now() - from > 2000, started, { timeout: 30_000 });
    await camera.getByRole("button", { name: "Stop recording", exact: true }).click();
    await camera.waitFor({ state: "detached" });
    await expect.poll(chosen, { timeout: 120_000 }).toBe(before + 2);
    const video = (await uploads()).at(-1)!;
    expect((await uploads()).length).toBe(uploaded + 2);
    expect(video.contentType.startsWith("video/")).toBe(true);
    // A recorder's WebM names no length in its header: the last frame's time tells it.
    const frames = execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0", video.path], { encoding: "utf8" });
    expect(Math.max(...frames.split("\n").map(Number).filter(Number.isFinite))).toBeGreaterThan(1);
    await page.keyboard.press("Escape");
  }, 240_000);

  it("shares an album into the chat from the drawer's Albums tab and stops the share", async () => {
    const drawer = page.getByRole("dialog", { name: "Drawer" });
    await pane().getByRole("button", { name: "Drawer", exact: true }).click();
    await drawer.getByRole("tab", { name: "Albums", exact: true }).click();
    const list = drawer.getByRole("list", { name: "Albums" });
    // Summer is already shared with Sam: only stopping is offered; Drafts is not.
    const summer = list.getByRole("listitem", { name: "Summer", exact: true });
    await summer.getByText(/^\d+ photos · 0 videos$/).waitFor({ timeout: 20_000 });
    await summer.getByRole("button", { name: "Stop Sharing" }).waitFor();
    const drafts = list.getByRole("listitem", { name: "Drafts", exact: true });
    await drafts.getByRole("button", { name: "Share album" }).click();
    const ask = page.getByRole("dialog", { name: "Share album" });
    await ask.getByText('Share "Drafts" in this chat?').waitFor();
    await ask.getByRole("button", { name: "Share album" }).click();
    await page.getByText("Album shared").first().waitFor({ timeout: 20_000 });
    // The drawer goes down on the album message the service added.
    await drawer.waitFor({ state: "detached" });
    expect(running.service.requests).toContain("PUT /api/v1/albums/202/shares");

    await pane().getByRole("button", { name: "Drawer", exact: true }).click();
    await drawer.getByRole("tab", { name: "Albums", exact: true }).click();
    await list.getByRole("listitem", { name: "Drafts", exact: true }).getByRole("button", { name: "Stop Sharing" }).click();
    await page.getByText("Album share stopped.").first().waitFor({ timeout: 20_000 });
    expect(running.service.requests).toContain("DELETE /api/v1/albums/202/shares/1002");
    await list.getByRole("listitem", { name: "Drafts", exact: true }).getByRole("button", { name: "Share album" }).waitFor({ timeout: 20_000 });
  });

  it("creates an album from the drawer whose editor cuts a video to the kept part before it goes up, then deletes it", async () => {
    interface Albums {
      albums: { id: number; name: string; items: { contentType: string; path: string }[] }[];
    }
    const created = async () => ((await running.service.control({ op: "albums-of", of: accounts.alex.profileId })) as unknown as Albums).albums.find((a) => a.name === "Album");
    const drawer = page.getByRole("dialog", { name: "Drawer" });
    await drawer.getByRole("button", { name: "New album", exact: true }).click();
    const editor = page.getByRole("dialog", { name: "Edit album" });
    await editor.getByRole("textbox", { name: "Album name" }).waitFor({ timeout: 20_000 });
    expect(await created()).toBeDefined();

    await editor.locator('input[type=file][aria-label="Add photos or videos"]').setInputFiles(join(fixtures, "walk.mp4"));
    const trimmer = page.getByRole("dialog", { name: "Part to keep" });
    const start = trimmer.getByRole("slider", { name: "Start" });
    await start.waitFor({ timeout: 30_000 });
    await start.focus();
    for (let i = 0; i < 5; i++) await start.press("PageUp");
    await expect.poll(() => start.getAttribute("aria-valuenow")).toBe("5");
    await trimmer.getByRole("button", { name: "Upload", exact: true }).click();
    await expect.poll(async () => (await created())?.items.length ?? 0, { timeout: 120_000 }).toBe(1);
    const [item] = (await created())!.items;
    expect(item!.contentType).toBe("video/mp4");
    // Cut at 5 s of 20: fifteen seconds arrive.
    const seconds = durationSeconds(item!.path);
    expect(seconds).toBeGreaterThan(14.8);
    expect(seconds).toBeLessThan(15.2);
    await page.keyboard.press("Escape");
    await editor.waitFor({ state: "detached" });

    const album = drawer.getByRole("list", { name: "Albums" }).getByRole("listitem", { name: "Album", exact: true });
    await album.getByText("0 photos · 1 video").waitFor({ timeout: 20_000 });
    await album.getByRole("button", { name: "Delete Album" }).click();
    const confirm = page.getByRole("alertdialog", { name: "Delete album?" });
    await confirm.getByText("This deletes the album and everything in it. Anyone you shared it with loses access.").waitFor();
    await confirm.getByRole("button", { name: "Delete" }).click();
    await expect.poll(created, wait).toBeUndefined();
    await album.waitFor({ state: "detached" });
  }, 240_000);
});
