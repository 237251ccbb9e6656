import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { appUrl, submitSignIn } from "../support/user";
import { accounts } from "../support/world";

// The account's standing through the shipped app: a permanent ban and its appeal, a timed
// ban that runs out while its card is shown, new terms, and warnings that stay
// acknowledged across a restart.

let running: RunningApp;
let page: Page;

appForSuite((started) => {
  running = started;
  page = started.page;
});


const card = () => page.locator('main[data-screen="account-status"]');

describe("account status", () => {
  it("explains a permanent ban, sends an appeal and shows each answer", async () => {
    await running.service.control({ op: "ban-record", email: accounts.banned.email, subReason: "drugSales", automated: true });
    await submitSignIn(page, accounts.banned);
    await card().getByRole("heading", { name: "Account Banned" }).waitFor();
    await card().getByRole("heading", { name: "Selling drugs" }).waitFor();
    await card().getByText("We have used automated measures in making this decision.").waitFor();

    await card().getByRole("button", { name: "Appeal Ban" }).click();
    const sheet = page.getByRole("dialog", { name: "Appeal Ban" });
    const send = sheet.getByRole("button", { name: "Send appeal" });
    await sheet.getByLabel("Email").fill(accounts.banned.email);
    await sheet.getByLabel("Password", { exact: true }).fill("Wrong-Guess-1");
    await sheet.getByLabel("Why should the ban be lifted?").fill("   ");
    expect(await send.isDisabled()).toBe(true);
    await sheet.getByLabel("Why should the ban be lifted?").fill("I never sold anything; the message was a joke between friends.");
    await send.click();
    await sheet.getByRole("alert").getByText("Wrong e-mail or password.").waitFor();
    expect(await sheet.getByLabel("Password", { exact: true }).inputValue()).toBe("");

    await sheet.getByLabel("Password", { exact: true }).fill(accounts.banned.password);
    await send.click();
    await sheet.getByText("Your appeal was sent. A moderator will review it. If it's granted, you can sign in again.").waitFor();

    await running.service.control({ op: "appeal-answer", email: accounts.banned.email, answer: "granted" });
    await sheet.getByLabel("Password", { exact: true }).fill(accounts.banned.password);
    await send.click();
    await sheet.getByText("Your appeal was granted. You can sign in again.").waitFor();
    await page.keyboard.press("Escape");

    await card().getByRole("button", { name: "Sign Out" }).click();
    await page.waitForURL(appUrl("/auth/sign-in"));
    await card().waitFor({ state: "detached" });
  });

  it("turns a running timed ban into the agreement when it ends, and lets the person back in", async () => {
    await running.service.control({
      op: "timed-ban",
      email: accounts.theo.email,
      endsInSeconds: 6,
      unit: "s",
      reason: "SPAM",
      agreementCompleted: null,
    });
    await submitSignIn(page, accounts.theo);
    await card().getByRole("heading", { name: "Temporarily Banned" }).waitFor();
    await card().getByText(/^Ends in 1m/).waitFor();
    // A temporary ban for spam can't be appealed.
    expect(await card().getByRole("button", { name: /Appeal/ }).count()).toBe(0);

    await card().getByRole("heading", { name: "Agreement Required" }).waitFor({ timeout: 15_000 });
    // The profile's data can be saved first: the backup screen opens over the card, and
    // leaving it brings the card back.
    await card().getByRole("button", { name: "Back up data" }).click();
    await page.waitForURL(appUrl("/settings/data"));
    await card().waitFor({ state: "detached" });
    // It opens on the export of that profile.
    await page.getByRole("dialog", { name: "Export all data" }).waitFor();
    await page.keyboard.press("Escape");
    await page.goBack();
    await card().getByRole("heading", { name: "Agreement Required" }).waitFor();

    const accept = card().getByRole("button", { name: "Accept & Continue" });
    expect(await accept.isDisabled()).toBe(true);
    await card().getByRole("checkbox", { name: "Read and agree to guidelines" }).click();
    await card().getByRole("checkbox", { name: "Read and agreed to guidelines" }).waitFor();
    await accept.click();
    await page.getByText("Agreement accepted").waitFor();
    await card().waitFor({ state: "detached" });
    await page.locator(".main-layout").waitFor();
    expect(running.service.requests).toContain("PUT /api/v1/me/ban/agreement");
  });

  it("asks for new terms, then for the warnings, and both stay answered after a restart", async () => {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: "Logout" }).click();
    await page.getByRole("alertdialog", { name: "Log out?" }).getByRole("button", { name: "Logout" }).click();
    await page.waitForURL(appUrl("/auth/sign-in"));

    await running.service.control({ op: "legal-versions", termsVersion: "10" });
    await running.service.control({ op: "warnings", email: accounts.alex.email, items: [{ warning: "HARASSMENT", count: 2 }] });
    await submitSignIn(page, accounts.alex);

    const legal = page.locator('main[data-screen="legal-agreements"]');
    await legal.getByRole("heading", { name: "Updated Terms" }).waitFor();
    await legal.getByText("Terms of Service").waitFor();
    await legal.getByText("New version available").waitFor();
    // Only the outdated document is listed.
    expect(await legal.getByText("Privacy Policy").count()).toBe(0);
    await legal.getByRole("button", { name: "Accept" }).click();
    await legal.waitFor({ state: "detached" });
    expect(running.service.requests).toContain("PUT /api/v1/me/legal");

    const warnings = page.locator('main[data-screen="account-warnings"]');
    await warnings.getByRole("heading", { name: "Warning" }).waitFor();
    await warnings.getByText("Harassment").waitFor();
    await warnings.getByRole("button", { name: "Why am I seeing this?" }).click();
    await page.getByRole("dialog", { name: "Harassment" }).getByRole("heading", { name: "Respect others" }).waitFor();
    await page.keyboard.press("Escape");
    await warnings.getByRole("button", { name: "I Understand and Agree" }).click();
    await warnings.waitFor({ state: "detached" });
    await page.locator(".main-layout").waitFor();
    expect(running.service.requests).toContain("DELETE /api/v1/me/warnings");

    await running.restart();
    page = running.page;
    await page.locator(".main-layout").waitFor();
    // Both were asked again and neither came back.
    await expect.poll(() => running.service.requests.filter((r) => r === "GET /api/v1/me/warnings").length).toBeGreaterThan(1);
    expect(await page.locator('main[data-screen="account-warnings"], main[data-screen="legal-agreements"]').count()).toBe(0);
  });

  it("shows a warning the service pushes while the app runs, without a restart", async () => {
    await page.locator(".main-layout").waitFor();
    const asked = running.service.requests.filter((r) => r === "GET /api/v1/me/warnings").length;
    await running.service.control({ op: "warnings", email: accounts.alex.email, items: [{ warning: "MILD_INSULTS", count: 1 }] });
    // Nothing asks by time: the list stays as it was until the service says it changed.
    expect(await page.locator('main[data-screen="account-warnings"]').count()).toBe(0);
    const warnings = page.locator('main[data-screen="account-warnings"]');
    // After the previous test's restart the socket may still be connecting, and a push
    // before it is up is lost: say it again until the app has heard it.
    await expect
      .poll(
        async () => {
          await running.service.control({ op: "chat-push", type: "account.changed", data: { change: "warning" } });
          return warnings.getByRole("heading", { name: "Warning" }).isVisible();
        },
        { timeout: 30_000, interval: 2_000 },
      )
      .toBe(true);
    await warnings.getByText("Insults", { exact: true }).waitFor();
    expect(running.service.requests.filter((r) => r === "GET /api/v1/me/warnings").length).toBeGreaterThan(asked);
    await warnings.getByRole("button", { name: "I Understand and Agree" }).click();
    await warnings.waitFor({ state: "detached" });
    await page.locator(".main-layout").waitFor();
  });
});
