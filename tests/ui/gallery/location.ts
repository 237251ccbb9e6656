import type { Page } from "playwright-core";
import { appUrl } from "../support/user";
import type { GalleryScreen } from "./screens";

// The location sheet's explore tab and the map's layers sheet. They come after the map
// rows (the question is answered, the browse location in Berlin) and leave the grid shown.

async function toGrid(page: Page) {
  await page.goto(appUrl("/"));
  const grid = page.getByRole("button", { name: "Grid", exact: true });
  await grid.waitFor();
  if ((await grid.getAttribute("aria-pressed")) !== "true") await grid.click();
  await page.getByRole("list", { name: "Profiles nearby" }).waitFor();
}

export function locationScreens(): GalleryScreen[] {
  return [
    {
      name: "Browse, location sheet's explore tab",
      path: "/",
      ready: '[role="dialog"]',
      reach: async ({ page }) => {
        await toGrid(page);
        await page.getByRole("button", { name: /^Change location/ }).click();
        const sheet = page.getByRole("dialog", { name: "Location", exact: true });
        await sheet.getByRole("tab", { name: "Explore" }).click();
        await sheet.getByRole("list", { name: "Places to explore" }).getByRole("button").first().waitFor();
      },
      leave: async ({ page }) => {
        await page.keyboard.press("Escape");
        await page.getByRole("dialog", { name: "Location", exact: true }).waitFor({ state: "detached" });
      },
    },
    {
      name: "Browse, map's layers",
      path: "/",
      ready: '[role="dialog"]',
      reach: async ({ page }) => {
        await page.goto(appUrl("/"));
        const map = page.getByRole("button", { name: "Map", exact: true });
        await map.waitFor();
        if ((await map.getAttribute("aria-pressed")) !== "true") await map.click();
        await page.locator('[data-map-state="ready"]').waitFor({ timeout: 60_000 });
        await page.getByRole("button", { name: "Layers", exact: true }).click();
        await page.getByRole("dialog", { name: "Layers" }).getByRole("switch", { name: "Profiles" }).waitFor();
      },
      leave: async ({ page }) => toGrid(page),
    },
  ];
}
