import { spawnSync } from "node:child_process";
import { join } from "node:path";
import type { Page } from "playwright-core";
import type { FakeServiceProcess } from "../support/app";
import { appUrl, locateInBerlin } from "../support/user";
import { accounts, codes, passwordPolicy, type SeedAccount, type WorldCommand } from "../support/world";
import { onboardingScreens } from "./onboarding";
import { chatMediaScreens } from "./chat_media";
import { profileEditScreens } from "./profile_edit";
import { profileMediaScreens } from "./profile_media";
import { rightNowScreens } from "./right_now";
import { mapScreens } from "./map";
import { spotMapScreens } from "./spots_map";
import { locationScreens } from "./location";
import { exploreMapScreens } from "./explore_map";
import { groupsAlbumsScreens } from "./groups_albums";
import { interestHealthScreens } from "./interest_health";
import { notificationScreens } from "./notifications";
import { translationScreens } from "./translation";
import { callScreens } from "./calls";
import { automationIssueScreens } from "./automation_issues";
import { updatesAndInboxScreens } from "./updates_and_inbox";
import { backupScreens } from "./backup";
import { browseGestureScreens } from "./browse_gestures";
import { composerToolScreens } from "./composer_tools";
import { messageStateScreens } from "./message_states";
import { open } from "./open";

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
  // `reach` opens its address as a new document even where it differs from the shown one
  // only in its fragment (which would otherwise stay in the same document).
  fresh?: boolean;
  // Undoes what `reach` changed in the world.
  leave?: (ctx: GalleryContext) => Promise<unknown>;
}

// A password the world's policy accepts, for the sign-up steps.
const goodPassword = `Gallery-${"x".repeat(passwordPolicy.minLength)}-1`;

export const signedOutScreens: GalleryScreen[] = [
  { name: "Sign in", path: "/auth/sign-in" },
  {
    name: "Sign up, account step",
    path: "/auth/sign-up",
    // The sign-in providers' buttons come with the native answers on their availability; the
    // sign-in screen left behind has the same buttons.
    ready: '[data-screen="/auth/sign-up"] .auth-external:has(button:has-text("Continue with Apple")):has(button:has-text("Continue with Google"))',
  },
  {
    name: "Sign up, details step",
    path: "/auth/sign-up",
    fresh: true,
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
    fresh: true,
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
    fresh: true,
    reach: async ({ page }) => {
      await page.goto(appUrl(`/auth/password-reset#email=${accounts.alex.email}&code=${codes.passwordReset}`));
      await page.getByRole("button", { name: "Set new password" }).waitFor();
    },
  },
  {
    name: "Verify e-mail link, broken",
    path: "/auth/verify-email",
    fresh: true,
    reach: async ({ page }) => {
      await page.goto(appUrl("/auth/verify-email"));
      await page.getByText("Link doesn't work").first().waitFor();
    },
  },
  {
    name: "Verify e-mail link, confirmed",
    path: `/auth/verify-email#email=${accounts.uma.email}&code=${codes.emailConfirmation}`,
    ready: '[data-screen="/auth/verify-email"]',
    fresh: true,
    reach: async ({ page }) => {
      await page.goto(appUrl(`/auth/verify-email#email=${accounts.uma.email}&code=${codes.emailConfirmation}`));
      await page.getByText("E-mail address confirmed").first().waitFor();
    },
  },
  ...onboardingScreens,
  ...accountStatusScreens(),
];

