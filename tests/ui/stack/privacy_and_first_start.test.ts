import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openApp, type RunningApp } from "../support/app";
import { appUrl, signIn, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// The first start's introduction step by step, then the privacy and media-content
// settings of a signed-in account against the fake service.

let running: RunningApp;
let page: Page;

beforeAll(async () => {
  running = await openApp();
  page = running.page;
});

afterAll(async () => {
  await running?.close();
});

const stored = (key: string) => page.evaluate((k) => localStorage.getItem(k), key);
const prefs = async () => JSON.parse((await stored("app_preferences")) ?? "{}") as Record<string, unknown>;
const step = (title: string) => page.getByRole("heading", { level: 1, name: title }).waitFor();
const next = () => page.getByRole("button", { name: "Continue", exact: true }).click();

describe("the first start", () => {
  it("walks every step of the introduction, and a permission prompt nobody answers gives way after 8 s", async () => {
    await page.getByRole("heading", { level: 1, name: "Welcome to Qarvo" }).waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "Get Started" }).click();

    await step("Choose your look");
    // A first start is dark on black already: light first, so AMOLED is a change.
    await page.getByRole("radio", { name: "Light" }).click();
    await expect.poll(prefs).toMatchObject({ colorScheme: "light", amoledMode: false });
    await page.getByRole("radio", { name: "AMOLED" }).click();
    await expect.poll(prefs).toMatchObject({ colorScheme: "dark", amoledMode: true });
    await next();

    await step("Pick an accent colour");
    await page.getByRole("radio", { name: "Teal" }).click();
    await expect.poll(prefs).toMatchObject({ accentColor: "#14b8a6" });
    await next();

    await step("Explicit photos");
    expect(await page.getByRole("button", { name: "Continue", exact: true }).isDisabled()).toBe(true);
    await page.getByRole("button", { name: "Keep Them Blurred" }).click();
    await page.getByText("You can change this anytime in Settings.").waitFor();
    expect(await stored("tz-nsfw-pending")).toBe("0");
    // The app's web view allows its devices already; this start is one where the person
    // has not decided yet, so each device step asks.
    await page.evaluate(() => {
      const query = () => Promise.resolve({ state: "prompt" } as PermissionStatus);
      Object.defineProperty(navigator, "permissions", { value: { query }, configurable: true });
    });
    await next();

    await step("Notifications");
    await next();

    await step("Location");
    await next();

    // A prompt left open: the request is never answered.
    await step("Microphone");
    await page.evaluate(() => {
      const getUserMedia = () => new Promise<MediaStream>(() => {});
      Object.defineProperty(navigator, "mediaDevices", { value: { getUserMedia }, configurable: true });
    });
    const asked = Date.now();
    await page.getByRole("button", { name: "Allow" }).click();
    await page.getByText("Permission request timed out").waitFor({ timeout: 20_000 });
    expect(Date.now() - asked).toBeGreaterThanOrEqual(7_500);
    await page.getByText("You can enable this in Settings later.").waitFor();
    await next();

    await step("Camera");
    await page.evaluate(() => {
      const getUserMedia = () => Promise.reject(new DOMException("Could not start video source", "NotReadableError"));
      Object.defineProperty(navigator, "mediaDevices", { value: { getUserMedia }, configurable: true });
    });
    await page.getByRole("button", { name: "Allow" }).click();
    await page.getByText("Camera is in use by another app.").waitFor();
    await next();

    await step("Automatic updates");
    await page.getByRole("button", { name: "Turn On" }).click();
    await next();

    await waitForScreen(page, "/auth/sign-in");
    expect(await stored("tz-onboarding-complete")).toBe("true");
    expect(await stored("hotswap-auto-update")).toBe("true");
    expect(await page.evaluate(() => document.documentElement.dataset.amoled)).toBe("true");
  });
});

