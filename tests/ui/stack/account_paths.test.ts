import type { Page } from "playwright-core";
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openApp, type RunningApp } from "../support/app";
import { appUrl, passOnboarding, waitForScreen } from "../support/user";
import { accounts, codes } from "../support/world";

// The ways into an account besides the password form, through the shipped app against the
// fake service: the e-mail link, a forgotten password, the add-profile mode and an external
// sign-in. The system browser is a stand-in `xdg-open` on the app's search path that logs
// the address and follows it as a browser would, redirects and all, so the fake provider's
// code comes back to the app's loopback listener.

let running: RunningApp;
let page: Page;
let tools: string;
const opened = () => readFileSync(join(tools, "opened.log"), "utf8").split("\n").filter(Boolean);

beforeAll(async () => {
  tools = mkdtempSync(join(tmpdir(), "qarvo-ui-tools-"));
  writeFileSync(join(tools, "opened.log"), "");
  const browser = join(tools, "xdg-open");
  writeFileSync(
    browser,
    [
      "#!/bin/sh",
      `printf '%s\\n' "$1" >> '${join(tools, "opened.log")}'`,
      'exec curl -s -L --max-time 20 --cacert "$QARVO_EXTRA_CA_FILE" -o /dev/null "$1"',
      "",
    ].join("\n"),
  );
  chmodSync(browser, 0o755);
  running = await openApp("signed-out", { env: { PATH: `${tools}:${process.env.PATH ?? ""}` } });
  page = running.page;
  await passOnboarding(page);
  await page.waitForURL(appUrl("/auth/sign-in"));
});

afterAll(async () => {
  await running?.close();
  rmSync(tools, { recursive: true, force: true });
});

const profileNow = () => page.evaluate(() => window.__QARVO_SHELL__!.invoke("auth_state", {}));

// A link opens as a new page load; from the same route only the fragment would change.
async function openLink(path: string) {
  await page.goto(appUrl("/auth/sign-in"));
  await waitForScreen(page, "/auth/sign-in");
  await page.goto(appUrl(path));
}

async function typeCode(code: string) {
  await page.getByLabel("Digit 1 of 6").click();
  await page.keyboard.type(code);
}

describe("the e-mail link", () => {
  it.each([
    { why: "a five-digit code", fragment: `#email=${accounts.uma.email}&code=24681` },
    { why: "a wrong code", fragment: `#email=${accounts.uma.email}&code=${codes.wrong}` },
  ])("says the link does not work for $why", async ({ fragment }) => {
    await openLink(`/auth/verify-email${fragment}`);
    await page.getByRole("heading", { name: "Link doesn't work" }).waitFor();
    // The code is not left in the address.
    expect(new URL(page.url()).hash).toBe("");
  });

  it("confirms the address while signed out and leads to sign-in", async () => {
    await openLink(`/auth/verify-email#email=${accounts.uma.email}&code=${codes.emailConfirmation}`);
    await page.getByRole("heading", { name: "E-mail address confirmed" }).waitFor();
    expect(running.service.requests).toContain("POST /api/v1/auth/email/confirm");
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await waitForScreen(page, "/auth/sign-in");
  });
});

describe("a forgotten password", () => {
  const fresh = "Brand-New-Pass-8";

  it("is replaced with the mailed code, and the new one signs in", async () => {
    await page.goto(appUrl("/auth/sign-in"));
    await page.getByLabel("Email", { exact: true }).fill(`  ${accounts.sam.email} `);
    await page.getByRole("link", { name: "Forgot password?" }).click();
    await page.waitForURL((u) => u.pathname === "/auth/password-reset" && u.searchParams.get("email") === accounts.sam.email);
    expect(await page.getByLabel("Email", { exact: true }).inputValue()).toBe(accounts.sam.email);
    await page.getByRole("button", { name: "Send code" }).click();
    await page.getByText(`If an account uses ${accounts.sam.email}, we sent it a 6-digit code.`, { exact: false }).waitFor();

    const save = page.getByRole("button", { name: "Set new password" });
    await page.getByLabel("New password").fill(fresh);
    await typeCode(codes.wrong);
    await save.click();
    await page
      .getByText("This code is wrong, expired or was already used. Check the e-mail or request a new code.")
      .waitFor();

    await typeCode(codes.passwordReset);
    await save.click();
    await page.waitForURL((u) => u.pathname === "/auth/sign-in" && u.searchParams.get("email") === accounts.sam.email);
    await page.getByText("Password changed. Sign in with your new password.").waitFor();

    await page.getByLabel("Password", { exact: true }).fill(accounts.sam.password);
    await page.getByRole("button", { name: "Sign In", exact: true }).click();
    await page.getByText("Invalid email or password. Please check your credentials and try again.").waitFor();
    await page.getByLabel("Password", { exact: true }).fill(fresh);
    await page.getByRole("button", { name: "Sign In", exact: true }).click();
    await page.waitForURL(appUrl("/"));
    expect(await profileNow()).toBe(Number(accounts.sam.profileId));
  });
});

