import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openApp, type RunningApp } from "../support/app";
import { passOnboarding, signIn, waitForScreen } from "../support/user";
import { accounts } from "../support/world";

// The browse grid through the shipped app against the fake service's browsing world: the
// device's position sets where, the grid pages by cursor as it scrolls, filters and the
// name field change the request, and what was shown stays when the service fails.

let running: RunningApp;
let page: Page;

const nearby = () => running.service.requests.filter((r) => r.startsWith("GET /api/v1/profiles/nearby"));
const query = (request: string) => new URL(request.slice(4), "https://x").searchParams;
const grid = () => page.getByRole("list", { name: "Profiles nearby" });
const cards = (): Locator => grid().getByRole("listitem");

async function until(check: () => boolean | Promise<boolean>, what: string, ms = 20_000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const berlin = { latitude: 52.5201, longitude: 13.4049 };
const cairo = { latitude: 30.0444, longitude: 31.2357 };

// The device reports a position; the app's page may read it.
async function placeDevice(at: { latitude: number; longitude: number }) {
  const browserSession = await running.browser.newBrowserCDPSession();
  await browserSession.send("Browser.setPermission", {
    permission: { name: "geolocation" },
    setting: "granted",
    origin: "http://app.localhost",
  });
  const session = await page.context().newCDPSession(page);
  await session.send("Emulation.setGeolocationOverride", { ...at, accuracy: 25 });
}


beforeAll(async () => {
  running = await openApp();
  page = running.page;
  await passOnboarding(page);
  await signIn(page, accounts.alex);
  await waitForScreen(page, "/");
});

afterAll(async () => {
  await running?.close();
});

describe("browse grid", () => {
  it("asks for a location first, then shows the profiles near the device", async () => {
    await page.getByText("Set your location to get started").waitFor();
    await placeDevice(berlin);
    await page.getByRole("button", { name: "Set location" }).click();
    await page.getByRole("button", { name: "Use current location" }).click();
    await cards().first().waitFor();
    const first = query(nearby().at(-1)!);
    expect(first.get("geohash")).toMatch(/^u33d[0-9b-hjkmnp-z]{8}$/);
    expect(first.get("manual")).toBe("false");
    expect(first.has("cursor")).toBe(false);
    // The nearest first, with how far and how recently online.
    await expect(cards().first().textContent()).resolves.toMatch(/\d+ m|km/);
  });

  it("pages by cursor while scrolling", async () => {
    const before = nearby().length;
    for (let i = 0; i < 30 && !nearby().slice(before).some((r) => query(r).get("cursor") === "60"); i++) {
      await grid().evaluate((el) => el.scrollBy(0, el.clientHeight * 2));
      await new Promise((r) => setTimeout(r, 150));
    }
    expect(nearby().slice(before).map((r) => query(r).get("cursor"))).toContain("60");
    await until(async () => Number(await cards().last().getAttribute("aria-posinset")) > 60, "the second page's cards");
  });

  it("sends a quick filter and the name field with the request", async () => {
    await page.getByRole("button", { name: "Online", exact: true }).click();
    await until(() => query(nearby().at(-1)!).get("online") === "true", "a request with the online filter");
    await expect(page.getByRole("button", { name: "Online", exact: true }).getAttribute("aria-pressed")).resolves.toBe("true");

    const before = nearby().length;
    await page.getByLabel("Search names").fill("noah");
    await until(() => nearby().slice(before).some((r) => query(r).get("name") === "noah"), "a request with the name");
    await until(async () => (await cards().count()) > 0, "cards of that name");
    await expect(grid().textContent()).resolves.toContain("Noah");

    // Digits are not a name: they offer the profile instead.
    const count = nearby().length;
    await page.getByLabel("Search names").fill("12345");
    await page.getByRole("button", { name: "Open profile 12345" }).waitFor();
    expect(nearby().slice(count).some((r) => query(r).has("name") && query(r).get("name") !== "noah")).toBe(false);
    // Back to the first list, which the grid still holds: it comes back without asking again.
    await page.getByLabel("Search names").fill("");
    await page.getByRole("button", { name: "Online", exact: true }).click();
    // The chip follows the stored choice, which lands a moment after the press.
    await expect.poll(() => page.getByRole("button", { name: "Online", exact: true }).getAttribute("aria-pressed")).toBe("false");
    await until(async () => (await cards().count()) > 0, "the unfiltered cards");
  });

  it("applies the filter sheet's age range", async () => {
    await page.getByRole("button", { name: "Filters", exact: true }).click();
    const dialog = page.getByRole("dialog", { name: "Filters" });
    const minimum = dialog.getByRole("slider", { name: "Minimum age" });
    await minimum.focus();
    for (let i = 0; i < 7; i++) await page.keyboard.press("ArrowRight");
    await dialog.getByRole("button", { name: "Apply" }).click();
    await until(() => query(nearby().at(-1)!).get("ageMin") === "25", "a request from age 25");
    expect(query(nearby().at(-1)!).has("ageMax")).toBe(false);
    await expect(page.getByRole("button", { name: "Filters (1 active)" }).isVisible()).resolves.toBe(true);
  });

  it("keeps the cards when a refresh fails", async () => {
    await cards().first().waitFor();
    const shown = await cards().first().textContent();
    await running.service.control({ op: "fail", method: "GET", path: "/api/v1/profiles/nearby", status: 500, code: "internal_error", times: 1 });
    const before = nearby().length;
    await page.getByRole("button", { name: "Refresh" }).click();
    await until(() => nearby().length > before, "the refresh");
    // The failure is told, and the cards stay.
    await page.getByText("Couldn't load profiles").or(page.locator("[data-sonner-toast]")).first().waitFor();
    await expect(cards().first().textContent()).resolves.toBe(shown);
    await expect(page.getByRole("heading", { name: "Could not load browse feed" }).count()).resolves.toBe(0);
  });

  it("shows the saved copy after a restart while the service cannot be reached", async () => {
    await running.restart();
    page = running.page;
    await running.service.control({ op: "fail", method: "GET", path: "/api/v1/profiles/nearby", status: 503, code: "unavailable", times: 0 });
    await waitForScreen(page, "/");
    await cards().first().waitFor();
    await expect(page.getByText(/^Saved /).isVisible()).resolves.toBe(true);
    await running.service.control({ op: "clear" });
  });

  it("warns once about a location in a risk country", async () => {
    // Automatic location is on since the device's position was chosen: at the start the
    // app reads it again, now in Cairo.
    await placeDevice(cairo);
    const sheet = page.getByRole("dialog", { name: "Stay safe" });
    await sheet.waitFor();
    await expect(sheet.textContent()).resolves.toContain("Your location is in Egypt.");
    await sheet.getByRole("button", { name: "I understand" }).click();
    await sheet.waitFor({ state: "detached" });

    // Started again in the same place, the app does not warn again.
    await running.restart();
    page = running.page;
    await placeDevice(cairo);
    try { await waitForScreen(page, "/"); } catch (e) {
      console.log("DEBUG", await page.evaluate(() => location.href + " | " + document.body.innerText.slice(0, 400) + " | " + [...document.querySelectorAll("[data-screen]")].map(e => e.getAttribute("data-screen") + ":" + JSON.stringify(e.getBoundingClientRect())).join(",") + " | " + document.body.innerHTML.length));
      throw e;
    }
    // Named by the geocoder when the device moved there.
    await page.getByRole("button", { name: /Change location: .*Cairo/ }).waitFor();
    await until(() => query(nearby().at(-1)!).get("geohash")?.startsWith("u33") === false, "browsing Cairo");
    await new Promise((r) => setTimeout(r, 2000));
    await expect(page.getByRole("dialog", { name: "Stay safe" }).count()).resolves.toBe(0);
  });
});
