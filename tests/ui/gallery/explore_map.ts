import type { Page } from "playwright-core";
import { appUrl } from "../support/user";
import type { GalleryScreen } from "./screens";

// The browse map while exploring: the draggable pin, the places named around it and the
// heat of profiles. Comes after the location rows (Berlin, the question answered) and
// leaves the grid shown, exploring stopped.

async function toGrid(page: Page) {
  await page.goto(appUrl("/"));
  const grid = page.getByRole("button", { name: "Grid", exact: true });
  await grid.waitFor();
  if ((await grid.getAttribute("aria-pressed")) !== "true") await grid.click();
  await page.getByRole("list", { name: "Profiles nearby" }).waitFor();
}

export function exploreMapScreens(): GalleryScreen[] {
  return [
    {
      name: "Browse, exploring on the map",
      path: "/",
      ready: '[data-map-state="ready"]',
      reach: async ({ page }) => {
        await toGrid(page);
        await page.getByRole("button", { name: /^Change location/ }).click();
        const sheet = page.getByRole("dialog", { name: "Location", exact: true });
        await sheet.getByRole("tab", { name: "Explore" }).click();
        await sheet.getByRole("list", { name: "Places to explore" }).getByRole("button", { name: /Schöneberg, Berlin/ }).click();
        await sheet.getByRole("group", { name: "Chosen place" }).getByRole("button", { name: "Explore here" }).click();
        await sheet.waitFor({ state: "detached" });
        await page.getByRole("button", { name: "Map", exact: true }).click();
        const map = page.getByRole("region", { name: "Map of nearby profiles" });
        await page.locator('[data-map-state="ready"]').waitFor({ timeout: 60_000 });
        await map.getByRole("img", { name: "Explore location: drag to move" }).waitFor({ timeout: 20_000 });
        await map.getByRole("button", { name: "Schöneberg, Berlin", exact: true }).waitFor({ timeout: 20_000 });
      },
      leave: async ({ page }) => {
        await page.getByRole("button", { name: "Stop exploring" }).click();
        await page.getByRole("region", { name: "Map of nearby profiles" }).getByRole("img", { name: "Explore location: drag to move" }).waitFor({ state: "detached" });
        await toGrid(page);
      },
    },
  ];
}
