import type { RunningApp } from "./app";

// The device stands in Berlin, among the fake's generated profiles, and the browse grid takes
// its place from there: the position granted and set over DevTools, then "Use current
// location" on the grid, which is left showing its first card.
export async function useLocationInBerlin(running: RunningApp, options: { timeout?: number } = {}): Promise<void> {
  const { page } = running;
  const browserSession = await running.browser.newBrowserCDPSession();
  await browserSession.send("Browser.setPermission", { permission: { name: "geolocation" }, setting: "granted", origin: "http://app.localhost" });
  const session = await page.context().newCDPSession(page);
  await session.send("Emulation.setGeolocationOverride", { latitude: 52.5201, longitude: 13.4049, accuracy: 25 });
  await page.getByRole("button", { name: "Set location" }).click();
  await page.getByRole("button", { name: "Use current location" }).click();
  await page.getByRole("list", { name: "Profiles nearby" }).getByRole("listitem").first().waitFor(options);
}
