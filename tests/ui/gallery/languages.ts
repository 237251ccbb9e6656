import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { appUrl, locateInBerlin } from "../support/user";
import type { GalleryContext, GalleryScreen } from "./screens";

// The main screens in another language, reached by their addresses (the English rows find
// their way by English labels): German runs about a third longer than English and Portuguese
// not much less, so these rows also look for texts that do not fit at 800×600.

// A text of the app by its key, in the locale where it has it.
function textIn(locale: string, key: string): string {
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

export function mainScreens(locale: string): GalleryScreen[] {
  const text = (key: string) => textIn(locale, key);
  return [
    {
      name: `Browse (${locale})`,
      path: "/",
      reach: async ({ page }) => {
        await page.goto(appUrl("/"));
        await page.locator('[data-screen="/"] [role="listitem"]').first().waitFor();
        await pictures(page, ".bw-card-photo");
      },
    },
    {
      name: `Profile (${locale})`,
      path: "/profile/3000",
      ready: '[data-screen="/profile"]',
      reach: async ({ page }) => {
        await page.goto(appUrl("/profile/3000"));
        await page.locator('[data-screen="/profile"]').getByText(text("profile_details.sections.account")).waitFor();
        await pictures(page, ".pf-photo img");
      },
    },
    {
      name: `Inbox (${locale})`,
      path: "/chat",
      reach: async ({ page }) => {
        await page.goto(appUrl("/chat"));
        await page.locator('[data-conversation="1001:1002"]').waitFor();
      },
    },
    {
      name: `Conversation (${locale})`,
      path: "/chat/1001:1002",
      ready: ".thread-pane .thread-list",
      reach: async ({ page }) => {
        await page.goto(appUrl("/chat/1001%3A1002"));
        await page.locator(".thread-pane .thread-message").first().waitFor();
      },
    },
    { name: `Settings (${locale})`, path: "/settings" },
    { name: `Account (${locale})`, path: "/settings/account" },
    { name: `Privacy (${locale})`, path: "/settings/privacy" },
  ];
}

// Last, as it ends the session: signing out through the settings home.
export function signInScreen(locale: string): GalleryScreen[] {
  const text = (key: string) => textIn(locale, key);
  return [
    {
      name: `Sign in (${locale})`,
      path: "/auth/sign-in",
      reach: async ({ page }) => {
        await page.goto(appUrl("/settings"));
        await page.getByRole("button", { name: text("auth.logout"), exact: true }).click();
        await page.getByRole("alertdialog", { name: text("auth.log_out") }).getByRole("button", { name: text("auth.logout") }).click();
        await page.locator('[data-screen="/auth/sign-in"]').waitFor();
      },
    },
  ];
}
