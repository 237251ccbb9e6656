import type { CDPSession, Locator, Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { join } from "node:path";
import type { RunningApp } from "../support/app";
import { artefactDir } from "../support/browser";
import { useLocationInBerlin } from "../support/location";
import { pickOnMap } from "../support/mapPicker";
import { appForSuite } from "../support/suite";
import { accounts } from "../support/world";

// Setting where the grid browses, through the shipped app: the sheet offers what its texts
// name, one confirmation takes a place, a place set by hand is never called an estimate, and
// the map's markers stay under the dialogs over it.

let running: RunningApp;
let page: Page;

appForSuite(
  (started) => {
    running = started;
    page = started.page;
  },
  { account: accounts.alex },
);

afterEach(async (ctx) => {
  if (ctx.task.result?.state === "fail")
    await page.screenshot({ path: join(artefactDir(), `stack-location-sheet-${ctx.task.name.slice(0, 40)}.png`) }).catch(() => {});
});

const locationSheet = () => page.getByRole("dialog", { name: "Location", exact: true });
const locationButton = () => page.getByRole("button", { name: /^Change location/ });
const roughNotice = () => page.getByText(/^Your device can only roughly estimate your location/);
const cairoCard = "Cairoer Strasse 12, Cairo, Mitte";

async function device(setting: "granted" | "denied", accuracy = 25): Promise<CDPSession> {
  const browserSession = await running.browser.newBrowserCDPSession();
  await browserSession.send("Browser.setPermission", { permission: { name: "geolocation" }, setting, origin: "http://app.localhost" });
  const session = await page.context().newCDPSession(page);
  await session.send("Emulation.setGeolocationOverride", { latitude: 52.5201, longitude: 13.4049, accuracy });
  return session;
}

// The privacy screen's location part, reached within the running page (the device's
// precision is kept for the app's run).
async function openPrivacy() {
  await page.getByRole("button", { name: "Settings", exact: true }).first().click();
  await page.locator('[data-screen="/settings"]').getByRole("link", { name: "Privacy", exact: true }).click();
  await page.locator('[data-screen="/settings/privacy"]').getByRole("switch", { name: "Show my distance" }).waitFor();
}

async function backToGrid() {
  await page.locator('[data-nav="browse"]').click();
  await page.locator('[data-screen="/"]').waitFor();
}

// The map's markers whose middle lies inside what is over the map (`over`): how many, and
// how many of those are drawn above it all the same.
function covered(over: Locator): Promise<{ under: number; above: number }> {
  return over.evaluate((box) => {
    const area = box.getBoundingClientRect();
    const markers = [...document.querySelectorAll(".mp-frame .mp-cluster, .mp-frame .mp-marker, .mp-frame .mp-self-face")];
    let under = 0;
    let above = 0;
    for (const m of markers) {
      const r = m.getBoundingClientRect();
      const x = r.x + r.width / 2;
      const y = r.y + r.height / 2;
      if (x < area.left || x > area.right || y < area.top || y > area.bottom) continue;
      under++;
      if (!box.contains(document.elementFromPoint(x, y))) above++;
    }
    return { under, above };
  });
}

describe("the location sheet", () => {
  it("keeps the map's markers under a sheet over the map", async () => {
    await useLocationInBerlin(running);
    const size = await page.evaluate(() => ({ width: innerWidth, height: innerHeight }));
    // A narrow window: the sheet then covers most of the map, and the markers gathered
    // round the middle lie under it.
    await page.setViewportSize({ width: 520, height: 800 });
    try {
      await page.getByRole("button", { name: "Map", exact: true }).click();
      await page.locator('[data-map-state="ready"]').waitFor({ timeout: 60_000 });
      const map = page.getByRole("region", { name: "Map of nearby profiles" });
      // The first visit asks how to be seen, in a dialog over the map.
      const dialog = page.getByRole("dialog", { name: "How do you want to be seen?" });
      await dialog.getByRole("button", { name: "Done" }).click();
      await dialog.waitFor({ state: "detached" });
      await map.locator(".mp-cluster, .mp-marker").first().waitFor({ timeout: 60_000 });

      // The sheet of the map's own tools, over the markers round the middle.
      await page.getByRole("button", { name: "Location Preferences", exact: true }).click();
      const sheet = page.getByRole("dialog", { name: "Location Preferences", exact: true });
      await sheet.waitFor();
      await expect.poll(() => covered(sheet).then((c) => c.under), { timeout: 30_000 }).toBeGreaterThan(0);
      expect((await covered(sheet)).above).toBe(0);
      await page.keyboard.press("Escape");
      await sheet.waitFor({ state: "detached" });
    } finally {
      await page.setViewportSize(size);
    }
    await page.getByRole("button", { name: "Grid", exact: true }).click();
    await page.getByRole("list", { name: "Profiles nearby" }).waitFor();
  });

  it("offers the map its text names when the position is too rough, and takes the place picked there with one confirmation", async () => {
    // Denied: the address-based guess is the fallback, far too rough to use.
    await device("denied");
    await locationButton().click();
    await locationSheet().getByRole("button", { name: "Use current location" }).click();
    await locationSheet().getByText("that's too far off to use. Search for your location or click it on the map.", { exact: false }).waitFor();
    await locationSheet().getByRole("button", { name: "Pick on the map" }).click();
    const picker = page.getByRole("dialog", { name: "Pick on the map" });
    const picked = await pickOnMap(picker, { x: 60, y: 40 });
    await picker.getByRole("button", { name: "Confirm", exact: true }).click();
    await locationSheet().waitFor({ state: "detached" });
    await expect.poll(() => locationButton().textContent()).toContain(picked.label);
  });

  it("takes a place found by name with the one click, and never calls a place set by hand an estimate", async () => {
    // A fix of ±5 km is used, and the privacy screen says it is a rough estimate.
    await device("granted", 5000);
    await locationButton().click();
    await locationSheet().getByRole("button", { name: "Use current location" }).click();
    await locationSheet().waitFor({ state: "detached" });
    await openPrivacy();
    await roughNotice().waitFor();
    await backToGrid();

    await locationButton().click();
    await locationSheet().getByRole("searchbox", { name: "Search for a place" }).fill("Cai");
    await locationSheet().getByRole("list", { name: "Places found" }).getByRole("button", { name: cairoCard }).click();
    await locationSheet().waitFor({ state: "detached" });
    // Egypt is a risky place to be seen in: the warning comes once, and is taken note of.
    const warning = page.getByRole("dialog", { name: "Stay safe" });
    await warning.getByRole("button", { name: "I understand" }).click();
    await warning.waitFor({ state: "detached" });
    await expect.poll(() => locationButton().textContent()).toContain(cairoCard);

    await openPrivacy();
    await page.locator('[data-screen="/settings/privacy"]').getByRole("switch", { name: "Show Me on Map" }).waitFor();
    expect(await roughNotice().count()).toBe(0);
    await backToGrid();
    // Five screens and two places: longer than one step's wait on a loaded machine.
  }, 150_000);
});
