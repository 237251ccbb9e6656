import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { appUrl, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// Photos and videos leaving the shipped app for the fake service: what arrives is checked
// with the tools a person would use (exiftool, ffprobe), not with the app's own readers.

let running: RunningApp;
let page: Page;
let fixtures: string;

interface Received {
  target: string;
  kind: string;
  contentType: string;
  path: string;
  bytes: number;
  signed: boolean;
}

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.alex },
);

beforeAll(() => {
  fixtures = mkdtempSync(join(tmpdir(), "qarvo-upload-fixtures-"));
  const run = (cmd: string, args: string[]) => execFileSync(cmd, args, { stdio: "pipe" });
  // A photo that says where it was taken, without chroma subsampling: its bytes are the
  // kind Chromium hands over with lone surrogates in a paused request's text.
  run("ffmpeg", [
    "-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", "-pix_fmt", "yuvj444p", join(fixtures, "beach.jpg"),
  ]);
  run("exiftool", [
    "-q",
    "-overwrite_original",
    "-GPSLatitude=52.5163",
    "-GPSLatitudeRef=N",
    "-GPSLongitude=13.3777",
    "-GPSLongitudeRef=E",
    "-Make=FixtureCam",
    join(fixtures, "beach.jpg"),
  ]);
  // Ten seconds with a key frame every second, as phones write them.
  run("ffmpeg", [
    "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=10:size=320x240:rate=30",
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30", "-keyint_min", "30", "-sc_threshold", "0",
    "-movflags", "+faststart", join(fixtures, "clip.mp4"),
  ]);
  // Full HD in Matroska: the native side cannot package it, so the page converts it.
  run("ffmpeg", [
    "-v", "error", "-f", "lavfi", "-i", "testsrc=duration=3:size=1920x1080:rate=15",
    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "15", join(fixtures, "party.mkv"),
  ]);
});

afterAll(() => {
  if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

function gps(file: string): string {
  return execFileSync("exiftool", ["-s", "-gps:all", "-Make", file], { encoding: "utf8" });
}

function durationSeconds(file: string): number {
  const out = execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file], {
    encoding: "utf8",
  });
  return Number(out.trim());
}

async function received(kind: string): Promise<Received[]> {
  const ack = await running.service.control({ op: "uploads" });
  return (ack.uploads as Received[]).filter((u) => u.kind === kind);
}

// Waits for `done`; a failure banner the screen shows instead ends the wait with its text.
async function settle(done: ReturnType<Page["getByText"]>, timeout = 60_000) {
  const banner = page.locator('.k-banner[data-tone="danger"]');
  await Promise.race([done.waitFor({ timeout }), banner.first().waitFor({ timeout })]);
  if (await banner.count()) throw new Error(`the screen says: ${await banner.first().innerText()}`);
}

async function openFromSettings(link: string, screen: string) {
  await page.goto(appUrl("/settings"));
  await page.getByRole("link", { name: link }).click();
  await waitForScreen(page, screen);
}