// The signed-in screens and their states, in the runs the gallery makes of them: each run
// signs in on an app and world of its own, so the runs go on side by side. A row may rely
// on the rows before it in its run, never on another run.
const accountRows: GalleryScreen[] = [
  { name: "Settings", path: "/settings" },
  { name: "Privacy", path: "/settings/privacy", ready: "#privacy-hide-from-explore [role=switch]" },
  { name: "Media & Content", path: "/settings/media", ready: "#media-explicit-content [role=switch]" },
  {
    name: "Photo verification",
    path: "/settings/verification",
    reach: async ({ page }) => {
      await open(page, "/settings/verification");
      await page.getByRole("button", { name: "Start verification" }).waitFor();
    },
  },
  {
    name: "Photo verification, checking",
    path: "/settings/verification",
    reach: async ({ page, service }) => {
      await service.control({ op: "verification", profileId: accounts.alex.profileId, state: "pending" });
      await page.goto(appUrl("/settings/verification"));
      await page.getByRole("heading", { name: "We're checking your selfie" }).waitFor();
    },
    leave: ({ service }) => service.control({ op: "verification", profileId: accounts.alex.profileId, state: "none" }),
  },
  { name: "Add photo or video", path: "/upload" },
  {
    name: "Inbox",
    path: "/chat",
    reach: async ({ page }) => {
      await open(page, "/chat");
      await page.locator('[data-conversation="1001:1002"]').waitFor();
    },
  },
  {
    name: "Conversation, messages of each kind",
    path: "/chat/1001:1002",
    ready: ".thread-pane .thread-list",
    reach: async ({ page }) => {
      await page.goto(appUrl("/chat/1001%3A1002"));
      await page.locator(".thread-pane .thread-message", { hasText: "See you at the lake?" }).waitFor();
      // As a reader's scroll, which begins with their input: the list holds to its newest
      // messages until then.
      await page.locator(".thread-pane .thread-list").evaluate((el) => {
        el.dispatchEvent(new WheelEvent("wheel"));
        el.scrollTop = 0;
      });
      await page.locator(".thread-pane .thread-message", { hasText: "Hi Alex!" }).waitFor();
    },
  },
  {
    name: "Inbox, nothing matches the filters",
    path: "/chat",
    reach: async ({ page }) => {
      await open(page, "/chat");
      await page.getByRole("button", { name: "Right now", exact: true }).click();
      await page.getByText("No conversations match").waitFor();
    },
    leave: async ({ page }) => {
      await page.getByRole("button", { name: "Clear filters" }).first().click();
    },
  },
  { name: "Account settings", path: "/settings/account" },
  {
    name: "Account settings, terms document",
    path: "/settings/account",
    ready: ".legal-sheet-text",
    reach: async ({ page }) => {
      await open(page, "/settings/account");
      await page.getByRole("button", { name: /^Terms of Service/ }).click();
      await page.getByRole("dialog", { name: "Terms of Service" }).locator(".legal-sheet-text").waitFor();
    },
    leave: async ({ page }) => {
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").waitFor({ state: "detached" });
    },
  },
  {
    name: "Privacy, the map consent",
    path: "/settings/privacy",
    ready: '[role="dialog"]',
    reach: async ({ page }) => {
      await open(page, "/settings/privacy");
      await page.getByRole("switch", { name: "Show Me on Map" }).click();
      await page.getByRole("dialog", { name: "Shown on the map" }).waitFor();
    },
    leave: async ({ page }) => {
      await page.getByRole("button", { name: "Not now" }).click();
      await page.getByRole("dialog").waitFor({ state: "detached" });
    },
  },
  ...accountGateScreens(),
];

const profileRows: GalleryScreen[] = [
  ...profileEditScreens(),
  ...profileMediaScreens(),
];

const chatRows: GalleryScreen[] = [
  ...groupsAlbumsScreens(),
  ...interestHealthScreens(),
  ...chatMediaScreens(),
  ...callScreens(),
  ...automationIssueScreens(),
  ...updatesAndInboxScreens(),
  ...composerToolScreens(),
  ...messageStateScreens(),
];

