// What the UI benches share: Chromium and the app started as process groups of their
// own, their DevTools ports awaited, and the built page copied so a browser opens it
// from a file.

import { spawn } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { freePort } from "./ports.mjs";

export const chromiumPath = process.env.QARVO_CHROMIUM ?? "/usr/bin/chromium";

// Runs work under a sampled CPU profile of the page, written to <dir>/<name>.cpuprofile;
// without a folder it only runs the work.
export async function cpuProfiled(cdp, dir, name, work) {
  if (!dir) return work();
  mkdirSync(dir, { recursive: true });
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await cdp.send("Profiler.start");
  try {
    return await work();
  } finally {
    const { profile } = await cdp.send("Profiler.stop");
    writeFileSync(join(dir, `${name}.cpuprofile`), JSON.stringify(profile));
  }
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The environment without a display, a session bus, a per-user base or the app's own
// settings, so every browser runs headless and on its own.
export const cleanEnv = () =>
  Object.fromEntries(
    Object.entries(process.env).filter(([k]) => !/^(DISPLAY|WAYLAND_DISPLAY|DBUS_SESSION_BUS_ADDRESS|LOCALAPPDATA|QARVO_)/.test(k)),
  );

export async function devTools(port, child) {
  for (;;) {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/json/version`);
      if (r.ok) return;
    } catch {
      // not yet
    }
    if (child.exitCode !== null) throw new Error("process ended before its DevTools port opened");
    await sleep(20);
  }
}

export async function findPage(browser, prefix) {
  for (;;) {
    const page = browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(prefix));
    if (page) return page;
    await sleep(20);
  }
}

// Ends the process and everything it started (its own process group).
export async function stop(child) {
  const gone = new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once("exit", r)));
  try {
    process.kill(-child.pid, "SIGTERM");
  } catch {
    // already gone
  }
  await gone;
  await sleep(200);
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch {
    // nothing left
  }
}

// The built page in a folder of its own: absolute asset paths made relative.
export function fileCopy(dist) {
  const dir = mkdtempSync(join(tmpdir(), "qarvo-ui-bench-dist-"));
  cpSync(dist, dir, { recursive: true });
  const index = join(dir, "index.html");
  writeFileSync(index, readFileSync(index, "utf8").replace(/(src|href)="\//g, '$1="./'));
  return dir;
}

// Bare Chromium opening that copy, with file access allowed; `started` is when it was
// asked to start.
export async function launchBare(dir) {
  const profile = mkdtempSync(join(tmpdir(), "qarvo-ui-bench-profile-"));
  const port = await freePort();
  const started = Date.now();
  const child = spawn(
    chromiumPath,
    [
      "--headless=new",
      "--no-sandbox",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--allow-file-access-from-files",
      `--user-data-dir=${profile}`,
      "--remote-debugging-address=127.0.0.1",
      `--remote-debugging-port=${port}`,
      `file://${dir}/index.html`,
    ],
    { env: cleanEnv(), stdio: "ignore", detached: true },
  );
  return { child, port, profile, started };
}

// The shipped app as a child instance on its own per-user base, with the test-only
// DevTools port, in a process group of its own (`stop` ends it).
export function spawnApp(build, base, port) {
  return spawn(join(build, "src/qarvo"), ["--child", "--instance=b"], {
    env: { ...cleanEnv(), LOCALAPPDATA: base, HOME: base, QARVO_TEST_DEBUGGING_PORT: String(port) },
    stdio: "ignore",
    detached: true,
  });
}

// Playwright on the app's own page, once its DevTools port answers.
export async function attachApp(chromium, port, child) {
  await devTools(port, child);
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  return { browser, page: await findPage(browser, "http://app.localhost/") };
}

// The seeded account most benches sign in as.
export const alex = { email: "alex@example.test", password: "Sunny-Day-42" };

// Past the first-run introduction where it offers a skip, then signed in through the
// sign-in screen as a person is; resolves once the page sits in the signed-in layout.
export async function signInThroughScreens(page, account = alex) {
  const skip = page.getByRole("button", { name: "Skip for now" });
  await Promise.race([skip.waitFor({ timeout: 60_000 }), page.locator("[data-screen]").first().waitFor({ timeout: 60_000 })]);
  if (await skip.isVisible()) await skip.click();
  await page.goto("http://app.localhost/auth/sign-in");
  await page.locator('[data-screen="/auth/sign-in"]').waitFor({ timeout: 60_000 });
  await page.getByLabel("Email", { exact: true }).fill(account.email);
  await page.getByLabel("Password", { exact: true }).fill(account.password);
  await page.getByRole("button", { name: "Sign In", exact: true }).click();
  await page.waitForURL((url) => !url.pathname.startsWith("/auth/"), { timeout: 60_000 });
  await page.locator(".main-layout").waitFor({ timeout: 60_000 });
}

// The browse location set as a person sets it: the device position (Berlin's centre, the
// permission granted) taken through "Set location" and "Use current location".
export async function useDevicePositionThroughScreens(browser, page) {
  await (await browser.newBrowserCDPSession()).send("Browser.setPermission", {
    permission: { name: "geolocation" },
    setting: "granted",
    origin: "http://app.localhost",
  });
  await (await page.context().newCDPSession(page)).send("Emulation.setGeolocationOverride", { latitude: 52.5201, longitude: 13.4049, accuracy: 25 });
  await page.getByRole("button", { name: "Set location" }).click();
  await page.getByRole("button", { name: "Use current location" }).click();
}