describe("adding a profile", () => {
  it("titles the sign-in and sign-up screens for the added account, and Cancel goes back", async () => {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.waitForURL(appUrl("/settings"));
    await page.getByRole("button", { name: /Add account/ }).click();
    await page.waitForURL((u) => u.pathname === "/auth/sign-in" && u.search === "?mode=add-profile");
    await page.getByRole("heading", { name: "Add Profile" }).waitFor();
    await page.getByText("Sign in with the account you want to add.").waitFor();

    await page.getByRole("button", { name: "Sign up" }).click();
    await page.waitForURL((u) => u.pathname === "/auth/sign-up" && u.search === "?mode=add-profile");
    await page.getByText("Create a new account to add it to this app.").waitFor();
    // Moves between the screens replaced the entry, so one step back leaves the mode.
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.waitForURL(appUrl("/settings"));
    expect(await profileNow()).toBe(Number(accounts.sam.profileId));
  });
});

describe("an external sign-in", () => {
  const newcomer = "newcomer@example.test";
  let newcomerId = 0;

  async function addWith(provider: "Google" | "Apple") {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: /Add account/ }).click();
    await page.waitForURL((u) => u.search === "?mode=add-profile");
    await page.getByRole("button", { name: `Continue with ${provider}` }).click();
  }

  it("refuses an address that signs in with its password, through the system browser and back", async () => {
    await addWith("Google");
    await page
      .getByText(
        "There's already an account with this e-mail address, and it signs in another way. Signing in with Google doesn't work for it.",
        { exact: false },
      )
      .waitFor();
    const [address] = opened();
    expect(address).toMatch(/\/api\/v1\/auth\/google\/start\?/);
    expect(new URL(address).searchParams.get("return")).toBe("loopback");
    expect(running.service.requests).toContain("POST /api/v1/auth/google");
    expect(await profileNow()).toBe(Number(accounts.sam.profileId));
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.waitForURL(appUrl("/settings"));
  });

  it("creates the account when the provider's identity has none", async () => {
    await running.service.control({ op: "external", email: newcomer });
    await addWith("Apple");
    await page.waitForURL((u) => u.pathname === "/auth/google/sign-up" && u.search === "?mode=add-profile");
    // The added account's titles stand in for "Almost there".
    await page.getByRole("heading", { name: "Add Profile" }).waitFor();
    await page.getByText("Create a new account to add it to this app.").waitFor();
    await page.getByLabel("Date of birth").fill("1992-03-14");
    await page.getByRole("button", { name: "Create account" }).click();
    await page.waitForURL(appUrl("/"));
    newcomerId = Number(await profileNow());
    expect(newcomerId).toBeGreaterThanOrEqual(2001);
    expect(running.service.requests).toContain("POST /api/v1/auth/apple/register");
    expect(opened().at(-1)).toMatch(/\/api\/v1\/auth\/apple\/start\?/);
  });

  it("signs in to the account the provider's identity has", async () => {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: /^Switch to/ }).first().click();
    await page.waitForURL(appUrl("/"));
    expect(await profileNow()).not.toBe(newcomerId);
    await addWith("Google");
    await page.waitForURL(appUrl("/"));
    expect(await profileNow()).toBe(newcomerId);
  });
});