const settingsRows: GalleryScreen[] = [
  { name: "Instance manager", path: "/manager" },
  { name: "Appearance", path: "/settings/customizability" },
  { name: "Regional", path: "/settings/regional", ready: "#cust-time-format [role=radiogroup]" },
  { name: "Behavior", path: "/settings/behavior", ready: "#behavior-double-tap-tap-type [role=radiogroup]" },
  { name: "Optional features", path: "/settings/optional-features", ready: "#cust-show-sexual-health [role=switch]" },
  ...notificationScreens(),
  ...translationScreens(),
  {
    name: "Reset all settings, confirmation",
    path: "/settings/data",
    ready: '[role="alertdialog"]',
    reach: async ({ page }) => {
      await open(page, "/settings/data");
      await page.getByRole("button", { name: "Reset all settings" }).click();
    },
    leave: async ({ page }) => {
      await page.getByRole("button", { name: "Cancel" }).click();
    },
  },
  {
    name: "Quick filter editor",
    path: "/",
    ready: '[role="dialog"]',
    reach: async ({ page }) => {
      await open(page, "/");
      await page.getByRole("button", { name: "Edit quick filters" }).click();
      await page.getByRole("dialog", { name: "Quick Filters" }).waitFor();
    },
  },
  {
    name: "Developer",
    path: "/settings/developer",
    reach: async ({ page }) => {
      await setDeveloperMode(page, true);
      await page.goto(appUrl("/settings/developer"));
    },
  },
  {
    name: "Interface update offer",
    path: "/settings/developer",
    ready: '[data-gate="bundle-update"]',
    reach: async ({ page }) => {
      await open(page, "/settings/developer");
      await page.getByRole("button", { name: "OTA Update Prompt" }).click();
    },
    leave: async ({ page }) => {
      await page.getByRole("button", { name: "Later" }).click();
    },
  },
  {
    name: "Program update prompt",
    path: "/settings/developer",
    ready: '[data-gate="app-update"]',
    reach: async ({ page }) => {
      await open(page, "/settings/developer");
      await page.getByRole("button", { name: "Outdated Update Prompt" }).click();
    },
    leave: async ({ page }) => {
      await page.getByRole("button", { name: "Not Now" }).click();
      await setDeveloperMode(page, false);
      // The reloaded developer screen sends the page on to the settings; the next row's move
      // made before the router listens would be lost to that redirect.
      await page.locator('[data-screen="/settings"]').waitFor();
    },
  },
];

const browseRows: GalleryScreen[] = [
  {
    name: "Browse, no location yet",
    path: "/",
    reach: async ({ page }) => {
      await open(page, "/");
      await page.getByRole("button", { name: "Set location" }).waitFor();
    },
  },
  {
    name: "Browse, location sheet",
    path: "/",
    ready: '[role="dialog"]',
    reach: async ({ page }) => {
      await open(page, "/");
      await page.getByRole("button", { name: "Change location" }).click();
      await page.getByRole("button", { name: "Use current location" }).waitFor();
    },
  },
  {
    name: "Browse, grid",
    path: "/",
    reach: async ({ page }) => {
      await locateInBerlin(page);
      // The pictures, not their empty frames.
      await page.waitForFunction(() => [...document.querySelectorAll(".bw-card-photo")].slice(0, 6).every((i) => (i as HTMLImageElement).complete));
    },
  },
  {
    name: "Browse, filters",
    path: "/",
    ready: '[role="dialog"]',
    reach: async ({ page }) => {
      await open(page, "/");
      await page.getByRole("button", { name: "Filters", exact: true }).click();
      await page.getByRole("dialog", { name: "Filters" }).waitFor();
    },
  },
  ...browseGestureScreens(),
  ...mapScreens(),
  ...locationScreens(),
  ...exploreMapScreens(),
  ...rightNowScreens(),
  ...spotMapScreens(),
];

const dataRows: GalleryScreen[] = [
  { name: "Backup & Restore", path: "/settings/data", ready: "#data-backup-import" },
  {
    name: "Backup & Restore, export sheet",
    path: "/settings/data",
    ready: '[role="dialog"]',
    reach: async ({ page }) => {
      await open(page, "/settings/data");
      await page.getByRole("button", { name: "Export all data" }).click();
      await page.getByRole("dialog", { name: "Export all data" }).waitFor();
    },
    leave: ({ page }) => page.keyboard.press("Escape"),
  },
  ...backupScreens(),
  ...profileScreens(),
];

