import { appUrl } from "../support/user";
import type { GalleryScreen } from "./screens";

// The grid's card gestures: the quick-action menu, the profile opened beside the grid and
// the one-time introduction. They follow the grid's own row, which set the browse place.

const cards = "[data-screen=\"/\"] .bw-card";

export function browseGestureScreens(): GalleryScreen[] {
  return [
    {
      // The marks a card wears: a tap received within the day, one sent, one both ways, an
      // explicit photo and an earlier chat (a third of the world's profiles each have those).
      name: "Browse, card marks",
      path: "/",
      ready: '.bw-card-mark[data-mark="tap-mutual"]',
      reach: async ({ page, service }) => {
        await page.goto(appUrl("/"));
        const card = (n: number) => page.locator(cards).nth(n);
        await card(4).waitFor();
        const ids = await Promise.all([1, 2, 3].map((n) => card(n).getAttribute("data-profile")));
        await service.control({ op: "interest-tap", from: ids[0]!, type: 1 });
        await service.control({ op: "interest-tap", from: ids[2]!, type: 0 });
        // A double click taps; the third profile tapped first, so that one is mutual.
        for (const n of [2, 3]) {
          await card(n).dblclick();
          await page.locator(`${cards}[data-profile="${ids[n - 1]}"] .bw-card-mark[data-mark^="tap-"]`).waitFor();
        }
        await page.goto(appUrl("/"));
        await page.locator('.bw-card-mark[data-mark="tap-received"]').first().waitFor();
      },
    },
    {
      name: "Browse, quick actions",
      path: "/",
      ready: '[role="menu"]',
      reach: async ({ page }) => {
        await page.goto(appUrl("/"));
        // The own card leads the grid, with only "Edit profile" in its menu; the next is someone else's.
        await page.locator(cards).nth(1).click({ button: "right" });
        await page.getByRole("menuitem", { name: "Block", exact: true }).waitFor();
      },
    },
    {
      name: "Browse, profile beside the grid",
      path: "/",
      ready: '[data-panel="/profile"]',
      reach: async ({ page }) => {
        await page.goto(appUrl("/"));
        const first = page.locator(cards).first();
        const name = (await first.locator(".bw-card-name-text").textContent())!;
        await first.click();
        await page.getByRole("complementary", { name: "Opened profile" }).getByRole("heading", { name, exact: true, level: 2 }).waitFor();
        await page.locator(".bw-panel .pf-photos img").first().waitFor();
      },
    },
    {
      name: "Browse, gesture introduction",
      path: "/",
      ready: '[role="dialog"]',
      reach: async ({ page }) => {
        // Forgotten, then the grid drawn afresh within the page (a new document would mark it
        // seen again: the suites' harness does so for every other screen).
        await page.goto(appUrl("/settings"));
        await page.locator('[data-screen="/settings"]').waitFor();
        await page.evaluate(() => {
          localStorage.removeItem("tz-grid-gestures-intro-seen");
          history.pushState(null, "", "/");
          dispatchEvent(new PopStateEvent("popstate"));
        });
        await page.getByRole("dialog", { name: "Getting around the grid" }).waitFor();
      },
      leave: ({ page }) => page.evaluate(() => localStorage.setItem("tz-grid-gestures-intro-seen", "true")),
    },
  ];
}