describe("media uploads", () => {
  it("uploads a photo without its location", async () => {
    expect(gps(join(fixtures, "beach.jpg"))).toContain("GPSLatitude");
    await openFromSettings("Add photo or video", "/upload");
    await page.locator('input[type=file][aria-label="Choose photo"]').setInputFiles(join(fixtures, "beach.jpg"));
    await page.getByRole("button", { name: "Upload", exact: true }).click();
    await settle(page.getByText("Uploaded", { exact: true }).first());

    // The profile area keeps the photo and serves it under its hash.
    const state = await running.service.control({ op: "profile-state" });
    const [photo] = state.media as { hash: string; type: string; thumbnail: string }[];
    // The largest centred square of 640 × 480: bottom, left, right, top.
    expect(photo).toMatchObject({ type: "image", thumbnail: "480,80,560,0" });
    const path = join(fixtures, "received.jpg");
    execFileSync("curl", ["-sS", "--fail", "--cacert", running.service.caFile, "-o", path, `${running.service.baseUrl}/media/profiles/${photo.hash}.jpg`]);
    const tags = gps(path);
    expect(tags).not.toMatch(/GPS/);
    expect(tags).not.toContain("FixtureCam");
    expect(execFileSync("ffprobe", ["-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", path], { encoding: "utf8" }).trim()).toBe(
      "640,480",
    );
  });

  it("cuts a video on its key frames and uploads only the kept part", async () => {
    await openFromSettings("Add photo or video", "/upload");
    await page.locator('input[type=file][aria-label="Choose video"]').setInputFiles(join(fixtures, "clip.mp4"));
    const start = page.getByRole("slider", { name: "Start" });
    const end = page.getByRole("slider", { name: "End" });
    await start.waitFor();
    // The preview plays the picked file itself: the page's policy lets the engine read it.
    await expect
      .poll(() => page.locator("video.mu-cutter-preview").evaluate((v: HTMLVideoElement) => ({ ready: v.readyState >= 1, ms: Math.round(v.duration * 1000) })), {
        timeout: 20_000,
      })
      .toEqual({ ready: true, ms: 10_000 });
    // Ten steps of 0.1 s each way: start at 2 s, end at 7 s.
    await start.focus();
    await start.press("PageUp");
    await start.press("PageUp");
    await end.focus();
    for (let i = 0; i < 3; i++) await end.press("PageDown");
    await expect.poll(() => page.locator(".mu-cutter-facts dd").first().textContent()).toBe("0:05.0");
    await page.getByRole("button", { name: "Upload", exact: true }).click();
    await settle(page.getByText("Uploaded", { exact: true }).first());

    const [video] = await received("chat");
    expect(video.target).toMatch(/^POST \/api\/v1\/media\/chat\?/);
    expect(video.contentType).toBe("video/mp4");
    expect(durationSeconds(video.path)).toBeGreaterThan(4.8);
    expect(durationSeconds(video.path)).toBeLessThan(5.2);
  });

  it("converts a video the native side cannot package and uploads it as H.264 of at most 1280 x 720", async () => {
    const before = (await received("chat")).length;
    await openFromSettings("Add photo or video", "/upload");
    await page.locator('input[type=file][aria-label="Choose video"]').setInputFiles(join(fixtures, "party.mkv"));
    await page.getByRole("slider", { name: "Start" }).waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "Upload", exact: true }).click();
    await settle(page.getByText("Uploaded", { exact: true }).first(), 180_000);

    const uploads = await received("chat");
    expect(uploads).toHaveLength(before + 1);
    const video = uploads[uploads.length - 1];
    const stream = execFileSync(
      "ffprobe",
      ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", video.path],
      { encoding: "utf8" },
    ).trim();
    expect(stream).toBe("h264,1280,720");
    expect(durationSeconds(video.path)).toBeGreaterThan(2.5);
    expect(durationSeconds(video.path)).toBeLessThan(3.5);
  });

  it("completes photo verification with a selfie that left without its metadata", async () => {
    await openFromSettings("Photo verification", "/settings/verification");
    await page.getByRole("button", { name: "Start verification" }).click();
    await page.getByText("Show this gesture").waitFor();
    await page.locator('input[type=file][aria-label="Choose a photo"]').setInputFiles(join(fixtures, "beach.jpg"));
    await page.getByRole("img", { name: "Your selfie" }).waitFor();
    await page.getByRole("button", { name: "Send", exact: true }).click();
    await settle(page.getByRole("heading", { name: "We're checking your selfie" }));

    const [selfie] = await received("verification");
    expect(selfie.target).toContain("consent=true");
    expect(gps(selfie.path)).not.toMatch(/GPS/);

    // The team confirms it; the screen shows it the next time it looks.
    await running.service.control({ op: "verification", profileId: accounts.alex.profileId, state: "verified" });
    await page.goto(appUrl("/settings"));
    await page.getByRole("link", { name: "Photo verification" }).click();
    await page.getByRole("heading", { name: "Your profile is verified" }).waitFor();

    await page.getByRole("button", { name: "Remove verification" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Remove verification" }).click();
    await page.getByText("Verification removed.").waitFor();
    await page.getByRole("button", { name: "Start verification" }).waitFor();
  });
});
