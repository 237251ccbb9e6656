// The signed-in app left alone on its first screen: the native process's CPU time and its
// threads' wake-ups over a minute, read from /proc. Chromium's processes are not counted:
// the page's own idling is the web engine's, and the row is about the app's native side.
//
//   node bench/ui/idle.mjs <build dir> [seconds]

import { readFileSync, readdirSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { sleep, treeCpu, withSettledApp } from "./chromium.mjs";

const here = import.meta.dirname;
const require = createRequire(join(here, "../../ui/package.json"));
const { chromium } = require("playwright-core");

const build = resolve(process.argv[2] ?? "build");
const seconds = Number(process.argv[3] ?? 60);
// What sign-in starts (the first reads, the realtime connection, the badge counts) has
// settled well within this.
const settleMs = 15_000;

// Per thread of the process: its context switches so far. A thread sleeping and being
// woken again is one voluntary switch; a preempted one is an involuntary switch.
function switchesByThread(pid) {
  const byTid = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const status = readFileSync(`/proc/${pid}/task/${tid}/status`, "utf8");
      const count = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(status)?.[1] ?? 0);
      byTid.set(tid, count("voluntary_ctxt_switches") + count("nonvoluntary_ctxt_switches"));
    } catch {
      // ended meanwhile
    }
  }
  return byTid;
}

// The native process's CPU time in ms (ended threads included); its browser is counted apart.
const nativeCpuMs = (pid) => treeCpu(pid).qarvo ?? 0;

await withSettledApp(chromium, build, "idle", settleMs, async ({ child }) => {
  const cpuBefore = nativeCpuMs(child.pid);
  const before = switchesByThread(child.pid);
  const startedAt = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const after = switchesByThread(child.pid);
  const cpuAfter = nativeCpuMs(child.pid);
  const elapsed = Number(process.hrtime.bigint() - startedAt) / 1e9;
  if (child.exitCode !== null) throw new Error("the app ended while it was left alone");

  // A thread born during the minute counts from zero; one that ended counts its last wake
  // (the one that ended it) and loses what it did before, which for an idle pool thread is
  // the single wait it timed out of.
  let switches = 0;
  for (const [tid, end] of after) switches += end - (before.get(tid) ?? 0);
  const ended = [...before.keys()].filter((tid) => !after.has(tid)).length;
  switches += ended;
  const cpuPercent = ((cpuAfter - cpuBefore) / 1000 / elapsed) * 100;
  const wakeups = switches / elapsed;

  console.log(`idle signed-in app, native process, ${elapsed.toFixed(1)} s after ${settleMs / 1000} s to settle:`);
  console.log(`  CPU ${cpuPercent.toFixed(3)} % of one core (${cpuAfter - cpuBefore} ms)`);
  console.log(`  ${wakeups.toFixed(2)} wake-ups a second (${switches} context switches over ${after.size} threads, ${ended} ended)`);
  const perThread = [...after].map(([tid, end]) => {
    const name = readFileSync(`/proc/${child.pid}/task/${tid}/comm`, "utf8").trim();
    return [`${name} (${tid})`, end - (before.get(tid) ?? 0)];
  });
  for (const [name, n] of perThread.filter(([, n]) => n > 0).sort((a, b) => b[1] - a[1]).slice(0, 8))
    console.log(`    ${name}: ${n}`);
  console.log(`ratio: idle signed-in app, native CPU % over ${seconds} s vs the 0.5 % budget|${cpuPercent.toFixed(3)}|0.5|${(cpuPercent / 0.5).toFixed(2)}|<= 1.0`);
  console.log(`ratio: idle signed-in app, native wake-ups a second vs the budget of 5|${wakeups.toFixed(2)}|5|${(wakeups / 5).toFixed(2)}|<= 1.0`);
});
