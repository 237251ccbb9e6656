import { chromium, type Browser, type Page } from "playwright-core";
import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

import type { WorldCommand } from "./world";

// The real app and the fake service as processes, for the full-stack scenarios. The service
// is the seeded world of tests/support/world/ (see ./world.ts); one service and one app
// start serve a whole suite, and `restart` brings the app back on the same per-user base.

export function buildRoot(): string {
  const root = process.env.QARVO_BUILD_ROOT;
  if (!root) throw new Error("QARVO_BUILD_ROOT names the build folder with qarvo and qarvo_local_service");
  return root;
}

export interface FakeServiceProcess {
  baseUrl: string;
  caFile: string;
  // "<METHOD> <target>" of every answered request, in order.
  requests: string[];
  // "<METHOD> <target>: <why>" of every request the service refused as no call of its
  // catalogue (tests/support/world/catalogue.cpp); `stop` fails the suite when any came.
  refused: string[];
  // Flips one switch of the running world; resolves with the service's acknowledgement
  // (some commands answer with what they made) once it has taken it.
  control(command: WorldCommand): Promise<Record<string, unknown>>;
  stop(): Promise<void>;
}

function exited(child: ChildProcess): Promise<number | null> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => child.once("exit", (code) => resolve(code)));
}

export async function startFakeService(scenario: "signed-out" | "signed-in" = "signed-out"): Promise<FakeServiceProcess> {
  const child = spawn(join(buildRoot(), "services/local/qarvo_local_service"), ["--scenario", scenario], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const orphaned = () => child.kill("SIGKILL");
  process.once("exit", orphaned);
  child.once("exit", () => process.off("exit", orphaned));
  const requests: string[] = [];
  const refused: string[] = [];
  const waiting = new Map<number, { resolve: (ack: Record<string, unknown>) => void; reject: (e: Error) => void }>();
  let nextId = 1;
  const lines = createInterface({ input: child.stdout! });
  const ready = new Promise<{ baseUrl: string; caFile: string }>((resolve, reject) => {
    child.once("exit", (code) => {
      reject(new Error(`the fake service ended (${code})`));
      for (const w of waiting.values()) w.reject(new Error(`the fake service ended (${code})`));
      waiting.clear();
    });
    lines.on("line", (line) => {
      const msg = JSON.parse(line) as {
        baseUrl?: string;
        caFile?: string;
        request?: string;
        refused?: string;
        ack?: number | null;
        error?: string;
      };
      if (msg.request) requests.push(msg.request);
      else if (msg.refused) refused.push(msg.refused);
      else if (msg.baseUrl && msg.caFile) resolve({ baseUrl: msg.baseUrl, caFile: msg.caFile });
      else if (typeof msg.ack === "number") {
        const w = waiting.get(msg.ack);
        waiting.delete(msg.ack);
        if (msg.error) w?.reject(new Error(`the fake service refused the command: ${msg.error}`));
        else w?.resolve(msg);
      }
    });
  });
  const { baseUrl, caFile } = await ready;
  return {
    baseUrl,
    caFile,
    requests,
    refused,
    control(command) {
      const id = nextId++;
      return new Promise<Record<string, unknown>>((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        child.stdin!.write(`${JSON.stringify({ id, ...command })}\n`);
      });
    },
    async stop() {
      child.stdin?.end();
      await exited(child);
      if (refused.length > 0)
        throw new Error(`the app made ${refused.length} call(s) the service does not have:\n  ${refused.join("\n  ")}`);
    },
  };
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() => resolve(typeof address === "object" && address ? address.port : 0));
    });
  });
}

export interface AppProcess {
  child: ChildProcess;
  // The private per-user base (LOCALAPPDATA and HOME).
  base: string;
  output(): string;
  // Ends the app; the base is removed unless `keepBase` (for a restart on it).
  stop(options?: { keepBase?: boolean }): Promise<number | null>;
}

export const musicClientId = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
export const musicClientSecret = "5ec2e75ec2e75ec2e75ec2e75ec2e7aa";