describe("privacy and media-content settings", () => {
  beforeAll(async () => {
    await signIn(page, accounts.alex);
  });

  it("reaches Privacy from Settings; a service that refuses incognito turns the switch back off, one that lost it is told again", async () => {
    await page.getByRole("navigation").getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("link", { name: "Privacy", exact: true }).click();
    await waitForScreen(page, "/settings/privacy");
    const incognito = page.getByRole("switch", { name: "Incognito Mode" });
    // The service's record is read on opening; the rows that need it follow.
    await page.getByRole("switch", { name: "Hide from Explore" }).waitFor();

    await running.service.control({ op: "refuse-incognito", on: true });
    const before = running.service.requests.length;
    await incognito.click();
    await expect.poll(() => running.service.requests.slice(before)).toContain("PATCH /api/v1/me/settings");
    await expect.poll(() => incognito.getAttribute("aria-checked")).toBe("false");

    await running.service.control({ op: "refuse-incognito", on: false });
    await incognito.click();
    await expect.poll(() => incognito.getAttribute("aria-checked")).toBe("true");

    // Who may write: the note follows the choice, and the choice is the service's.
    await page.getByRole("radio", { name: "Face photo" }).click();
    await page.getByText("Only profiles with a face photo can message you.").waitFor();
    await page.reload();
    await waitForScreen(page, "/settings/privacy");
    await expect.poll(() => page.getByRole("radio", { name: "Face photo" }).getAttribute("aria-checked")).toBe("true");
    expect(await page.getByRole("switch", { name: "Incognito Mode" }).getAttribute("aria-checked")).toBe("true");

    // Another device turns incognito off; opening the screen here sends this device's
    // choice back once, after which the two agree and nothing more is sent.
    const patches = (from: number) => running.service.requests.slice(from).filter((r) => r === "PATCH /api/v1/me/settings").length;
    const elsewhere = patches(0);
    await page.evaluate(() =>
      (window as unknown as { __QARVO_SHELL__: { invoke(cmd: string, args: unknown): Promise<unknown> } }).__QARVO_SHELL__.invoke(
        "request",
        {
          method: "PATCH",
          path: "/api/v1/me/settings",
          body: Array.from(new TextEncoder().encode(JSON.stringify({ privacy: { incognito: false } }))),
        },
      ),
    );
    await expect.poll(() => patches(0)).toBe(elsewhere + 1);
    const reopened = running.service.requests.length;
    await page.reload();
    await waitForScreen(page, "/settings/privacy");
    await expect.poll(() => patches(reopened)).toBe(1);
    const agreed = running.service.requests.length;
    await page.reload();
    await waitForScreen(page, "/settings/privacy");
    await page.getByRole("switch", { name: "Hide from Explore" }).waitFor();
    await expect.poll(() => running.service.requests.slice(agreed)).toContain("GET /api/v1/me/settings");
    expect(patches(agreed)).toBe(0);
    expect(await page.getByRole("switch", { name: "Incognito Mode" }).getAttribute("aria-checked")).toBe("true");
  });

  it("sets the distance, the map and the randomizer, asking for the map consent first", async () => {
    await running.service.control({ op: "distance-region", email: accounts.alex.email, region: "limited" });
    await page.goto(appUrl("/settings/privacy"));
    await waitForScreen(page, "/settings/privacy");
    await page.getByText("For your safety, distances are only shown roughly in your region.").waitFor();
    const count = (request: string) => running.service.requests.filter((r) => r === request).length;

    const distance = page.getByRole("switch", { name: "Show my distance" });
    await expect.poll(() => distance.getAttribute("aria-checked")).toBe("true");
    await running.service.control({ op: "fail", method: "PATCH", path: "/api/v1/me/profile", status: 400, code: "validation_failed", times: 1 });
    await distance.click();
    await page.getByText("Could not update distance setting.").waitFor();
    await expect.poll(() => distance.getAttribute("aria-checked")).toBe("true");
    await distance.click();
    await expect.poll(() => count("PATCH /api/v1/me/profile")).toBe(2);
    await expect.poll(() => distance.getAttribute("aria-checked")).toBe("false");

    // The map needs its consent: declined, nothing is written; given, the switch goes on.
    const onMap = page.getByRole("switch", { name: "Show Me on Map" });
    const consent = page.getByRole("dialog", { name: "Shown on the map" });
    const settingsWrites = count("PATCH /api/v1/me/settings");
    await onMap.click();
    await consent.getByRole("button", { name: "Not now" }).click();
    await consent.waitFor({ state: "detached" });
    expect(await onMap.getAttribute("aria-checked")).toBe("false");
    expect(count("PATCH /api/v1/me/settings")).toBe(settingsWrites);
    await onMap.click();
    await consent.getByRole("button", { name: "Agree" }).click();
    await expect.poll(() => onMap.getAttribute("aria-checked")).toBe("true");
    expect(count("PUT /api/v1/me/legal")).toBeGreaterThan(0);

    const randomizer = page.getByRole("slider", { name: "Location Randomizer" });
    await expect.poll(() => randomizer.getAttribute("aria-valuetext")).toBe("Exact location");
    await randomizer.focus();
    await page.keyboard.press("ArrowRight");
    await page.getByText("~50 m radius").waitFor();

    // All three are the service's: a reload shows them as they were left.
    await expect.poll(() => count("PATCH /api/v1/me/settings")).toBe(settingsWrites + 2);
    await page.reload();
    await waitForScreen(page, "/settings/privacy");
    await expect.poll(() => randomizer.getAttribute("aria-valuetext")).toBe("~50 m radius");
    expect(await onMap.getAttribute("aria-checked")).toBe("true");
    await expect.poll(() => distance.getAttribute("aria-checked")).toBe("false");
  });

  it("Safe for Work hides the blur switches and brings them back as they were", async () => {
    await page.goto(appUrl("/settings"));
    await page.getByRole("link", { name: "Media", exact: true }).click();
    await waitForScreen(page, "/settings/media");
    await page.getByRole("switch", { name: "Explicit Content" }).waitFor();
    const grid = page.getByRole("switch", { name: "Blur Profile Pictures in Grid" });
    await grid.click();
    await expect.poll(() => grid.getAttribute("aria-checked")).toBe("true");

    await page.getByRole("switch", { name: "Blur Chat Media" }).waitFor();
    const safe = page.getByRole("switch", { name: "Safe for Work Mode" });
    await safe.click();
    await expect.poll(() => grid.count()).toBe(0);
    expect(await page.getByRole("switch", { name: "Blur Chat Media" }).count()).toBe(0);

    await safe.click();
    await expect.poll(() => grid.getAttribute("aria-checked")).toBe("true");
    expect(await page.getByRole("switch", { name: "Blur Profile Pictures Everywhere" }).getAttribute("aria-checked")).toBe("false");
    expect(await prefs()).toMatchObject({
      hideProfilePictures: false,
      blurGridProfilePictures: true,
      blurProfilePictures: false,
    });
  });
});
