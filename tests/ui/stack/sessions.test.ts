import type { Page } from "playwright-core";
import { readFileSync, readdirSync, readlinkSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { RunningApp } from "../support/app";
import { appForSuite } from "../support/suite";
import { appUrl, submitSignIn } from "../support/user";
import { accounts } from "../support/world";

// Sessions through the shipped app against the fake service: two saved accounts and the
// switch between them, an expired session, a ban that outlives a restart, and the rule
// that only the app's own main frame may call the app's commands.

let running: RunningApp;
let page: Page;

appForSuite((started) => {
  running = started;
  page = started.page;
});


// The profile databases the app process holds open, by profile id.
function openProfileDatabases(): string[] {
  const pid = running.app.child.pid!;
  const ids = new Set<string>();
  const scan = (p: number) => {
    for (const fd of readdirSync(`/proc/${p}/fd`)) {
      try {
        const m = /chat-(\d+)\.sqlite3$/.exec(readlinkSync(`/proc/${p}/fd/${fd}`));
        if (m) ids.add(m[1]);
      } catch {
        // closed meanwhile
      }
    }
  };
  scan(pid);
  // Helpers the app started hold nothing of the page's databases, but look anyway.
  for (const child of readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").split(" ").filter(Boolean)) {
    try {
      scan(Number(child));
    } catch {
      // gone
    }
  }
  return [...ids].sort();
}

// Waits until the app has sent the service nothing for a while.
async function servicePausedFor(quietMs: number): Promise<void> {
  let seen = -1;
  await expect
    .poll(
      () => {
        const now = running.service.requests.length;
        const quiet = now === seen;
        seen = now;
        return quiet;
      },
      { timeout: 60_000, interval: quietMs },
    )
    .toBe(true);
}

describe("sessions", () => {
  it("refuses the app's commands to a frame of another origin", async () => {
    await page.evaluate(() => {
      const frame = document.createElement("iframe");
      frame.id = "foreign";
      // Sandboxed without same-origin: the frame's document has an origin of its own.
      frame.setAttribute("sandbox", "allow-scripts");
      frame.srcdoc = "<!doctype html><title>foreign</title>";
      document.body.append(frame);
    });
    const foreign = await (await page.waitForSelector("#foreign")).contentFrame();
    expect(foreign).not.toBeNull();
    await foreign!.waitForLoadState();
    const outcome = await foreign!.evaluate(async () => {
      const shell = (window as unknown as { __QARVO_SHELL__?: { invoke(c: string, a: unknown): Promise<unknown> } }).__QARVO_SHELL__;
      if (!shell) return "no bridge";
      try {
        await Promise.race([
          shell.invoke("request", { method: "GET", path: "/api/v1/me" }),
          new Promise((_, reject) => setTimeout(() => reject(new Error("no answer")), 5000)),
        ]);
        return "answered";
      } catch (e) {
        return `refused: ${e instanceof Error ? e.message : JSON.stringify(e)}`;
      }
    });
    expect(outcome).not.toBe("answered");
    // The main frame's own call still works.
    expect(await page.evaluate(() => window.__QARVO_SHELL__!.invoke("auth_state", {}))).toBeNull();
    expect(running.service.requests.filter((r) => r === "GET /api/v1/me")).toEqual([]);
    await page.evaluate(() => document.getElementById("foreign")?.remove());
  });

  it("adds a second account, which takes over with its own profile database", async () => {
    await submitSignIn(page, accounts.alex);
    await page.waitForURL(appUrl("/"));
    await expect.poll(openProfileDatabases).toEqual([accounts.alex.profileId]);

    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: /Add account/ }).click();
    await page.waitForURL((u) => u.pathname === "/auth/sign-in" && u.search === "?mode=add-profile");
    await page.getByRole("heading", { name: "Add Profile" }).waitFor();
    await submitSignIn(page, accounts.sam);
    await page.waitForURL(appUrl("/"));
    await expect.poll(openProfileDatabases).toEqual([accounts.sam.profileId]);

    expect(await page.evaluate(() => window.__QARVO_SHELL__!.invoke("auth_state", {}))).toBe(Number(accounts.sam.profileId));

    // Both accounts are saved: Sam's settings offer Alex, and switching back opens
    // Alex's own database again.
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("heading", { name: "Account", exact: true }).waitFor();
    const switchTo = page.getByRole("button", { name: /^Switch to/ });
    await expect.poll(() => switchTo.count()).toBe(1);
    await switchTo.click();
    await page.waitForURL(appUrl("/"));
    await expect.poll(openProfileDatabases).toEqual([accounts.alex.profileId]);
    expect(await page.evaluate(() => window.__QARVO_SHELL__!.invoke("auth_state", {}))).toBe(Number(accounts.alex.profileId));

    // Sam's picture was kept while Sam was signed in, so the switcher shows it from here.
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const samRow = page.locator(".account-row").filter({ has: page.getByRole("button", { name: /^Switch to/ }) });
    await expect.poll(() => samRow.locator("img").getAttribute("src")).toMatch(/^data:image\/jpeg;base64,\/9j\//);
    expect(running.service.requests).toContain(`GET /images/thumb/75x75/p${accounts.sam.profileId}a`);
  });

  it("shows the session-expired screen once the service stops taking the session", { timeout: 150_000 }, async () => {
    // A page still busy from the account switch could meet the expiry itself and be
    // reloaded away before it shows it; the next start would then find no session at all.
    await servicePausedFor(2_000);
    await running.service.control({ op: "expire-sessions" });
    // The calls of the next start meet the expired session.
    await page.reload();
    const expired = page.locator('[data-screen="session-expired"]');
    // A busy machine can take a while to give up on the session: every call of the start
    // meets the refusal and the refresh is retried before the session is declared over.
    await expired.getByRole("heading", { name: "Session Expired" }).waitFor({ timeout: 100_000 });
    await expired.getByText("Your login token has expired. Please sign in again to continue.").waitFor();
    await expired.getByRole("button", { name: "Sign In Again" }).click();
    await page.waitForURL(appUrl("/auth/sign-in"));
  });

  it("shows the ban screen for a banned account, and again after a restart", async () => {
    await submitSignIn(page, accounts.banned);
    const banned = page.locator('main[data-gate="account-banned"]');
    await banned.getByRole("heading", { name: "Account Banned" }).waitFor();
    expect(await page.getByRole("alert").count()).toBe(0);

    await running.restart();
    page = running.page;
    await running.page.locator('main[data-gate="account-banned"]').getByRole("heading", { name: "Account Banned" }).waitFor();
  });
});
