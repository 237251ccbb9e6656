import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { appUrl, locateInBerlin } from "../support/user";
import type { GalleryContext, GalleryScreen } from "./screens";

// The main screens in German, reached by their addresses (the English rows find their way by
// English labels): German runs about a third longer than English, so these rows also look
// for texts that do not fit at 800×600.

export const locale = "de-DE";

// A text of the app by its key, in German where German has it.
function text(key: string): string {
  const [area, ...path] = key.split(".");
  for (const tag of [locale, "en-US"]) {
    const file = join(import.meta.dirname, "../../../ui/src/i18n", tag, `${area}.json`);
    if (!existsSync(file)) continue;
    let node: unknown = JSON.parse(readFileSync(file, "utf8"));
    for (const part of path) node = (node as Record<string, unknown> | undefined)?.[part];
    if (typeof node === "string") return node;
  }
  throw new Error(`no text for ${key}`);
}

// The grid needs a browse location; set in English, before the switch.
export async function prepareBrowse({ page }: GalleryContext): Promise<void> {
  await locateInBerlin(page);
}

const pictures = (page: Page, selector: string) =>
  page.waitForFunction((s) => [...document.querySelectorAll(s)].slice(0, 6).every((i) => (i as HTMLImageElement).complete), selector);

export const germanScreens: GalleryScreen[] = [
  {
    name: "Browse (de-DE)",
    path: "/",
    reach: async ({ page }) => {
      await page.goto(appUrl("/"));
      await page.locator('[data-screen="/"] [role="listitem"]').first().waitFor();
      await pictures(page, ".bw-card-photo");
    },
  },
  {
    name: "Profile (de-DE)",
    path: "/profile/3000",
    ready: '[data-screen="/profile"]',
    reach: async ({ page }) => {
      await page.goto(appUrl("/profile/3000"));
      await page.locator('[data-screen="/profile"]').getByText(text("profile_details.sections.account")).waitFor();
      await pictures(page, ".pf-photo img");
    },
  },
  {
    name: "Inbox (de-DE)",
    path: "/chat",
    reach: async ({ page }) => {
      await page.goto(appUrl("/chat"));
      await page.locator('[data-conversation="1001:1002"]').waitFor();
    },
  },
  {
    name: "Conversation (de-DE)",
    path: "/chat/1001:1002",
    ready: ".thread-pane .thread-list",
    reach: async ({ page }) => {
      await page.goto(appUrl("/chat/1001%3A1002"));
      await page.locator(".thread-pane .thread-message").first().waitFor();
    },
  },
  { name: "Settings (de-DE)", path: "/settings" },
  { name: "Account (de-DE)", path: "/settings/account" },
  { name: "Privacy (de-DE)", path: "/settings/privacy" },
];

// Last, as it ends the session: signing out through the settings home.
export const germanSignIn: GalleryScreen[] = [
  {
    name: "Sign in (de-DE)",
    path: "/auth/sign-in",
    reach: async ({ page }) => {
      await page.goto(appUrl("/settings"));
      await page.getByRole("button", { name: text("auth.logout"), exact: true }).click();
      await page.getByRole("alertdialog", { name: text("auth.log_out") }).getByRole("button", { name: text("auth.logout") }).click();
      await page.locator('[data-screen="/auth/sign-in"]').waitFor();
    },
  },
];
