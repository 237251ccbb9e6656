import { chromium, type Browser, type Page } from "playwright-core";
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { buildRoot, freePort, markGestureIntroSeen, waitForDevTools, type AppProcess } from "../support/app";
import { passOnboarding, signIn } from "../support/user";

// `make run`'s own path with nothing configured, as a newcomer meets it: scripts/run-app with
// no service, tile host or geocoder in its environment starts the local service, says where
// it runs and which account to sign in with, and the app (headless here) signs in with that
// account, finds places with its own gazetteer, reaches the grid of people and draws its own
// basemap. Ending the script's process group ends the app, and the local service with it.

let script: ChildProcess;
let printed = "";
let browser: Browser;
let page: Page;
let base: string;

const sourceRoot = fileURLToPath(new URL("../../..", import.meta.url));

function exited(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => child.once("exit", () => resolve()));
}

// Until every process of the script's group (the app and its browser) has ended.
async function groupGone(pid: number): Promise<void> {
  for (let i = 0; i < 200; i++) {
    try {
      process.kill(-pid, 0);
    } catch {
      return;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  process.kill(-pid, "SIGKILL");
}

function accepts(address: string): Promise<boolean> {
  const url = new URL(address);
  return new Promise((resolve) => {
    const socket = connect(Number(url.port), url.hostname);
    socket.once("connect", () => (socket.destroy(), resolve(true)));
    socket.once("error", () => resolve(false));
  });
}

beforeAll(async () => {
  base = mkdtempSync(join(tmpdir(), "qarvo-make-run-"));
  const port = await freePort();
  const clean = Object.fromEntries(
    Object.entries(process.env).filter(([k]) => !/^(DISPLAY|WAYLAND_DISPLAY|DBUS_SESSION_BUS_ADDRESS|LOCALAPPDATA|APPDATA|XDG_DATA_HOME|QARVO_)/.test(k)),
  );
  // A process group of its own, as a terminal gives `make run`, so the test can end it whole.
  script = spawn("bash", [join(sourceRoot, "scripts/run-app"), buildRoot()], {
    cwd: sourceRoot,
    env: { ...clean, HOME: base, LOCALAPPDATA: base, QARVO_TEST_DEBUGGING_PORT: String(port) },
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  const orphaned = () => script.pid && process.kill(-script.pid, "SIGKILL");
  process.once("exit", orphaned);
  script.once("exit", () => process.off("exit", orphaned));
  script.stdout!.on("data", (d: Buffer) => (printed += d.toString()));
  script.stderr!.on("data", (d: Buffer) => (printed += d.toString()));
  const app = { child: script, base, output: () => printed } as unknown as AppProcess;
  await waitForDevTools(port, app, 90_000);
  browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { timeout: 30_000 });
  const appPage = () => browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith("http://app.localhost/"));
  for (let i = 0; i < 300 && !appPage(); i++) await new Promise((r) => setTimeout(r, 100));
  if (!appPage()) throw new Error(`the app's page never opened:\n${printed}`);
  page = appPage()!;
  await markGestureIntroSeen(page);
}, 120_000);

afterAll(async () => {
  await browser?.close().catch(() => {});
  if (script?.pid && script.exitCode === null) process.kill(-script.pid, "SIGTERM");
  if (script) await exited(script);
  if (script?.pid) await groupGone(script.pid);
  rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

describe("make run with nothing configured", () => {
  it("says where the local service runs and which account signs in, and the app reaches the grid with it", async () => {
    const service = /Local service: (https:\/\/127\.0\.0\.1:\d+)/.exec(printed)?.[1];
    const account = /Sign in with:\s+(\S+@\S+)\s+\/\s+(\S+)/.exec(printed);
    expect(service, printed).toBeTruthy();
    expect(account, printed).toBeTruthy();
    await passOnboarding(page);
    await signIn(page, { email: account![1], password: account![2] });

    // No geocoder host: the place search is the app's own, accents and case aside.
    await page.getByRole("button", { name: "Set location" }).click();
    const sheet = page.getByRole("dialog", { name: "Location", exact: true });
    const search = sheet.getByRole("searchbox", { name: "Search for a place" });
    const found = sheet.getByRole("list", { name: "Places found" });
    for (const [typed, shown] of [
      ["münchen", "München, Germany"],
      ["Munchen", "München, Germany"],
      ["MUNICH", "Munich, Germany"],
    ]) {
      await search.fill(typed);
      await found.getByRole("button", { name: shown, exact: true }).waitFor();
    }
    await search.fill("Berlin");
    await found.getByRole("button", { name: "Berlin, Germany", exact: true }).click();
    await page.getByRole("list", { name: "Profiles nearby" }).getByRole("listitem").first().waitFor({ timeout: 60_000 });
  });

  it("draws its own basemap without a tile host", async () => {
    await page.getByRole("button", { name: "Map", exact: true }).click();
    await page.locator('[data-map-state="ready"], [data-map-state="failed"]').waitFor({ timeout: 60_000 });
    expect(await page.locator('[data-map-state="ready"]').count()).toBeGreaterThan(0);
  });

  it("stops the local service with the app", async () => {
    const service = /Local service: (https:\/\/127\.0\.0\.1:\d+)/.exec(printed)![1];
    expect(await accepts(service)).toBe(true);
    await browser.close().catch(() => {});
    process.kill(-script.pid!, "SIGTERM");
    await exited(script);
    await expect.poll(() => accepts(service), { timeout: 20_000 }).toBe(false);
  });
});
