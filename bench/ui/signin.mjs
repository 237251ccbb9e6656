// Signing in against the fake service's world: from the app's start (a returning user past
// the introduction) to the sign-in screen interactive, beside bare Chromium showing the
// same built page from a file to its first screen; and from pressing "Sign In" to the first
// signed-in screen painted. Medians of the runs.
//
//   node bench/ui/signin.mjs <build dir> [runs]

/* global window, document, MutationObserver, requestAnimationFrame -- in the page's own functions */

import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { devTools, fileCopy, findPage, launchBare, median, spawnAppIn, stop } from "./chromium.mjs";

const here = import.meta.dirname;
const require = createRequire(join(here, "../../ui/package.json"));
const { chromium } = require("playwright-core");

const build = resolve(process.argv[2] ?? "build");
const runs = Number(process.argv[3] ?? 5);
const dist = join(build, "context/ui-dist");
// The world's main account (tests/support/world/README.md).
const alex = { email: "alex@example.test", password: "Sunny-Day-42" };
const signInScreen = '[data-screen="/auth/sign-in"]';

async function startService() {
  const child = spawn(join(build, "services/local/qarvo_local_service"), [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const ready = await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the fake service ended (${code})`)));
    lines.on("line", (line) => {
      const msg = JSON.parse(line);
      if (msg.baseUrl) resolve(msg);
    });
  });
  return { ...ready, stop: () => child.stdin.end() };
}

// The app on `base`, with Playwright attached; `started` is when the process was spawned.
async function launchApp(service, base) {
  const { child, port, started } = await spawnAppIn(build, service, base);
  await devTools(port, child);
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const page = await findPage(browser, "http://app.localhost/");
  return { child, browser, page, started };
}

// A returning user's base: the introduction passed once, then the app closed.
async function preparedBase(service) {
  const base = mkdtempSync(join(tmpdir(), "qarvo-ui-bench-signin-"));
  mkdirSync(join(base, "qarvo/instances/b"), { recursive: true });
  const app = await launchApp(service, base);
  await app.page.getByRole("button", { name: "Skip for now" }).click();
  await app.page.waitForSelector(signInScreen, { timeout: 30_000 });
  await app.browser.close();
  await stop(app.child);
  return base;
}

// Interactive: the sign-in form is there and its button can be pressed.
async function startToSignIn(service, base) {
  const app = await launchApp(service, base);
  try {
    await app.page.getByRole("button", { name: "Sign In", exact: true }).waitFor({ timeout: 30_000 });
    const at = await app.page.evaluate(() => performance.timeOrigin + performance.now());
    return at - app.started;
  } finally {
    await app.browser.close();
    await stop(app.child);
  }
}

// From the press to the first signed-in screen painted (a frame after it is in the page).
async function signInRoundTrips(service, base) {
  const app = await launchApp(service, base);
  const { page } = app;
  const times = [];
  try {
    for (let i = 0; i < runs; i++) {
      await page.goto("http://app.localhost/auth/sign-in");
      await page.getByLabel("Email", { exact: true }).fill(alex.email);
      await page.getByLabel("Password", { exact: true }).fill(alex.password);
      const button = page.getByRole("button", { name: "Sign In", exact: true });
      await button.waitFor();
      await page.evaluate(() => {
        const w = window;
        w.__benchPainted = undefined;
        new MutationObserver((_, observer) => {
          if (!document.querySelector(".main-layout [data-screen]")) return;
          observer.disconnect();
          requestAnimationFrame(() => requestAnimationFrame(() => (w.__benchPainted = performance.now())));
        }).observe(document.body, { childList: true, subtree: true });
        document.querySelector('button[type="submit"]').addEventListener("click", () => (w.__benchPressed = performance.now()), {
          capture: true,
          once: true,
        });
      });
      await button.click();
      await page.waitForFunction(() => window.__benchPainted !== undefined, null, { timeout: 30_000 });
      times.push(await page.evaluate(() => window.__benchPainted - window.__benchPressed));
      await page.evaluate(() => window.__QARVO_SHELL__.invoke("logout", {}));
    }
  } finally {
    await app.browser.close();
    await stop(app.child);
  }
  return times;
}

async function bareToFirstScreen(dir) {
  const { child, port, profile, started } = await launchBare(dir);
  try {
    await devTools(port, child);
    const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
    const page = await findPage(browser, "file://");
    await page.waitForSelector("[data-gate],[data-screen]", { timeout: 30_000 });
    const at = await page.evaluate(() => performance.timeOrigin + performance.now());
    await browser.close();
    return at - started;
  } finally {
    await stop(child);
    rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

const service = await startService();
const base = await preparedBase(service);
const dir = fileCopy(dist);
const app = [];
const bare = [];
let trips;
try {
  for (let i = 0; i < runs; i++) {
    app.push(await startToSignIn(service, base));
    bare.push(await bareToFirstScreen(dir));
  }
  trips = await signInRoundTrips(service, base);
} finally {
  rmSync(dir, { recursive: true, force: true });
  rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  service.stop();
}

const fmt = (ms) => (ms / 1000).toFixed(3);
const trip = median(trips);
console.log(`runs: ${runs}`);
console.log(`app start to sign-in interactive: ${fmt(median(app))} s; bare chromium to its first screen: ${fmt(median(bare))} s`);
console.log(`sign-in round trips (ms): ${trips.map((t) => t.toFixed(0)).join(", ")}`);
console.log(
  `ratio: ui start to sign-in screen interactive vs bare chromium from a file|${fmt(median(app))}|${fmt(median(bare))}|${(median(app) / median(bare)).toFixed(2)}|<= 1.2`,
);
console.log(`ratio: ui sign-in pressed to signed-in screen painted, ms vs 300 ms|${trip.toFixed(0)}|300|${(trip / 300).toFixed(2)}|<= 1.0`);
