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
// split video with ffprobe; and a drawer photo added to one of my albums from the drawer.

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
});