export const signedInRuns: GalleryScreen[][] = [
  accountRows,
  [...profileRows, ...settingsRows, ...dataRows],
  chatRows,
  browseRows,
];

// A profile page waits for its last section and its pictures.
async function showProfile(page: Page, id: string): Promise<void> {
  await page.goto(appUrl(`/profile/${id}`));
  await page.locator('[data-screen="/profile"]').getByText("Account info").waitFor();
  await page.waitForFunction(() => [...document.querySelectorAll(".pf-photo img")].every((i) => (i as HTMLImageElement).complete));
}

function profileScreens(): GalleryScreen[] {
  return [
    { name: "Profile", path: "/profile/3000", ready: '[data-screen="/profile"]', reach: ({ page }) => showProfile(page, "3000") },
    {
      name: "Profile with trips and songs",
      path: "/profile/3001",
      ready: '[data-screen="/profile"]',
      reach: async ({ page }) => {
        await showProfile(page, "3001");
        await page.getByRole("region", { name: "Favorite songs" }).getByText("Song 2").waitFor();
      },
    },
    {
      name: "Profile, private note",
      path: "/profile/3001",
      ready: '[role="dialog"]',
      reach: async ({ page }) => {
        await showProfile(page, "3001");
        await page.locator('[data-screen="/profile"]').getByRole("button", { name: "More actions" }).click();
        await page.getByRole("menuitem", { name: "Private note", exact: true }).click();
        await page.getByRole("dialog", { name: "Private note" }).getByText("Phone number").waitFor();
      },
      leave: async ({ page }) => {
        await page.keyboard.press("Escape");
      },
    },
    { name: "Profile, official account", path: "/profile/900", ready: '[data-screen="/profile"]', reach: ({ page }) => showProfile(page, "900") },
    {
      name: "Profile, saved copy",
      path: "/profile/1002",
      ready: '[data-screen="/profile"]',
      reach: async ({ page, service }) => {
        await showProfile(page, "1002");
        // The copy is written a moment after the page shows; a reload before would lose it.
        const dataDir = await page.evaluate(() => window.__QARVO_SHELL__!.invoke("plugin:path|resolve_directory", { directory: 14 }) as Promise<string>);
        const saved = () =>
          spawnSync("/usr/bin/sqlite3", [join(dataDir, "chat-1001.sqlite3"), "SELECT count(*) FROM profile_snapshots WHERE profile_id = '1002'"], { encoding: "utf8" }).stdout.trim() === "1";
        for (let i = 0; i < 100 && !saved(); i++) await new Promise((r) => setTimeout(r, 100));
        await service.control({ op: "profile-unavailable", profileId: "1002", on: true });
        await page.reload();
        // A fresh start on a loaded machine, then the service's refusal, before the copy shows.
        await page.getByText("Showing saved profile").waitFor({ timeout: 45_000 });
      },
      leave: ({ service }) => service.control({ op: "profile-unavailable", profileId: "1002", on: false }),
    },
    {
      name: "Friends",
      path: "/settings/friends",
      reach: async ({ page, service }) => {
        await service.control({ op: "profile-link", from: "1003", to: "1001" });
        await page.goto(appUrl("/settings/friends"));
        await page.getByText("Wants to be your friend").waitFor();
      },
      leave: ({ service }) => service.control({ op: "profile-link", from: "1003", to: "1001", remove: true }),
    },
  ];
}

// Developer mode as the preferences record holds it; the page reloads to read it.
async function setDeveloperMode(page: Page, on: boolean): Promise<void> {
  await page.evaluate((value) => {
    const record = JSON.parse(localStorage.getItem("app_preferences") ?? "{}") as Record<string, unknown>;
    localStorage.setItem("app_preferences", JSON.stringify({ ...record, developerMode: value }));
  }, on);
  await page.reload();
}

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

