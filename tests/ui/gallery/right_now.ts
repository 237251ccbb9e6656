import type { GalleryScreen } from "./screens";
import { open } from "./open";

// The Now feed and its composer, and the cruising spots with a sheet of each kind. They come
// after the browse rows, which leave the browse location in Berlin.

export function rightNowScreens(): GalleryScreen[] {
  const openSpot = (name: string) => async ({ page }: Parameters<NonNullable<GalleryScreen["reach"]>>[0]) => {
    await open(page, "/spots");
    await page.getByRole("list", { name: "Spots nearby" }).getByRole("button").filter({ hasText: name }).click();
    await page.getByRole("dialog", { name }).getByRole("button", { name: "Open in Maps" }).waitFor();
  };
  return [
    {
      name: "Right now, feed",
      path: "/right-now",
      reach: async ({ page }) => {
        await open(page, "/right-now");
        await page.getByRole("list", { name: "Now posts" }).getByRole("article").first().waitFor();
      },
    },
    {
      name: "Right now, new session",
      path: "/right-now",
      ready: '[role="dialog"]',
      reach: async ({ page }) => {
        await open(page, "/right-now");
        await page.getByRole("button", { name: "New session" }).click();
        await page.getByRole("dialog", { name: "New session" }).waitFor();
      },
    },
    {
      name: "Right now, reporting a post",
      path: "/right-now",
      ready: '[role="dialog"]',
      reach: async ({ page }) => {
        await open(page, "/right-now");
        const card = page.getByRole("list", { name: "Now posts" }).getByRole("article").filter({ hasText: "Hosting drinks at mine" });
        await card.getByRole("button", { name: "Report", exact: true }).click();
        await page.getByRole("dialog", { name: "Report this post" }).getByRole("radio").first().waitFor();
      },
    },
    {
      name: "Cruising spots",
      path: "/spots",
      reach: async ({ page }) => {
        await open(page, "/spots");
        await page.getByRole("list", { name: "Spots nearby" }).getByRole("button").first().waitFor();
      },
    },
    { name: "Cruising spots, a confirmed spot", path: "/spots", ready: '[role="dialog"]', reach: openSpot("Tiergarten clearing") },
    { name: "Cruising spots, a spot to confirm", path: "/spots", ready: '[role="dialog"]', reach: openSpot("Old water tower") },
    {
      name: "Cruising spots, editing the own suggestion",
      path: "/spots",
      ready: '[role="dialog"]',
      reach: async (context) => {
        await openSpot("Alex's woods corner")(context);
        await context.page.getByRole("dialog", { name: "Alex's woods corner" }).getByRole("button", { name: "Edit", exact: true }).click();
        await context.page.getByRole("dialog", { name: "Edit spot" }).waitFor();
      },
    },
  ];
}
