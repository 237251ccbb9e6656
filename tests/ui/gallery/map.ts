import type { Page } from "playwright-core";
import { appUrl } from "../support/user";
import type { GalleryScreen } from "./screens";
import { open } from "./open";

// The browse screen's map: its first-visit question, the map with its clusters, and the
// location preferences sheet; then the Now feed's map. They come after the grid rows (the browse location is in
// Berlin) and leave the screen on the grid for the rows after them.

async function openMap(page: Page) {
  await page.goto(appUrl("/"));
  const map = page.getByRole("button", { name: "Map", exact: true });
  await map.waitFor();
  if ((await map.getAttribute("aria-pressed")) !== "true") await map.click();
  await page.locator('[data-map-state="ready"]').waitFor({ timeout: 60_000 });
}

async function backToGrid({ page }: { page: Page }) {
  await page.goto(appUrl("/"));
  await page.getByRole("button", { name: "Grid", exact: true }).click();
  await page.getByRole("list", { name: "Profiles nearby" }).waitFor();
}

export function mapScreens(): GalleryScreen[] {
  const question = (page: Page) => page.getByRole("dialog", { name: "How do you want to be seen?" });
  return [
    {
      name: "Browse, map's first visit",
      path: "/",
      ready: '[role="dialog"]',
      reach: async ({ page }) => {
        await openMap(page);
        await question(page).getByRole("switch", { name: "Show Me on Map" }).waitFor();
      },
      // Done: the question is not asked again.
      leave: async ({ page }) => {
        await question(page).getByRole("button", { name: "Done" }).click();
        await question(page).waitFor({ state: "detached" });
      },
    },
    {
      name: "Browse, map",
      path: "/",
      reach: async ({ page }) => {
        await openMap(page);
        await page.getByRole("region", { name: "Map of nearby profiles" }).getByRole("button", { name: /profiles here$/ }).first().waitFor();
        await page.waitForFunction(() => [...document.querySelectorAll(".mp-cluster img")].every((i) => (i as HTMLImageElement).complete));
      },
    },
    {
      name: "Browse, map's location preferences",
      path: "/",
      ready: '[role="dialog"]',
      reach: async ({ page }) => {
        await openMap(page);
        await page.getByRole("button", { name: "Location Preferences" }).click();
        await page.getByRole("dialog", { name: "Location Preferences" }).getByRole("slider", { name: "Location Randomizer" }).waitFor();
      },
      leave: backToGrid,
    },
    {
      name: "Right now, map",
      path: "/right-now",
      reach: async ({ page }) => {
        await open(page, "/right-now");
        await page.getByRole("button", { name: "Map", exact: true }).click();
        await page.locator('[data-screen="/right-now"] [data-map-state="ready"]').waitFor({ timeout: 60_000 });
        await page.getByRole("region", { name: "Map of Now posts" }).getByRole("button").first().waitFor();
      },
      // The Now rows after these show the list.
      leave: async ({ page }) => {
        await page.getByRole("button", { name: "List", exact: true }).click();
        await page.getByRole("list", { name: "Now posts" }).waitFor();
      },
    },
  ];
}
