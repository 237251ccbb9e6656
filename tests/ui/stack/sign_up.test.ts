import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openApp, type RunningApp } from "../support/app";
import { useLocationInBerlin } from "../support/location";
import { appUrl, boxesOverlap, passOnboarding } from "../support/user";
import { accounts, codes, inviteCodes } from "../support/world";

// A new person's first visit through the shipped app against the fake service: sign up in
// two steps, confirm the e-mail address with its code, sign out, and sign in again.

let running: RunningApp;
let page: Page;
const newcomer = { email: "river@example.test", password: "Green-Field-8" };

beforeAll(async () => {
  running = await openApp();
  page = running.page;
  await passOnboarding(page);
});

afterAll(async () => {
  await running?.close();
});

const email = () => page.getByLabel("Email", { exact: true });
const password = () => page.getByLabel("Password", { exact: true });

describe("a new person", () => {
  it("signs up in two steps, the password rules and the birthday deciding when they may go on", async () => {
    await page.waitForURL(appUrl("/auth/sign-in"));
    await page.getByRole("button", { name: "Sign up" }).click();
    await page.locator('[data-screen="/auth/sign-up"] form[data-step="account"]').waitFor();

    const next = page.getByRole("button", { name: "Continue", exact: true });
    await email().fill(newcomer.email);
    // The service asks for 8 characters with both cases and a digit.
    await password().pressSequentially("Green-F");
    const rules = page.getByRole("list", { name: "Password requirements" });
    await expect.poll(() => rules.locator("li").count()).toBe(3);
    expect(await rules.locator('li[data-met="true"]').count()).toBe(1);
    expect(await next.isDisabled()).toBe(true);
    await password().pressSequentially("ield-8");
    await expect.poll(() => rules.locator('li[data-met="false"]').count()).toBe(0);
    await next.click();

    await page.getByRole("heading", { name: "Almost there" }).waitFor();
    const create = page.getByRole("button", { name: "Create account" });
    const birthday = page.getByLabel("Date of birth");
    // One day short of 18 is refused with the form's own text.
    const now = new Date();
    const tooYoung = new Date(now.getFullYear() - 18, now.getMonth(), now.getDate() + 1);
    const iso = (d: Date) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
    await birthday.fill(iso(tooYoung));
    await page.getByText("You must be at least 18 years old.").waitFor();
    expect(await create.isDisabled()).toBe(true);
    await birthday.fill("1994-06-21");
    const invite = page.getByLabel("Invite code (optional)");
    await invite.pressSequentially(inviteCodes.reusable.toLowerCase());
    expect(await invite.inputValue()).toBe(inviteCodes.reusable);
    await create.click();

    // A refusal shows in an alert: the poll then reports its text.
    await expect
      .poll(async () => (await page.getByRole("alert").allTextContents()).join(" ") || page.url(), { timeout: 20_000 })
      .toBe(appUrl("/"));
    await page.locator(".main-layout").waitFor();
    expect(running.service.requests).toContain("POST /api/v1/auth/register");
    // The welcome notice stands clear of the banner that asks to confirm the address.
    const created = page.locator("[data-sonner-toast]").filter({ hasText: "Account created" });
    const banner = page.getByRole("region", { name: "Please confirm your e-mail address." });
    await created.waitFor();
    await banner.waitFor();
    await expect.poll(async () => boxesOverlap((await created.boundingBox())!, (await banner.boundingBox())!)).toBe(false);
  });

  it("confirms the e-mail address with the 6-digit code and stays signed in", async () => {
    const banner = page.getByRole("region", { name: "Please confirm your e-mail address." });
    await banner.getByRole("button", { name: "Confirm" }).click();
    await page.getByRole("heading", { name: "Confirm your e-mail address" }).waitFor();
    await page.getByText(`We sent a 6-digit code to ${newcomer.email}.`, { exact: false }).waitFor();

    // A wrong code first, typed box by box, then the right one pasted into the first box.
    await page.getByLabel("Digit 1 of 6").focus();
    await page.keyboard.type(codes.wrong);
    await page.getByRole("alert").getByText("Wrong code. Check the e-mail and try again.").waitFor();
    await page.getByLabel("Digit 6 of 6").focus();
    for (let i = 0; i < 6; i++) await page.keyboard.press("Backspace");
    expect(await page.getByLabel("Digit 1 of 6").inputValue()).toBe("");
    await page.keyboard.type(codes.emailConfirmation);

    await page.getByText("E-mail address confirmed").waitFor();
    await page.locator('[data-gate="email-verification"]').waitFor({ state: "detached" });
    await page.locator(".main-layout").waitFor();
    expect(running.service.requests).toContain("POST /api/v1/me/email/verify");
  });

  it("shows the newcomer by the stand-in name, never an id: the own card online with a placeholder, and a chat with someone nameless", async () => {
    await useLocationInBerlin(running);
    const own = page.getByRole("list", { name: "Profiles nearby" }).getByRole("listitem").first().getByRole("button");
    const id = (await own.getAttribute("data-profile"))!;
    expect(await own.locator(".bw-card-name-text").textContent()).toBe("Someone");
    await own.getByText("Online", { exact: true }).waitFor();
    expect(await own.getByText("Offline").count()).toBe(0);
    await own.getByTestId("no-photo").locator("svg").waitFor();

    await running.service.control({ op: "chat-add-conversation", to: id, with: "3456", name: "", messages: [{ type: "Text", body: { text: "Hey there" } }] });
    await page.locator('[data-nav="inbox"]').click();
    const row = page.getByRole("listitem", { name: "Someone", exact: true });
    await row.waitFor({ timeout: 20_000 });
    expect(await page.getByRole("listitem", { name: "3456" }).count()).toBe(0);
    await row.locator(".chat-row-main").click();
    const pane = page.locator("section.thread-pane");
    await expect.poll(() => pane.getAttribute("aria-label"), { timeout: 15_000 }).toBe("Someone");
    await pane.getByText("Hey there").waitFor();
    expect(await pane.locator(".k-avatar").first().textContent()).not.toContain("3");
    await page.goto(appUrl("/"));
    await page.locator(".main-layout").waitFor();
  });

  it("signs out from the settings", async () => {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("heading", { name: "Account", exact: true }).waitFor();
    await page.getByRole("button", { name: "Logout" }).click();
    const dialog = page.getByRole("alertdialog", { name: "Log out?" });
    await dialog.getByText("You will be signed out of your account on this device.").waitFor();
    await dialog.getByRole("button", { name: "Logout" }).click();
    await page.waitForURL(appUrl("/auth/sign-in"));
  });

  it("is refused with the form's text for a wrong password, then signs in with the right one", async () => {
    await email().fill(newcomer.email);
    await password().fill("Wrong-Pass-1");
    await password().press("Enter");
    await page
      .getByRole("alert")
      .getByText("Invalid email or password. Please check your credentials and try again.")
      .waitFor();
    expect(page.url()).toBe(appUrl("/auth/sign-in"));

    await password().fill(newcomer.password);
    const signedInAt = Date.now();
    await page.getByRole("button", { name: "Sign In", exact: true }).click();
    await page.waitForURL(appUrl("/"));
    await page.locator(".main-layout").waitFor();
    // Confirmed before: no banner any more, once the account's assignments (which say
    // whether the address is confirmed) have come in for this sign-in and been drawn.
    await page.waitForFunction(
      (since) =>
        Object.keys(localStorage).some((key) => key.startsWith("open-vemble:assignments:") && (JSON.parse(localStorage.getItem(key)!) as { updatedAt: number }).updatedAt >= since),
      signedInAt,
    );
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await page.getByRole("region", { name: "Please confirm your e-mail address." }).count()).toBe(0);
  });

  it("keeps a known address from signing up twice", async () => {
    await page.goto(appUrl("/auth/sign-up"));
    // Signed in: the sign-up route still shows, as for adding a profile.
    await email().fill(accounts.alex.email);
    await password().fill("Another-Pass-1");
    await page.getByRole("button", { name: "Continue", exact: true }).click();
    await page.getByLabel("Date of birth").fill("1990-01-01");
    await page.getByRole("button", { name: "Create account" }).click();
    await page.getByRole("alert").getByText("An account with this email address already exists.").waitFor();
  });
});
