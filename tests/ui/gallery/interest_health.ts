import { appUrl } from "../support/user";
import { accounts } from "../support/world";
import type { GalleryScreen } from "./screens";
import { open } from "./open";

// Interest with its tabs, the own insights, and the health tracker before and after the
// person agrees to it.

const interestTab = (tab: "taps" | "views" | "sent", name: string): GalleryScreen => ({
  name,
  path: `/interest?tab=${tab}`,
  ready: '[data-screen="/interest"]',
  reach: async ({ page }) => {
    await page.goto(appUrl(`/interest?tab=${tab}`));
    await page.locator('[data-screen="/interest"] .it-item').first().waitFor();
    // The open tab's unseen count goes once the screen counts the tab as opened; a quick
    // load was pictured with it still on.
    await page.getByRole("tab", { selected: true }).getByLabel(/^\d+ new$/).waitFor({ state: "detached" });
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
        await open(page, "/settings/insights");
        await page.getByText("46%").waitFor();
      },
    },
    {
      name: "Sexual health, consent request",
      path: "/settings/sexual-health",
      reach: async ({ page }) => {
        await open(page, "/settings/sexual-health");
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
    {
      name: "Sexual health, consent asked in a chat",
      path: "/chat/1001:3002",
      ready: '[role="dialog"]',
      fresh: true,
      reach: async ({ page }) => {
        await page.goto(appUrl("/chat/1001:3002"));
        await page.getByRole("button", { name: "Log an encounter", exact: true }).click();
        await page.getByRole("dialog").getByRole("button", { name: "Agree", exact: true }).waitFor();
      },
    },
    {
      name: "Sexual health, logging an encounter",
      path: "/settings/sexual-health?tab=history",
      ready: '[role="dialog"]',
      reach: async ({ page, service }) => {
        await service.control({ op: "consents", email: accounts.alex.email, consents: ["HEALTH_TRACKING"] });
        await page.goto(appUrl("/settings/sexual-health?tab=history"));
        await page.getByRole("button", { name: "Log an encounter", exact: true }).click();
        await page.getByRole("dialog").getByRole("radio").first().waitFor();
      },
      leave: ({ service }) => service.control({ op: "consents", email: accounts.alex.email, consents: [] }),
    },
    {
      name: "Sexual health, withdrawing the consent",
      path: "/settings/sexual-health?tab=history",
      ready: '[data-screen="/settings/sexual-health"]',
      reach: async ({ page, service }) => {
        await service.control({ op: "consents", email: accounts.alex.email, consents: ["HEALTH_TRACKING"] });
        await page.goto(appUrl("/settings/sexual-health?tab=history"));
        await page.getByRole("button", { name: "Withdraw consent", exact: true }).click();
        await page.getByRole("button", { name: "Click again to delete everything", exact: true }).waitFor();
      },
      leave: ({ service }) => service.control({ op: "consents", email: accounts.alex.email, consents: [] }),
    },
    {
      name: "Sexual health, editing an appointment",
      path: "/settings/sexual-health?tab=appointments",
      ready: '[role="dialog"]',
      reach: async ({ page }) => {
        await page.goto(appUrl("/settings/sexual-health?tab=appointments"));
        await page.getByRole("textbox", { name: "Title" }).fill("Clinic visit");
        await page.locator('input[type="datetime-local"]').fill("2031-05-01T10:30");
        await page.getByRole("button", { name: "Add appointment", exact: true }).click();
        await page.getByRole("button", { name: "Edit the appointment Clinic visit", exact: true }).click();
        await page.getByRole("dialog").getByRole("textbox", { name: "Location" }).waitFor();
      },
      // Deleted again, so the next visit starts from an empty list.
      leave: ({ page }) => page.getByRole("dialog").getByRole("button", { name: "Delete", exact: true }).click(),
    },
    {
      name: "Sexual health, editing a test",
      path: "/settings/sexual-health?tab=tests",
      ready: '[role="dialog"]',
      reach: async ({ page }) => {
        await page.goto(appUrl("/settings/sexual-health?tab=tests"));
        await page.locator('input[type="date"]').fill("2026-01-05");
        await page.getByRole("button", { name: "Add test", exact: true }).click();
        await page.getByRole("button", { name: /^Edit the Full panel test of / }).click();
        await page.getByRole("dialog").getByRole("combobox", { name: "Result" }).waitFor();
      },
      leave: ({ page }) => page.getByRole("dialog").getByRole("button", { name: "Delete", exact: true }).click(),
    },
  ];
}
