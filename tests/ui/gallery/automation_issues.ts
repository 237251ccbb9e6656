import type { Page } from "playwright-core";
import { appUrl } from "../support/user";
import type { GalleryScreen } from "./screens";
import { open } from "./open";

// Automation rules with the rule editor open, the blocked and hidden lists with people in
// them, the issue form and board, and the API inspector with developer mode on for its row.

async function developerMode(page: Page, on: boolean): Promise<void> {
  await page.evaluate((value) => {
    const record = JSON.parse(localStorage.getItem("app_preferences") ?? "{}") as Record<string, unknown>;
    localStorage.setItem("app_preferences", JSON.stringify({ ...record, developerMode: value }));
  }, on);
  await page.reload();
}

export function automationIssueScreens(): GalleryScreen[] {
  return [
    {
      name: "Automation rules",
      path: "/settings/automation",
      reach: async ({ page }) => {
        await open(page, "/settings/automation");
        await page.locator('[data-rule="builtin-no-photo"]').waitFor();
      },
    },
    {
      name: "Automation rule editor",
      path: "/settings/automation",
      ready: '[role="dialog"]',
      reach: async ({ page }) => {
        await open(page, "/settings/automation");
        await page.locator('[data-rule="builtin-no-photo"]').getByRole("button", { name: /^Edit/ }).click();
        await page.getByRole("dialog").getByLabel("Name").waitFor();
      },
    },
    {
      name: "Add forbidden keyword, from a profile",
      path: "/profile/3010",
      ready: '[role="dialog"]',
      reach: async ({ page }) => {
        await open(page, "/profile/3010");
        await page.getByRole("button", { name: "More actions", exact: true }).click();
        await page.getByRole("menuitem", { name: "Add forbidden keyword", exact: true }).click();
        await page.getByRole("dialog").getByLabel("Trim this down to the exact name or phrase you want to ban:").waitFor();
      },
    },
    {
      name: "Blocked accounts",
      path: "/settings/blocked",
      reach: async ({ page, service }) => {
        await service.control({ op: "chat-block", profileId: "1002", byMe: true });
        await page.goto(appUrl("/settings/blocked"));
        await page.getByText("Profile ID: 1002").waitFor();
      },
      leave: ({ service }) => service.control({ op: "chat-block", profileId: "1002", byMe: true, blocked: false }),
    },
    { name: "Hidden profiles, empty", path: "/settings/hidden", ready: '[data-screen="/settings/hidden"] .k-state' },
    { name: "Report an issue", path: "/settings/report-issue" },
    {
      name: "Issue board",
      path: "/settings/issues",
      reach: async ({ page }) => {
        await open(page, "/settings/issues");
        await page.locator("[data-issue]").first().waitFor();
      },
    },
    {
      name: "API inspector",
      path: "/settings/api-inspector",
      reach: async ({ page }) => {
        await developerMode(page, true);
        await open(page, "/settings/api-inspector");
        await page.locator('[data-screen="/settings/api-inspector"]').waitFor();
      },
    },
    {
      name: "WebSocket explorer",
      path: "/settings/ws-explorer",
      reach: async ({ page }) => {
        await developerMode(page, true);
        await open(page, "/settings/ws-explorer");
        await page.locator('[data-screen="/settings/ws-explorer"]').waitFor();
      },
    },
    {
      name: "Assignments and feature flags",
      path: "/settings/assignments",
      reach: async ({ page }) => {
        await developerMode(page, true);
        await open(page, "/settings/assignments");
        await page.locator('[data-screen="/settings/assignments"]').waitFor();
      },
      leave: ({ page }) => developerMode(page, false),
    },
  ];
}
