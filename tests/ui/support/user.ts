import type { Page } from "playwright-core";
import type { SeedAccount } from "./world";

// What a person does in the app, for the full-stack suites: role and label locators, the
// app's own screens, no shortcuts through the bridge.

export const appUrl = (path: string) => `http://app.localhost${path}`;

// The first-run introduction, when it is shown: skipped from its first step.
export async function passOnboarding(page: Page): Promise<void> {
  const skip = page.getByRole("button", { name: "Skip for now" });
  await Promise.race([skip.waitFor(), page.locator("[data-screen]").first().waitFor()]);
  if (await skip.isVisible()) await skip.click();
  await page.locator("[data-screen]").first().waitFor();
}

export async function waitForScreen(page: Page, screen: string): Promise<void> {
  await page.locator(`[data-screen="${screen}"]`).waitFor();
}

// Signs in through the sign-in screen and waits for the first signed-in screen.
export async function signIn(page: Page, account: Pick<SeedAccount, "email" | "password">): Promise<void> {
  if (!page.url().startsWith(appUrl("/auth/sign-in"))) await page.goto(appUrl("/auth/sign-in"));
  await waitForScreen(page, "/auth/sign-in");
  await submitSignIn(page, account);
  await page.waitForURL((url) => !url.pathname.startsWith("/auth/"));
  await page.locator(".main-layout").waitFor();
}

// Fills in the sign-in form and presses "Sign In", leaving the outcome to the caller.
export async function submitSignIn(page: Page, account: Pick<SeedAccount, "email" | "password">): Promise<void> {
  await page.getByLabel("Email", { exact: true }).fill(account.email);
  await page.getByLabel("Password", { exact: true }).fill(account.password);
  await page.getByRole("button", { name: "Sign In", exact: true }).click();
}

// Sets the app's own colour-scheme preference to follow the platform, so a test can show
// either scheme by emulating the platform's; the page reloads to read it.
export async function followSystemScheme(page: Page): Promise<void> {
  await page.evaluate(() => {
    const text = localStorage.getItem("app_preferences");
    const record = (text ? JSON.parse(text) : {}) as Record<string, unknown>;
    localStorage.setItem("app_preferences", JSON.stringify({ ...record, colorScheme: "system" }));
  });
  await page.reload();
}

// Waits for the notices on show to go. A notice stays while the pointer rests on it or while
// a press that began on it has not been released there (a press released elsewhere leaves it
// held), so the pointer is parked in a corner and the press let go first, each as its own step.
export async function letNoticesGo(page: Page): Promise<void> {
  await page.mouse.move(1, 1);
  const toaster = page.locator("[data-sonner-toaster]");
  if ((await toaster.count()) > 0) {
    await toaster.first().dispatchEvent("pointerup");
    await toaster.first().evaluate((list) => list.dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: document.body })));
  }
  await page.locator("[data-sonner-toast]").first().waitFor({ state: "detached", timeout: 30_000 });
}

type Box = { x: number; y: number; width: number; height: number };

// Whether two boxes on screen overlap: a notice over a button hides it from the person.
export function boxesOverlap(a: Box, b: Box): boolean {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The device reports a position in Berlin, where the world's profiles are, and the grid takes
// it as the browse location (through the English labels of the location sheet).
export async function locateInBerlin(page: Page): Promise<void> {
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
}
