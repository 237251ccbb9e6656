// The signed-in app through a run of service outages: the whole service goes down (every
// connection closed, new ones refused) for a few seconds and comes back on the same port,
// and the native process's resident memory is read once the app speaks to it again and
// its realtime connection has had time to come back. A cache that settles grows early and then stays; a leak grows by the same
// amount at every outage, so the row compares the growth over the last half with a budget.
//
//   node bench/ui/outages.mjs <build dir> [outages] [seconds down]

import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { sleep, withSettledApp } from "./chromium.mjs";

const here = import.meta.dirname;
const require = createRequire(join(here, "../../ui/package.json"));
const { chromium } = require("playwright-core");

const build = resolve(process.argv[2] ?? "build");
const outages = Number(process.argv[3] ?? 50);
const downMs = Number(process.argv[4] ?? 4) * 1000;
const settleMs = 15_000;
const afterReconnectMs = 5_000;

const mib = (bytes) => (bytes / 1048576).toFixed(2);
function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const kb = (name) => Number(new RegExp(`${name}:\\s+(\\d+) kB`).exec(status)?.[1] ?? 0) * 1024;
  return { rss: kb("VmRSS"), anon: kb("RssAnon") };
}
const withTimeout = (promise, ms, what) =>
  Promise.race([promise, sleep(ms).then(() => Promise.reject(new Error(`${what} did not come within ${ms / 1000} s`)))]);
// The app is back when it asks the service anything again; the realtime connection's
// first retries come within a few seconds after that, inside the pause before the sample.
const isApi = (request) => / \/api\//.test(request);

await withSettledApp(chromium, build, "outages", settleMs, async ({ service, child }) => {
  const samples = [memory(child.pid)];
  const reconnects = [];
  for (let i = 1; i <= outages; i++) {
    await service.control({ op: "outage", mode: "down" });
    await sleep(downMs);
    const reconnected = service.nextRequest(isApi);
    const upAt = Date.now();
    const up = await service.control({ op: "outage", mode: "none" });
    if (up.error) throw new Error(`the fake service did not come back: ${up.error}`);
    await withTimeout(reconnected, 90_000, `the reconnection after outage ${i}`);
    reconnects.push(Date.now() - upAt);
    await sleep(afterReconnectMs);
    if (child.exitCode !== null) throw new Error(`the app ended during outage ${i}`);
    samples.push(memory(child.pid));
    if (i % 5 === 0 || i === 1)
      console.log(`  after outage ${i}: RSS ${mib(samples[i].rss)} MiB (anonymous ${mib(samples[i].anon)} MiB), reconnected in ${reconnects[i - 1]} ms`);
  }

  const half = Math.floor(outages / 2);
  const perOutage = (from, to, key) => (samples[to][key] - samples[from][key]) / (to - from) / 1024;
  const early = perOutage(0, Math.min(10, outages), "rss");
  const late = perOutage(half, outages, "rss");
  const lateAnon = perOutage(half, outages, "anon");
  console.log(`native process through ${outages} outages of ${downMs / 1000} s:`);
  console.log(`  RSS ${mib(samples[0].rss)} -> ${mib(samples[outages].rss)} MiB`);
  console.log(`  growth per outage: first 10 ${early.toFixed(1)} KiB, last ${outages - half} ${late.toFixed(1)} KiB (anonymous ${lateAnon.toFixed(1)} KiB)`);
  // The realtime connection's back-off starts over once a socket opened, so the wait for
  // the first request stays the same from the first outage to the last.
  const sorted = [...reconnects].sort((a, b) => a - b);
  console.log(`  reconnection after the service came back: median ${sorted[Math.floor(sorted.length / 2)]} ms, slowest ${sorted.at(-1)} ms; the first five ${reconnects.slice(0, 5).join(", ")} ms`);
  // While each outage's back-off runs from its first step, the wait in force when the
  // service comes back began before then and lasts at most a second longer than the time
  // down so far: a retry comes within twice the outage and a second.
  const slowestBudget = (2 * downMs + 1000) / 1000;
  console.log(`ratio: slowest reconnection after a ${downMs / 1000}-s outage vs twice the outage and a second (s)|${(sorted.at(-1) / 1000).toFixed(1)}|${slowestBudget}|${(sorted.at(-1) / 1000 / slowestBudget).toFixed(2)}|<= 1.0`);
  console.log(`ratio: native RSS growth per outage over the last ${outages - half} of ${outages} vs a 64 KiB budget (KiB)|${late.toFixed(1)}|64|${(late / 64).toFixed(2)}|<= 1.0`);
});
