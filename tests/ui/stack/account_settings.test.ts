import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { appUrl, submitSignIn } from "../support/user";
import { accounts, codes } from "../support/world";

// The account page through the shipped app: a new e-mail address confirmed with its code,
// a new password that the next sign-in needs, a consent withdrawn, and the account
// deleted with the e-mailed code.

let running: RunningApp;
let page: Page;
const newEmail = "sam.new@example.test";
const newPassword = "Brand-New-Pass-8";

appForSuite((started) => {
  running = started;
  page = started.page;
});


async function openAccountPage() {
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await page.getByRole("link", { name: "Account" }).click();
  await page.locator('[data-screen="/settings/account"]').waitFor();
}

async function typeCode(code: string) {
  await page.getByLabel("Digit 1 of 6").click();
  await page.keyboard.type(code);
}

const screen = () => page.locator('[data-screen="/settings/account"]');

describe("the account page", () => {
  it("changes the e-mail address with the code sent to it", async () => {
    await running.service.control({ op: "consents", email: accounts.sam.email, consents: ["MAP_VISIBILITY"] });
    await submitSignIn(page, accounts.sam);
    await page.locator(".main-layout").waitFor();
    await openAccountPage();
    await screen().getByRole("button", { name: /E-mail address/ }).getByText(`${accounts.sam.email} · Confirmed`).waitFor();

    await screen().getByRole("button", { name: /E-mail address/ }).click();
    const sheet = page.getByRole("dialog", { name: "Change e-mail address" });
    await sheet.getByLabel("New e-mail address").fill(accounts.alex.email);
    await sheet.getByLabel("Current password").fill(accounts.sam.password);
    await sheet.getByRole("button", { name: "Send code" }).click();
    await sheet.getByRole("alert").getByText("This e-mail address already belongs to another account.").waitFor();

    await sheet.getByLabel("New e-mail address").fill(" Sam.New@Example.TEST ");
    await sheet.getByRole("button", { name: "Send code" }).click();
    await sheet.getByText(`Enter the 6-digit code we sent to ${newEmail}.`).waitFor();
    await typeCode(codes.wrong);
    await sheet.getByRole("alert").getByText(/^This code is wrong, expired or was already used/).waitFor();
    await page.getByLabel("Digit 6 of 6").click();
    for (let i = 0; i < 6; i++) await page.keyboard.press("Backspace");
    await typeCode(codes.emailConfirmation);

    await page.getByText(`Your e-mail address is now ${newEmail}.`).waitFor();
    await sheet.waitFor({ state: "detached" });
    await screen().getByText(`${newEmail} · Confirmed`).waitFor();
    expect(running.service.requests).toContain("PUT /api/v1/me/email");
  });

  it("withdraws a consent after asking", async () => {
    const row = screen().getByRole("button", { name: /Shown on the map/ });
    await row.getByText(/^Agreed on /).waitFor();
    await row.click();
    const dialog = page.getByRole("alertdialog", { name: "Withdraw consent?" });
    await dialog.getByText("You're no longer shown on the map.").waitFor();
    await dialog.getByRole("button", { name: "Withdraw" }).click();
    await page.getByText("Consent withdrawn. You're no longer shown on the map.").waitFor();
    await row.getByText("Not agreed").waitFor();
    expect(running.service.requests).toContain("DELETE /api/v1/me/legal/map-visibility");
  });

  it("opens the accepted documents in a sheet from their rows", async () => {
    for (const [row, text] of [
      ["Terms of Service", "Be kind. Keep it legal. Respect other people's choices."],
      ["Privacy Policy", "We keep what the service needs and nothing more."],
    ] as const) {
      await screen().getByRole("button", { name: new RegExp(`^${row}`) }).click();
      const sheet = page.getByRole("dialog", { name: row });
      await sheet.getByText(text, { exact: false }).waitFor();
      await sheet.getByText(/^Version \d/).waitFor();
      await sheet.getByRole("button", { name: "Close" }).last().click();
      await sheet.waitFor({ state: "detached" });
    }
    expect(running.service.requests).toEqual(expect.arrayContaining(["GET /api/v1/legal/terms", "GET /api/v1/legal/privacy"]));
  });

  it("changes the password, which the next sign-in needs", async () => {
    await screen().getByRole("button", { name: /^Password/ }).click();
    const sheet = page.getByRole("dialog", { name: "Change password" });
    const submit = sheet.getByRole("button", { name: "Change password" });
    await sheet.getByLabel("Current password").fill(accounts.sam.password);
    await sheet.getByLabel("New password", { exact: true }).fill("short");
    await sheet.getByLabel("Repeat new password").fill("short");
    expect(await submit.isDisabled()).toBe(true);
    await sheet.getByLabel("New password", { exact: true }).fill(newPassword);
    await sheet.getByLabel("Repeat new password").fill(`${newPassword}x`);
    await submit.click();
    await sheet.getByRole("alert").getByText("The new passwords don't match.").waitFor();
    await sheet.getByLabel("Repeat new password").fill(newPassword);
    await submit.click();
    await page.getByText("Password changed. Your other devices were signed out.").waitFor();
    await sheet.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: "Logout" }).click();
    await page.getByRole("alertdialog", { name: "Log out?" }).getByRole("button", { name: "Logout" }).click();
    await page.waitForURL(appUrl("/auth/sign-in"));
    await submitSignIn(page, { email: newEmail, password: accounts.sam.password });
    await page.getByRole("alert").waitFor();
    await submitSignIn(page, { email: newEmail, password: newPassword });
    await page.locator(".main-layout").waitFor();
  });

  it("deletes the account with the e-mailed code and returns to the sign-in", async () => {
    await openAccountPage();
    // Reached with the keyboard, as a notice of the sign-in may still stand over the foot of
    // the page: waiting for it to go took over 30 s on a loaded machine, and a keyboard user
    // never waits for it at all.
    await screen().getByRole("button", { name: "Delete account" }).focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("alertdialog", { name: "Delete your account?" });
    const remove = dialog.getByRole("button", { name: "Delete" });
    await dialog.getByText("We sent a 6-digit code to your e-mail address.").waitFor();
    expect(await remove.isDisabled()).toBe(true);
    await typeCode(codes.emailConfirmation);
    await remove.click();
    await page.getByText("Your account was deleted.").waitFor();
    await page.waitForURL(appUrl("/auth/sign-in"));
    expect(running.service.requests.some((r) => r.startsWith("DELETE /api/v1/me?code=246810"))).toBe(true);

    await submitSignIn(page, { email: newEmail, password: newPassword });
    await page.getByRole("alert").waitFor();
  });
});
