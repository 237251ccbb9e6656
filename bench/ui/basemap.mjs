// The browse map's first frame with the page's own basemap (no tile host configured: the
// build's Natural Earth and GeoNames data, ui/src/features/map/embeddedBasemap.ts) against
// the same map on the fake service's tile host (its style and drawn tiles), as the suites
// run it. One app start each, signed in and placed in Berlin; then the map opened from the
// grid five times: the time from the press to the map's first full frame (its "ready"
// state). The first opening also loads the map library (and the data); the median of the
// other four is compared. Goal: at most 1.5 times the tile host's.
//
//   node bench/ui/basemap.mjs <build dir>

import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { attachApp, cleanEnv, median, signInThroughScreens, startFakeService, stopApp, useDevicePositionThroughScreens } from "./chromium.mjs";
import { freePort } from "./ports.mjs";

const here = import.meta.dirname;
const require = createRequire(join(here, "../../ui/package.json"));
const { chromium } = require("playwright-core");
const build = resolve(process.argv[2] ?? "build");
const openings = 5;

async function measure(service, tiles) {
  const base = mkdtempSync(join(tmpdir(), "qarvo-ui-bench-basemap-"));
  mkdirSync(join(base, "qarvo/instances/b"), { recursive: true });
  const port = await freePort();
  const child = spawn(join(build, "src/qarvo"), ["--child", "--instance=b"], {
    env: {
      ...cleanEnv(),
      LOCALAPPDATA: base,
      HOME: base,
      QARVO_API_BASE: service.baseUrl,
      QARVO_EXTRA_CA_FILE: service.caFile,
      QARVO_GEOCODER_BASE: service.baseUrl,
      QARVO_IP_LOCATION_URL: `${service.baseUrl}/ip-location`,
      ...(tiles ? { QARVO_TILE_BASE: service.baseUrl } : {}),
      QARVO_TEST_DEBUGGING_PORT: String(port),
    },
    stdio: "ignore",
    detached: true,
  });
  let browser;
  try {
    const attached = await attachApp(chromium, port, child);
    browser = attached.browser;
    const page = attached.page;
    await page.setViewportSize({ width: 1280, height: 800 });
    page.setDefaultTimeout(180_000);
    await page.evaluate(() => localStorage.setItem("tz-grid-gestures-intro-seen", "true"));
    await signInThroughScreens(page);
    await useDevicePositionThroughScreens(browser, page);
    const grid = page.getByRole("list", { name: "Profiles nearby" });
    await grid.getByRole("listitem").first().waitFor();
    const times = [];
    for (let i = 0; i < openings; i++) {
      const t0 = performance.now();
      await page.getByRole("button", { name: "Map", exact: true }).click();
      await page.locator('[data-map-state="ready"], [data-map-state="failed"]').waitFor();
      times.push(performance.now() - t0);
      if ((await page.locator('[data-map-state="ready"]').count()) === 0) throw new Error(`the map did not load (${tiles ? "tile host" : "own basemap"})`);
      const question = page.getByRole("dialog", { name: "How do you want to be seen?" });
      // The first map may ask how one wants to be seen; it is answered where it does.
      if (i === 0 && (await question.isVisible())) {
        await question.getByRole("button", { name: "Done" }).click();
        await question.waitFor({ state: "detached" });
      }
      await page.getByRole("button", { name: "Grid", exact: true }).click();
      await grid.waitFor();
    }
    return times;
  } finally {
    await browser?.close().catch(() => {});
    await stopApp(child);
    rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

const service = await startFakeService(build);
try {
  const host = await measure(service, true);
  const own = await measure(service, false);
  const show = (xs) => xs.map((x) => x.toFixed(0)).join(", ");
  console.log(`map first frame, ms: tile host ${show(host)}; own basemap ${show(own)}`);
  const [h, o] = [median(host.slice(1)), median(own.slice(1))];
  console.log(`ratio: map first frame, own basemap vs fake tile host, ms|${o.toFixed(0)}|${h.toFixed(0)}|${(o / h).toFixed(2)}|<= 1.5`);
  console.log(`ratio: map first opening (library and data loaded), own vs tile host, ms|${own[0].toFixed(0)}|${host[0].toFixed(0)}|${(own[0] / host[0]).toFixed(2)}|info`);
} finally {
  service.stop();
}
