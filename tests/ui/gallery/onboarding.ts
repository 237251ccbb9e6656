import type { Page } from "playwright-core";
import type { GalleryScreen } from "./screens";

// The first start's introduction, one row per step: replayed from wherever the page is,
// walked forward to the step, and skipped again afterwards.

const steps = [
  ["welcome", "Welcome to Qarvo"],
  ["theme", "Choose your look"],
  ["accent", "Pick an accent colour"],
  ["explicit", "Explicit photos"],
  ["notifications", "Notifications"],
  ["location", "Location"],
  ["microphone", "Microphone"],
  ["camera", "Camera"],
  ["updates", "Automatic updates"],
] as const;

async function walkTo(page: Page, index: number): Promise<void> {
  await page.evaluate(() => window.dispatchEvent(new Event("tz:replay-onboarding")));
  await page.getByRole("heading", { level: 1, name: steps[0][1] }).waitFor();
  for (let i = 0; i < index; i++) {
    if (steps[i][0] === "explicit") await page.getByRole("button", { name: "Keep Them Blurred" }).click();
    await page.getByRole("button", { name: i === 0 ? "Get Started" : "Continue", exact: true }).click();
    await page.getByRole("heading", { level: 1, name: steps[i + 1][1] }).waitFor();
  }
}

async function finish(page: Page): Promise<void> {
  const skip = page.getByRole("button", { name: "Skip for now" });
  if (await skip.isVisible()) return skip.click();
  await page.getByRole("button", { name: "Ask me each time" }).click();
  await page.getByRole("button", { name: "Continue", exact: true }).click();
}

export const onboardingScreens: GalleryScreen[] = steps.map(([step], index) => ({
  name: `First start, ${step}`,
  path: "/auth/sign-in",
  ready: `[data-gate="onboarding"][data-step="${step}"]`,
  reach: ({ page }) => walkTo(page, index),
  leave: ({ page }) => finish(page),
}));
