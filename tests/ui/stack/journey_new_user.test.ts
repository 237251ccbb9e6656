import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { openApp, type RunningApp } from "../support/app";
import { appUrl, waitForScreen } from "../support/user";
import { codes } from "../support/world";

// A new person's first day, start to end, as one path through the shipped app against the
// fake service, by mouse and keyboard: the introduction, signing up, confirming the
// e-mail address, a place found by name, the grid, a profile, "Message", a text and a
// photo, the reply; then the app closed and started again, and the conversation found as
// it was left. Each step checks what the person sees; later steps need the earlier ones.

let running: RunningApp;
let page: Page;
let fixtures: string;
const newcomer = { email: "robin@example.test", password: "Warm-Coast-5" };
// Who the person writes to, and the conversation that becomes of it.
const partner = { profileId: "", name: "" };
let conversationId = "";

beforeAll(async () => {
  fixtures = mkdtempSync(join(tmpdir(), "qarvo-journey-"));
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1", "-pix_fmt", "yuvj420p", join(fixtures, "harbour.jpg")]);
  running = await openApp();
  page = running.page;
}, 180_000);

afterAll(async () => {
  await running?.close();
  if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

beforeEach(({ onTestFailed }) => {
  onTestFailed(() => {
    if (running) console.error(`--- the page's last console lines ---\n${running.consoleTail().join("\n")}\n--- the app ---\n${running.app.output().slice(-4000)}`);
  });
});

const pane = () => page.locator("section.thread-pane");
const bubble = (text: string | RegExp) => pane().locator(".thread-message", { hasText: text });
const myPhotos = () => pane().locator(".thread-message[data-sender]").filter({ has: page.locator("img.thread-image") });
const path = () => decodeURIComponent(new URL(page.url()).pathname);
const grid = () => page.getByRole("list", { name: "Profiles nearby" });

describe("a new person's first day", () => {
  it("goes through the introduction", async () => {
    await page.getByRole("heading", { level: 1, name: "Welcome to Qarvo" }).waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "Get Started" }).click();
    const next = () => page.getByRole("button", { name: "Continue", exact: true }).click();
    for (const title of ["Choose your look", "Pick an accent colour", "Explicit photos", "Notifications", "Location", "Microphone", "Camera", "Automatic updates"]) {
      await page.getByRole("heading", { level: 1, name: title }).waitFor();
      // Explicit photos and the updates want a choice before they go on.
      if (title === "Explicit photos") await page.getByRole("button", { name: "Keep Them Blurred" }).click();
      if (title === "Automatic updates") await page.getByRole("button", { name: "Turn On" }).click();
      await next();
    }
    await waitForScreen(page, "/auth/sign-in");
    expect(await page.evaluate(() => localStorage.getItem("tz-onboarding-complete"))).toBe("true");
  });

  it("signs up and confirms the e-mail address with the code", async () => {
    await page.getByRole("button", { name: "Sign up" }).click();
    await page.locator('[data-screen="/auth/sign-up"] form[data-step="account"]').waitFor();
    await page.getByLabel("Email", { exact: true }).click();
    await page.keyboard.type(newcomer.email);
    await page.getByLabel("Password", { exact: true }).click();
    await page.keyboard.type(newcomer.password);
    const rules = page.getByRole("list", { name: "Password requirements" });
    await expect.poll(() => rules.locator("li").count()).toBeGreaterThan(0);
    await expect.poll(() => rules.locator('li[data-met="false"]').count()).toBe(0);
    await page.getByRole("button", { name: "Continue", exact: true }).click();
    await page.getByLabel("Date of birth").fill("1995-04-12");
    await page.getByRole("button", { name: "Create account" }).click();
    await page.waitForURL(appUrl("/"), { timeout: 30_000 });
    await page.locator(".main-layout").waitFor();

    const banner = page.getByRole("region", { name: "Please confirm your e-mail address." });
    await banner.getByRole("button", { name: "Confirm" }).click();
    await page.getByRole("heading", { name: "Confirm your e-mail address" }).waitFor();
    await page.getByLabel("Digit 1 of 6").focus();
    await page.keyboard.type(codes.emailConfirmation);
    await page.getByText("E-mail address confirmed").waitFor();
    await page.locator('[data-gate="email-verification"]').waitFor({ state: "detached" });
  });

  it("sets the location by searching for a place, and the grid shows the people there", async () => {
    await page.getByText("Set your location to get started").waitFor({ timeout: 20_000 });
    await page.getByRole("button", { name: "Set location" }).click();
    const sheet = page.getByRole("dialog", { name: "Location", exact: true });
    await sheet.getByRole("searchbox", { name: "Search for a place" }).pressSequentially("Berlin");
    const hit = sheet.getByRole("list", { name: "Places found" }).getByRole("button").first();
    await hit.waitFor({ timeout: 20_000 });
    await hit.click();
    // The place picked is confirmed from the sheet.
    for (const name of [/^Set location$/, /^Confirm$/, /^Use this location$/]) {
      const button = sheet.getByRole("button", { name });
      if ((await button.count()) > 0 && (await button.first().isVisible())) {
        await button.first().click();
        break;
      }
    }
    await sheet.waitFor({ state: "detached", timeout: 20_000 });
    await grid().getByRole("listitem").first().waitFor({ timeout: 30_000 });
  });

  it("opens a profile from the grid and writes to the person with Message", async () => {
    // Someone else's card: the grid shows the person's own card among the others.
    const card = grid().locator('[data-profile^="3"], [data-profile^="4"]').first();
    partner.profileId = (await card.getAttribute("data-profile")) ?? "";
    expect(partner.profileId).toMatch(/^\d+$/);
    await card.click();
    const message = page.getByRole("button", { name: "Message", exact: true });
    await message.waitFor({ timeout: 20_000 });
    await message.click();

    // A new thread named after the person, empty, without the navigation bar.
    await pane().waitFor({ timeout: 20_000 });
    partner.name = (await pane().getAttribute("aria-label")) ?? "";
    expect(partner.name).not.toBe("");
    expect(partner.name).not.toBe(partner.profileId);
    await pane().getByText("No messages yet").waitFor();
    expect(await page.locator("[data-nav]").count()).toBe(0);

    // Typed with the keyboard.
    await pane().getByRole("textbox", { name: "Message" }).click();
    await page.keyboard.type("Hi, new here!");
    await pane().getByRole("button", { name: "Send", exact: true }).click();
    await bubble(/^Hi, new here!/).waitFor({ timeout: 20_000 });
    await expect.poll(path, { timeout: 20_000 }).toMatch(/^\/chat\/\d+:\d+$/);
    conversationId = path().slice("/chat/".length);
    expect(conversationId.split(":")).toContain(partner.profileId);
    await bubble("Got it: Hi, new here!").waitFor({ timeout: 20_000 });
  });

  it("sends a photo into the new conversation", async () => {
    await page.locator('input[type=file][aria-label="Choose photos or videos"]').setInputFiles(join(fixtures, "harbour.jpg"));
    const sheet = page.getByRole("dialog", { name: "Photo or video" });
    await sheet.waitFor({ timeout: 15_000 });
    await sheet.getByRole("button", { name: "Send", exact: true }).click();
    await expect.poll(() => myPhotos().count(), { timeout: 30_000 }).toBe(1);
    await expect.poll(() => myPhotos().first().getAttribute("data-state"), { timeout: 30_000 }).toBeNull();
  });

  it("finds the conversation and its messages as they were after the app starts again", async () => {
    await running.restart();
    page = running.page;
    await page.locator(".main-layout").waitFor({ timeout: 30_000 });
    await page.locator('[data-nav="inbox"]').click();
    await waitForScreen(page, "/chat");
    const row = page.locator(`ul.chat-rows > li[data-conversation="${conversationId}"]`);
    await row.waitFor({ timeout: 30_000 });
    await row.locator(".chat-row-main").click();
    await expect.poll(() => pane().getAttribute("data-conversation"), { timeout: 20_000 }).toBe(conversationId);
    await bubble(/^Hi, new here!/).waitFor({ timeout: 20_000 });
    await bubble("Got it: Hi, new here!").waitFor();
    await expect.poll(() => myPhotos().count(), { timeout: 20_000 }).toBe(1);
    // Nothing more, nothing less: the text, the reply and the photo.
    expect(await pane().locator(".thread-message").count()).toBe(3);
  });
});