// The shipped executable as a child instance on a private per-user base, with the
// user's display and session bus removed so its Chromium runs headless. `base` reuses the
// per-user base of an earlier start; `args` replace the child-instance arguments (the
// manager starts with "--manager").
export function startApp(
  service: FakeServiceProcess,
  env: Record<string, string>,
  base?: string,
  args: string[] = ["--child", "--instance=t"],
): AppProcess {
  base ??= mkdtempSync(join(tmpdir(), "qarvo-ui-stack-"));
  mkdirSync(join(base, "qarvo/instances/t"), { recursive: true });
  const clean = Object.fromEntries(
    Object.entries(process.env).filter(
      ([k]) => !/^(DISPLAY|WAYLAND_DISPLAY|DBUS_SESSION_BUS_ADDRESS|LOCALAPPDATA|APPDATA|QARVO_)/.test(k),
    ),
  );
  const child = spawn(join(buildRoot(), "src/qarvo"), args, {
    env: {
      ...clean,
      LOCALAPPDATA: base,
      HOME: base,
      QARVO_API_BASE: service.baseUrl,
      QARVO_EXTRA_CA_FILE: service.caFile,
      // The outside translation providers are the fake's stand-ins.
      QARVO_TRANSLATION_BASE: `${service.baseUrl}/fake-providers`,
      // The basemap host is the fake too: its styles and drawn tiles.
      QARVO_TILE_BASE: service.baseUrl,
      // So are the geocoder and the IP-location service.
      QARVO_GEOCODER_BASE: service.baseUrl,
      QARVO_IP_LOCATION_URL: `${service.baseUrl}/ip-location`,
      // The music service's accounts and Web API hosts too, with the only credentials its
      // stand-in takes (World::music_client_id and music_client_secret).
      QARVO_MUSIC_ACCOUNTS_BASE: `${service.baseUrl}/music-accounts`,
      QARVO_MUSIC_API_BASE: `${service.baseUrl}/music-api`,
      QARVO_MUSIC_CLIENT_ID: musicClientId,
      QARVO_MUSIC_CLIENT_SECRET: musicClientSecret,
      // The interface updater asks the fake download host, never the real one.
      QARVO_TEST_HOTSWAP_ENDPOINT: `${service.baseUrl}/ota/{{channel}}/latest.json`,
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  // A suite that times out before its clean-up must not leave the app behind.
  const orphaned = () => child.kill("SIGKILL");
  process.once("exit", orphaned);
  child.once("exit", () => process.off("exit", orphaned));
  let output = "";
  child.stdout?.on("data", (d: Buffer) => (output += d.toString()));
  child.stderr?.on("data", (d: Buffer) => (output += d.toString()));
  return {
    child,
    base,
    output: () => output,
    async stop(options) {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 10_000);
      const code = await exited(child);
      clearTimeout(timer);
      if (!options?.keepBase) rmSync(base!, { recursive: true, force: true });
      return code;
    },
  };
}

// Waits until the browser's DevTools endpoint answers.
export async function waitForDevTools(port: number, app: AppProcess, limitMs = 60_000): Promise<string> {
  const until = Date.now() + limitMs;
  for (;;) {
    try {
      const res = await fetch(`http://127.0.0.1:${port}/json/version`);
      if (res.ok) return ((await res.json()) as { webSocketDebuggerUrl: string }).webSocketDebuggerUrl;
    } catch {
      // not listening yet
    }
    if (app.child.exitCode !== null) throw new Error(`the app ended early:\n${app.output()}`);
    if (Date.now() > until) throw new Error(`no DevTools endpoint on port ${port}:\n${app.output()}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export interface RunningApp {
  service: FakeServiceProcess;
  app: AppProcess;
  browser: Browser;
  // The app's own page at http://app.localhost/.
  page: Page;
  debuggingPort: number;
  // Ends the app and starts it again on the same per-user base (its session, saved
  // accounts and page storage kept); `app`, `browser` and `page` then name the new start.
  restart(): Promise<void>;
  close(): Promise<void>;
  // The page's last console lines and uncaught errors, across restarts, for a failed test's report.
  consoleTail(): string[];
}

const consoleLines = 200;

export async function markGestureIntroSeen(page: Page) {
  const mark = () => {
    if (location.origin === "http://app.localhost" && localStorage.getItem("tz-grid-gestures-intro-seen") === null)
      localStorage.setItem("tz-grid-gestures-intro-seen", "true");
  };
  await page.addInitScript(mark);
  // The page already open may be mid-load; the script above covers its next document.
  for (let i = 0; i < 20; i++) {
    if (await page.evaluate(mark).then(() => true, () => false)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function attach(app: AppProcess, debuggingPort: number): Promise<{ browser: Browser; page: Page }> {
  await waitForDevTools(debuggingPort, app);
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${debuggingPort}`, { timeout: 30_000 });
  for (let i = 0; i < 100; i++) {
    const page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith("http://app.localhost/"));
    if (page) return { browser, page };
    await new Promise((r) => setTimeout(r, 100));
  }
  await browser.close().catch(() => {});
  throw new Error(`the app's page never opened:\n${app.output()}`);
}

// The shipped app, headless, against the fake service, with Playwright attached to the
// app's own Chromium through the test-only debugging port. With `service` the suite's own
// running world is used (and left running by `close`); otherwise one is started. `env`
// adds to the app's environment (a search path with stand-ins for the desktop's tools).
// The grid's one-time gesture introduction counts as seen unless `gestureIntro` asks for it,
// so suites about other things are not stopped by it. The page is shown as to a desktop user
// with a mouse (fine pointer, hover) unless `pointer` asks for a touch screen, or for a
// browser that reports no pointer at all.
export async function openApp(
  scenario: "signed-out" | "signed-in" = "signed-out",
  options: { service?: FakeServiceProcess; args?: string[]; env?: Record<string, string>; gestureIntro?: boolean; pointer?: "mouse" | "touch" | "none" } = {},
): Promise<RunningApp> {
  const service = options.service ?? (await startFakeService(scenario));
  const ownService = !options.service;
  const tail: string[] = [];
  const note = (line: string) => {
    tail.push(`${new Date().toISOString().slice(11, 23)} ${line.length > 400 ? `${line.slice(0, 400)}…` : line}`);
    if (tail.length > consoleLines) tail.shift();
  };
  const start = async (base?: string) => {
    const debuggingPort = await freePort();
    const pointer: Record<string, string> = options.pointer && options.pointer !== "mouse" ? { QARVO_TEST_POINTER: options.pointer } : {};
    const app = startApp(service, { ...options.env, ...pointer, QARVO_TEST_DEBUGGING_PORT: String(debuggingPort) }, base, options.args);
    try {
      const attached = await attach(app, debuggingPort);
      attached.page.on("console", (m) => note(`[${m.type()}] ${m.text()}`));
      attached.page.on("pageerror", (e) => note(`[pageerror] ${e.message}`));
      if (!options.gestureIntro) await markGestureIntroSeen(attached.page);
      // QARVO_TEST_REDUCED_MOTION=1 shows the page as to a user who asked the desktop for less
      // motion. Chromium here draws every frame in software: an endless spinner or shimmer, or
      // a sheet sliding in, kept the display compositor busy while a case only waited on it.
      if (process.env.QARVO_TEST_REDUCED_MOTION === "1") await attached.page.emulateMedia({ reducedMotion: "reduce" });
      return { app, debuggingPort, ...attached };
    } catch (e) {
      await app.stop({ keepBase: base !== undefined });
      throw e;
    }
  };
  let first;
  try {
    first = await start();
  } catch (e) {
    if (ownService) await service.stop();
    throw e;
  }
  const running: RunningApp = {
    service,
    ...first,
    async restart() {
      await running.browser.close().catch(() => {});
      await running.app.stop({ keepBase: true });
      Object.assign(running, await start(running.app.base));
    },
    async close() {
      await running.browser.close().catch(() => {});
      await running.app.stop();
      if (ownService) await service.stop();
    },
    consoleTail: () => [...tail],
  };
  return running;
}
