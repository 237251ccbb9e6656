import type { Page } from "playwright-core";
import type { FakeServiceProcess } from "../support/app";
import { appUrl } from "../support/user";
import { accounts, codes, passwordPolicy } from "../support/world";

// Every screen the gallery pictures, in the order it visits them: the signed-out screens,
// then (signed in as Alex) every route that has a built screen, then the session's end. A new
// screen is one row here.

export interface GalleryContext {
  page: Page;
  service: FakeServiceProcess;
}

export interface GalleryScreen {
  name: string;
  // The address visited (and shown in the index).
  path: string;
  // What shows the screen is there: its `data-screen` mark (`[data-screen="<path>"]`) when
  // left out.
  ready?: string;
  // How a person gets there, when it takes more than opening the address; ends on the screen.
  reach?: (ctx: GalleryContext) => Promise<void>;
  // The route whose built screen `reach` works through: while that route still shows a
  // stand-in, the row is skipped.
  needs?: string;
  // Undoes what `reach` changed in the world.
  leave?: (ctx: GalleryContext) => Promise<void>;
}

// A password the world's policy accepts, for the sign-up steps.
const goodPassword = `Gallery-${"x".repeat(passwordPolicy.minLength)}-1`;

export const signedOutScreens: GalleryScreen[] = [
  { name: "Sign in", path: "/auth/sign-in" },
  { name: "Sign up, account step", path: "/auth/sign-up" },
  {
    name: "Sign up, details step",
    path: "/auth/sign-up",
    needs: "/auth/sign-up",
    reach: async ({ page }) => {
      await page.goto(appUrl("/auth/sign-up"));
      await page.getByLabel("Email", { exact: true }).fill("new.person@example.test");
      await page.getByLabel("Password", { exact: true }).fill(goodPassword);
      await page.getByRole("button", { name: "Continue", exact: true }).click();
      await page.getByRole("heading", { name: "Almost there" }).waitFor();
    },
  },
  {
    name: "Sign up, registration closed",
    path: "/auth/sign-up",
    needs: "/auth/sign-up",
    reach: async ({ page, service }) => {
      await service.control({ op: "registration", mode: "closed" });
      await page.goto(appUrl("/auth/sign-up"));
      await page.getByText("Registration closed").first().waitFor();
    },
    leave: ({ service }) => service.control({ op: "registration", mode: "open" }),
  },
  { name: "Password reset, e-mail step", path: "/auth/password-reset" },
  {
    name: "Password reset, code step",
    path: `/auth/password-reset#email=${accounts.alex.email}&code=${codes.passwordReset}`,
    ready: '[data-screen="/auth/password-reset"]',
    needs: "/auth/password-reset",
    reach: async ({ page }) => {
      await page.goto(appUrl(`/auth/password-reset#email=${accounts.alex.email}&code=${codes.passwordReset}`));
      await page.getByRole("button", { name: "Set new password" }).waitFor();
    },
  },
  {
    name: "Verify e-mail link, broken",
    path: "/auth/verify-email",
    needs: "/auth/verify-email",
    reach: async ({ page }) => {
      await page.goto(appUrl("/auth/verify-email"));
      await page.getByText("Link doesn't work").first().waitFor();
    },
  },
  {
    name: "Verify e-mail link, confirmed",
    path: `/auth/verify-email#email=${accounts.uma.email}&code=${codes.emailConfirmation}`,
    ready: '[data-screen="/auth/verify-email"]',
    needs: "/auth/verify-email",
    reach: async ({ page }) => {
      await page.goto(appUrl(`/auth/verify-email#email=${accounts.uma.email}&code=${codes.emailConfirmation}`));
      await page.getByText("E-mail address confirmed").first().waitFor();
    },
  },
];

// Only routes with a screen of their own: the others still show the stand-in "This
// screen is on its way.", which is nothing a person can use. A route joins here when its
// screen lands.
export const signedInScreens: GalleryScreen[] = [
  { name: "Settings", path: "/settings" },
  {
    name: "Browse, no location yet",
    path: "/",
    reach: async ({ page }) => {
      await page.goto(appUrl("/"));
      await page.getByRole("button", { name: "Set location" }).waitFor();
    },
  },
  {
    name: "Browse, location sheet",
    path: "/",
    ready: '[role="dialog"]',
    reach: async ({ page }) => {
      await page.goto(appUrl("/"));
      await page.getByRole("button", { name: "Change location" }).click();
      await page.getByRole("button", { name: "Use current location" }).waitFor();
    },
  },
  {
    name: "Browse, grid",
    path: "/",
    reach: async ({ page }) => {
      // The device reports a position in Berlin, where the world's profiles are.
      const browser = page.context().browser()!;
      await (await browser.newBrowserCDPSession()).send("Browser.setPermission", {
        permission: { name: "geolocation" },
        setting: "granted",
        origin: "http://app.localhost",
      });
      await (await page.context().newCDPSession(page)).send("Emulation.setGeolocationOverride", { latitude: 52.5201, longitude: 13.4049, accuracy: 25 });
      await page.goto(appUrl("/"));
      await page.getByRole("button", { name: "Change location" }).click();
      await page.getByRole("button", { name: "Use current location" }).click();
      await page.getByRole("list", { name: "Profiles nearby" }).getByRole("listitem").first().waitFor();
      // The pictures, not their empty frames.
      await page.waitForFunction(() => [...document.querySelectorAll(".bw-card-photo")].slice(0, 6).every((i) => (i as HTMLImageElement).complete));
    },
  },
  {
    name: "Browse, filters",
    path: "/",
    ready: '[role="dialog"]',
    reach: async ({ page }) => {
      await page.goto(appUrl("/"));
      await page.getByRole("button", { name: "Filters", exact: true }).click();
      await page.getByRole("dialog", { name: "Filters" }).waitFor();
    },
  },
];

// The session's end comes last: it ends the signed-in part.
export const sessionEndScreens: GalleryScreen[] = [
  {
    name: "Session expired",
    path: "/",
    ready: '[data-gate="token-expired"]',
    reach: async ({ page, service }) => {
      await service.control({ op: "expire-sessions" });
      await page.goto(appUrl("/"));
      await page.locator('[data-gate="token-expired"]').waitFor();
    },
  },
];
