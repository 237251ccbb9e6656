import { appUrl } from "../support/user";
import { accounts } from "../support/world";
import type { GalleryScreen } from "./screens";

// Interest with its tabs, the own insights, and the health tracker before and after the
// person agrees to it.

const interestTab = (tab: "taps" | "views" | "sent", name: string): GalleryScreen => ({
  name,
  path: `/interest?tab=${tab}`,
  ready: '[data-screen="/interest"]',
  reach: async ({ page }) => {
    await page.goto(appUrl(`/interest?tab=${tab}`));
    await page.locator('[data-screen="/interest"] .it-item').first().waitFor();
  },
});

export function interestHealthScreens(): GalleryScreen[] {
  return [
    interestTab("taps", "Interest, taps"),
    interestTab("views", "Interest, views"),
    // The sent list, with the mark of a tap the recipient saw.
    interestTab("sent", "Interest, sent"),
    {
      name: "Interest, views as a grid",
      path: "/interest?tab=views",
      ready: '[data-screen="/interest"] .it-grid',
      reach: async ({ page }) => {
        await page.goto(appUrl("/interest?tab=views"));
        await page.getByRole("button", { name: "Grid", exact: true }).click();
        await page.locator('[data-screen="/interest"] .it-grid .it-item').first().waitFor();
      },
      leave: ({ page }) => page.evaluate(() => localStorage.setItem("tz-interest-views-layout", "list")),
    },
    {
      name: "Interest, quick actions",
      path: "/interest?tab=taps",
      ready: '[role="menu"]',
      reach: async ({ page }) => {
        await page.goto(appUrl("/interest?tab=taps"));
        await page.locator('[data-screen="/interest"] .it-item').first().click({ button: "right" });
        await page.getByRole("menuitem", { name: "Hide", exact: true }).waitFor();
      },
    },
    {
      name: "Insights",
      path: "/settings/insights",
      reach: async ({ page }) => {
        await page.goto(appUrl("/settings/insights"));
        await page.getByText("46%").waitFor();
      },
    },
    {
      name: "Sexual health, consent request",
      path: "/settings/sexual-health",
      reach: async ({ page }) => {
        await page.goto(appUrl("/settings/sexual-health"));
        await page.getByRole("button", { name: "Agree", exact: true }).waitFor();
      },
    },
    {
      name: "Sexual health, PrEP",
      path: "/settings/sexual-health?tab=doses",
      ready: '[data-screen="/settings/sexual-health"]',
      reach: async ({ page, service }) => {
        await service.control({ op: "consents", email: accounts.alex.email, consents: ["HEALTH_TRACKING"] });
        await page.goto(appUrl("/settings/sexual-health?tab=doses"));
        await page.getByRole("status").filter({ hasText: "Not tracked yet" }).waitFor();
      },
      leave: ({ service }) => service.control({ op: "consents", email: accounts.alex.email, consents: [] }),
    },
  ];
}