// The account-status card in each of its variants: the world gives an account that standing,
// the person signs in, and the card's own "Sign Out" ends the row.
function accountStatusScreens(): GalleryScreen[] {
  const row = (name: string, account: SeedAccount, heading: string, set: WorldCommand[], undo: WorldCommand[]): GalleryScreen => ({
    name: `Account status, ${name}`,
    path: "/auth/sign-in",
    ready: '[data-screen="account-status"]',
    fresh: true,
    reach: async ({ page, service }) => {
      for (const command of set) await service.control(command);
      await page.goto(appUrl("/auth/sign-in"));
      await page.getByLabel("Email", { exact: true }).fill(account.email);
      await page.getByLabel("Password", { exact: true }).fill(account.password);
      await page.getByRole("button", { name: "Sign In", exact: true }).click();
      await page.getByRole("heading", { name: heading }).waitFor();
    },
    leave: async ({ page, service }) => {
      for (const command of undo) await service.control(command);
      await page.getByRole("button", { name: "Sign Out" }).click();
      // The card stood over the sign-in address, so the address says nothing: the sign-in
      // screen shows once the sign-out has ended natively. The next row's reload before then
      // cut it short and left the app signed in to this account for the rest of the run.
      await page.locator('[data-screen="/auth/sign-in"]').waitFor();
    },
  });
  const { banned, theo, sam } = accounts;
  const spamBan: WorldCommand = { op: "ban-record", email: banned.email, reason: "SPAM", automated: false };
  const timed = (agreementCompleted: boolean | null): WorldCommand[] => [
    { op: "timed-ban", email: theo.email, endsInSeconds: 3 * 86_400 + 5 * 3_600, reason: "drugSales", agreementCompleted },
  ];
  const unrestricted: WorldCommand[] = [{ op: "restriction", email: sam.email, restriction: "" }];
  return [
    row("underage", banned, "Underage Account", [{ op: "ban-record", email: banned.email, underage: true, automated: true }], [spamBan]),
    row("banned", banned, "Account Banned", [spamBan], []),
    row(
      "age verification",
      sam,
      "Age Verification Required",
      [{ op: "restriction", email: sam.email, restriction: "AGE_RESTRICTED", reason: "UK_VERIFICATION_REQUIRED" }],
      unrestricted,
    ),
    row("timed ban agreed", theo, "All Set", timed(true), []),
    row("timed ban needing the agreement", theo, "Agreement Required", timed(false), []),
    row("timed ban running", theo, "Temporarily Banned", timed(null), timed(false)),
    row(
      "restricted",
      sam,
      "Account Restricted",
      [{ op: "restriction", email: sam.email, restriction: "TRUST_VENDOR_REJECTED", reason: "Identity check failed" }],
      unrestricted,
    ),
  ];
}

// The gates over the signed-in app: the world asks for them, a reload shows them, and their
// own button answers them.
function accountGateScreens(): GalleryScreen[] {
  return [
    {
      name: "Updated terms",
      path: "/",
      ready: '[data-screen="legal-agreements"]',
      reach: async ({ page, service }) => {
        await service.control({ op: "legal-versions", termsVersion: "4", privacyVersion: "3" });
        await page.goto(appUrl("/"));
        await page.getByRole("heading", { name: "Updated Terms" }).waitFor();
      },
      leave: async ({ page }) => {
        await page.getByRole("button", { name: "Accept" }).click();
        await page.locator('[data-screen="legal-agreements"]').waitFor({ state: "detached" });
      },
    },
    {
      name: "Account warnings",
      path: "/",
      ready: '[data-screen="account-warnings"]',
      reach: async ({ page, service }) => {
        await service.control({
          op: "warnings",
          email: accounts.alex.email,
          items: [
            { warning: "HARASSMENT", count: 2 },
            { warning: "UNWANTED_MESSAGING", count: 1 },
            { warning: "SOMETHING_NEW", count: 1 },
          ],
        });
        await page.goto(appUrl("/"));
        await page.getByRole("heading", { name: "Warning" }).waitFor();
      },
      leave: async ({ page }) => {
        await page.getByRole("button", { name: "I Understand and Agree" }).click();
        await page.locator('[data-screen="account-warnings"]').waitFor({ state: "detached" });
      },
    },
  ];
}
