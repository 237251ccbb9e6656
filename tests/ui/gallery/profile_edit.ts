import { appUrl } from "../support/user";
import type { GalleryScreen } from "./screens";
import { open } from "./open";

// The own profile's editor and each step of the set-up wizard, which the replay event
// brings up from its first step.

const steps = [
  ["intro", "Welcome! Let's set up your profile"],
  ["photos", "Add your photos"],
  ["about", "About you"],
  ["stats", "Your stats"],
  ["expectations", "What you're looking for"],
  ["visibility", "Who sees what"],
  ["done", "You're all set"],
] as const;

export function profileEditScreens(): GalleryScreen[] {
  return [
    {
      name: "Profile editor",
      path: "/settings/profile-editor",
      reach: async ({ page }) => {
        await open(page, "/settings/profile-editor");
        await page.locator('[data-screen="/settings/profile-editor"]').getByLabel("Display name").waitFor();
      },
    },
    ...steps.map(
      ([step, heading], index): GalleryScreen => ({
        name: `Profile set-up, step ${index + 1} (${step})`,
        path: "/",
        ready: `[data-screen="profile-setup"][data-step="${step}"]`,
        fresh: true,
        reach: async ({ page }) => {
          await page.goto(appUrl("/"));
          await page.locator(".main-layout").waitFor();
          await page.evaluate(() => window.dispatchEvent(new Event("qarvo:replay-profile-setup")));
          const wizard = page.locator('[data-screen="profile-setup"]');
          for (let i = 0; i < index; i++) {
            await wizard.getByRole("button", { name: i === 0 ? "Get started" : "Next" }).click();
            await page.locator(`[data-screen="profile-setup"][data-step="${steps[i + 1][0]}"]`).waitFor();
          }
          await wizard.getByRole("heading", { name: heading }).waitFor();
        },
        leave: async ({ page }) => {
          const wizard = page.locator('[data-screen="profile-setup"]');
          const later = wizard.getByRole("button", { name: step === "done" ? "Let's go" : "Set up later" });
          await later.click();
          await wizard.waitFor({ state: "detached" });
        },
      }),
    ),
  ];
}