// Ends the app, giving it 10 s to close its files, then ends what is left of its group.
export async function stopApp(child) {
  await Promise.race([stop(child), sleep(10_000)]);
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch {
    // nothing left
  }
}


// The fake service of the build, with `control` for the world's switches (and its
// outages), `nextRequest` to wait for a request it answers; `stop` ends it.
export async function startFakeService(build) {
  const child = spawn(join(build, "services/local/qarvo_local_service"), [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const acks = new Map();
  const watchers = new Set();
  let next = 1;
  const ready = await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`the fake service ended (${code})`)));
    lines.on("line", (line) => {
      const msg = JSON.parse(line);
      if (msg.baseUrl) resolve(msg);
      else if (typeof msg.ack === "number") acks.get(msg.ack)?.(msg);
      else if (typeof msg.request === "string") for (const watch of watchers) watch(msg.request);
    });
  });
  // The next request whose "<method> <target>" passes `test`.
  const nextRequest = (test) =>
    new Promise((resolve) => {
      const watch = (request) => {
        if (!test(request)) return;
        watchers.delete(watch);
        resolve(request);
      };
      watchers.add(watch);
    });
  const control = (command) =>
    new Promise((resolve) => {
      const id = next++;
      acks.set(id, resolve);
      child.stdin.write(`${JSON.stringify({ id, ...command })}\n`);
    });
  return { ...ready, control, nextRequest, stop: () => child.stdin.end() };
}

// The shipped app as a child instance on the per-user base `base`, talking to `service`,
// with the test-only DevTools port; `started` is when the process was spawned.
export async function spawnAppIn(build, service, base) {
  const port = await freePort();
  const started = Date.now();
  const child = spawn(join(build, "src/qarvo"), ["--child", "--instance=b"], {
    env: {
      ...cleanEnv(),
      LOCALAPPDATA: base,
      HOME: base,
      QARVO_API_BASE: service.baseUrl,
      QARVO_EXTRA_CA_FILE: service.caFile,
      // The basemap, the geocoder and IP location are the fake's too: nothing leaves the machine.
      QARVO_TILE_BASE: service.baseUrl,
      QARVO_GEOCODER_BASE: service.baseUrl,
      QARVO_IP_LOCATION_URL: `${service.baseUrl}/ip-location`,
      QARVO_TEST_DEBUGGING_PORT: String(port),
    },
    stdio: "ignore",
    detached: true,
  });
  return { child, port, started };
}

// The same on a fresh base of its own (`stopApp` ends it; the caller removes `base`).
export async function spawnAppOn(build, service, name) {
  const base = mkdtempSync(join(tmpdir(), `qarvo-ui-bench-${name}-`));
  mkdirSync(join(base, "qarvo/instances/b"), { recursive: true });
  const { child, port } = await spawnAppIn(build, service, base);
  return { child, port, base };
}

// The app signed in through the screens against a fresh fake service and then left to
// itself, for the benches that watch the native process alone: the bench's own DevTools
// client goes first, so none of its work is counted, and what sign-in starts (the first
// reads, the realtime connection, the badge counts) gets `settleMs` to settle. `run` gets
// the service and the app's process; both are ended afterwards, however it ends.
export async function withSettledApp(chromium, build, name, settleMs, run) {
  const service = await startFakeService(build);
  const { child, port, base } = await spawnAppOn(build, service, name);
  try {
    const { browser, page } = await attachApp(chromium, port, child);
    await signInThroughScreens(page);
    await browser.close();
    await sleep(settleMs);
    return await run({ service, child });
  } finally {
    await stopApp(child);
    service.stop();
    rmSync(base, { recursive: true, force: true });
  }
}

// A process and every process it started, as far as they are still running.
function treePids(pid) {
  const pids = [];
  const walk = (p) => {
    try {
      for (const task of readdirSync(`/proc/${p}/task`))
        for (const c of readFileSync(`/proc/${p}/task/${task}/children`, "utf8").split(" ").filter(Boolean)) walk(Number(c));
      pids.push(p);
    } catch {
      // gone meanwhile
    }
  };
  walk(pid);
  return pids;
}

// Resident memory of a process and everything it started, in bytes.
export function treeRss(pid) {
  let total = 0;
  for (const p of treePids(pid)) {
    try {
      const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${p}/status`, "utf8"));
      if (m) total += Number(m[1]) * 1024;
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

// CPU time so far (user and system, ms) of a process and everything it started, by kind:
// a browser process by its --type (the browser itself as "browser"), anything else by
// its program's name. Load on the machine stretches frames but hardly this.
export function treeCpu(pid) {
  const byKind = {};
  for (const p of treePids(pid)) {
    try {
      // Chromium's children rewrite their command line as one text: the type is looked for in it.
      const type = /(?:^|[\s\0])--type=([\w-]+)/.exec(readFileSync(`/proc/${p}/cmdline`, "utf8"))?.[1];
      const program = readFileSync(`/proc/${p}/comm`, "utf8").trim();
      const kind = type ?? (program === "chromium" ? "browser" : program);
      // utime and stime, the 14th and 15th fields, in clock ticks of 10 ms on Linux.
      const fields = readFileSync(`/proc/${p}/stat`, "utf8").split(") ")[1].split(" ");
      byKind[kind] = (byKind[kind] ?? 0) + (Number(fields[11]) + Number(fields[12])) * 10;
    } catch {
      // gone meanwhile
    }
  }
  return byKind;
}
