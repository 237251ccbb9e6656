import { appUrl } from "../support/user";
import type { GalleryScreen } from "./screens";
import { open } from "./open";

// The cruising spots on the browse map, and the map picker a suggested spot's place is
// chosen with. They come after the Now rows (the browse location is in Berlin) and leave
// the browse screen on the grid.

export function spotMapScreens(): GalleryScreen[] {
  return [
    {
      name: "Browse, map with cruising spots",
      path: "/",
      reach: async ({ page }) => {
        await page.goto(appUrl("/"));
        const map = page.getByRole("button", { name: "Map", exact: true });
        await map.waitFor();
        if ((await map.getAttribute("aria-pressed")) !== "true") await map.click();
        await page.locator('[data-map-state="ready"]').waitFor({ timeout: 60_000 });
        const spots = page.getByRole("region", { name: "Map of nearby profiles" });
        await spots.getByRole("button", { name: "Tiergarten clearing, Confirmed", exact: true }).waitFor({ timeout: 30_000 });
        await spots.getByRole("button", { name: "Old water tower, Waiting for confirmation", exact: true }).waitFor();
      },
      leave: async ({ page }) => {
        await page.getByRole("button", { name: "Grid", exact: true }).click();
        await page.getByRole("list", { name: "Profiles nearby" }).waitFor();
      },
    },
    {
      name: "Cruising spots, choosing a suggestion's place on the map",
      path: "/spots",
      ready: '[role="dialog"]',
      reach: async ({ page }) => {
        await open(page, "/spots");
        await page.getByRole("button", { name: "Suggest a spot" }).click();
        await page.getByRole("dialog", { name: "Suggest a spot" }).getByRole("button", { name: "Choose on the map" }).click();
        const picker = page.getByRole("dialog", { name: "Where is the spot?" });
        await picker.locator('[data-map-state="ready"]').waitFor({ timeout: 60_000 });
        await picker.locator('[data-testid="picked-place"][data-at]').waitFor({ timeout: 30_000 });
      },
    },
  ];
}
