import { chromium, type Browser, type Page } from "playwright-core";
import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

// The real app and the fake service as processes, for the full-stack scenarios.

export function buildRoot(): string {
  const root = process.env.QARVO_BUILD_ROOT;
  if (!root) throw new Error("QARVO_BUILD_ROOT names the build folder with qarvo and qarvo_fake_service");
  return root;
}

export interface FakeServiceProcess {
  baseUrl: string;
  caFile: string;
  requests: string[];
  stop(): Promise<void>;
}

function exited(child: ChildProcess): Promise<number | null> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => child.once("exit", (code) => resolve(code)));
}

export async function startFakeService(scenario: "signed-out" | "signed-in"): Promise<FakeServiceProcess> {
  const child = spawn(join(buildRoot(), "tests/support/qarvo_fake_service"), ["--scenario", scenario], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const requests: string[] = [];
  const lines = createInterface({ input: child.stdout! });
  const ready = new Promise<{ baseUrl: string; caFile: string }>((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the fake service ended (${code})`)));
    lines.on("line", (line) => {
      const msg = JSON.parse(line) as { baseUrl?: string; caFile?: string; request?: string };
      if (msg.request) requests.push(msg.request);
      else if (msg.baseUrl && msg.caFile) resolve({ baseUrl: msg.baseUrl, caFile: msg.caFile });
    });
  });
  const { baseUrl, caFile } = await ready;
  return {
    baseUrl,
    caFile,
    requests,
    async stop() {
      child.stdin?.end();
      await exited(child);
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
  stop(): Promise<number | null>;
}

// The shipped executable as a child instance on a private per-user base, with the
// user's display and session bus removed so its Chromium runs headless.
export function startApp(service: FakeServiceProcess, env: Record<string, string>): AppProcess {
  const base = mkdtempSync(join(tmpdir(), "qarvo-ui-stack-"));
  mkdirSync(join(base, "qarvo/instances/t"), { recursive: true });
  const clean = Object.fromEntries(
    Object.entries(process.env).filter(
      ([k]) => !/^(DISPLAY|WAYLAND_DISPLAY|DBUS_SESSION_BUS_ADDRESS|LOCALAPPDATA|APPDATA|QARVO_)/.test(k),
    ),
  );
  const child = spawn(join(buildRoot(), "src/qarvo"), ["--child", "--instance=t"], {
    env: {
      ...clean,
      LOCALAPPDATA: base,
      HOME: base,
      QARVO_API_BASE: service.baseUrl,
      QARVO_EXTRA_CA_FILE: service.caFile,
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout?.on("data", (d: Buffer) => (output += d.toString()));
  child.stderr?.on("data", (d: Buffer) => (output += d.toString()));
  return {
    child,
    base,
    output: () => output,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 10_000);
      const code = await exited(child);
      clearTimeout(timer);
      rmSync(base, { recursive: true, force: true });
      return code;
    },
  };
}

// Waits until the browser's DevTools endpoint answers.
export async function waitForDevTools(port: number, app: AppProcess, limitMs = 30_000): Promise<string> {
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
  close(): Promise<void>;
}

// The shipped app, headless, against the fake service, with Playwright attached to the
// app's own Chromium through the test-only debugging port.
export async function openApp(scenario: "signed-out" | "signed-in"): Promise<RunningApp> {
  const service = await startFakeService(scenario);
  const debuggingPort = await freePort();
  const app = startApp(service, { QARVO_TEST_DEBUGGING_PORT: String(debuggingPort) });
  let browser: Browser | undefined;
  const close = async () => {
    await browser?.close().catch(() => {});
    await app.stop();
    await service.stop();
  };
  try {
    await waitForDevTools(debuggingPort, app);
    browser = await chromium.connectOverCDP(`http://127.0.0.1:${debuggingPort}`);
    for (let i = 0; i < 100; i++) {
      const page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith("http://app.localhost/"));
      if (page) return { service, app, browser, page, debuggingPort, close };
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`the app's page never opened:\n${app.output()}`);
  } catch (e) {
    await close();
    throw e;
  }
}
