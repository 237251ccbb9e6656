import type { CDPSession, Page } from "playwright-core";
import { afterEach, describe, expect, it } from "vitest";
import { join } from "node:path";
import type { RunningApp } from "../support/app";
import { artefactDir } from "../support/browser";
import { useLocationInBerlin } from "../support/location";
import { pickOnMap } from "../support/mapPicker";
import { appForSuite } from "../support/suite";
import { accounts } from "../support/world";

// Setting where the grid browses, through the shipped app: the sheet offers the map its
// text names, and one confirmation there takes the place.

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

async function device(setting: "granted" | "denied", accuracy = 25): Promise<CDPSession> {
  const browserSession = await running.browser.newBrowserCDPSession();
  await browserSession.send("Browser.setPermission", { permission: { name: "geolocation" }, setting, origin: "http://app.localhost" });
  const session = await page.context().newCDPSession(page);
  await session.send("Emulation.setGeolocationOverride", { latitude: 52.5201, longitude: 13.4049, accuracy });
  return session;
}

describe("the location sheet", () => {
  it("offers the map its text names when the position is too rough, and takes the place picked there with one confirmation", async () => {
    await useLocationInBerlin(running);
    // Denied: the address-based guess is the fallback, far too rough to use.
    await device("denied");
    await locationButton().click();
    await locationSheet().getByRole("button", { name: "Use current location" }).click();
    await locationSheet().getByText("that's too far off to use. Search for your location or tap it on the map.", { exact: false }).waitFor();
    await locationSheet().getByRole("button", { name: "Pick on the map" }).click();
    const picker = page.getByRole("dialog", { name: "Pick on the map" });
    const picked = await pickOnMap(picker, { x: 60, y: 40 });
    await picker.getByRole("button", { name: "Confirm", exact: true }).click();
    await locationSheet().waitFor({ state: "detached" });
    await expect.poll(() => locationButton().textContent()).toContain(picked.label);
  });
});
