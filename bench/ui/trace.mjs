// A Chromium performance trace of one step of a bench, written for the DevTools
// Performance panel, with a short summary of where the page's main thread spent it: the
// timeline's own steps (script, style, layout, paint, collection) and the functions that
// ran longest themselves.
//
//   const traced = tracer(page, dir);  await traced("open-1", () => work());

import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const categories = [
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "disabled-by-default-devtools.timeline.frame",
  "v8.execute",
  "disabled-by-default-v8.cpu_profiler",
  "blink.user_timing",
].join(",");

// `dir` unset: the work runs untraced.
export function tracer(page, dir) {
  if (!dir) return (_name, work) => work();
  let cdp;
  return async (name, work) => {
    cdp ??= await page.context().newCDPSession(page);
    const done = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
    await cdp.send("Tracing.start", { traceConfig: { includedCategories: categories.split(",") }, transferMode: "ReturnAsStream" });
    try {
      return await work();
    } finally {
      await cdp.send("Tracing.end");
      const { stream } = await done;
      let text = "";
      for (;;) {
        const piece = await cdp.send("IO.read", { handle: stream, size: 1 << 20 });
        text += piece.base64Encoded ? Buffer.from(piece.data, "base64").toString("utf8") : piece.data;
        if (piece.eof) break;
      }
      await cdp.send("IO.close", { handle: stream });
      mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, `${name}.json`), text);
      console.log(`trace ${name}: ${summarise(JSON.parse(text))}`);
    }
  };
}

// The renderer main thread's timeline steps by name (time outside nested steps) and the
// sampled functions by self time, the largest first. With `between` (two user-timing mark
// names), only what ran from the first mark to the second, and how much of that span the
// thread was busy at all: a thread busy throughout means the page's own work, not an
// answer it waits for, sets the span.
export function summarise(trace, between) {
  const events = Array.isArray(trace) ? trace : trace.traceEvents;
  const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain" && events.some((x) => x.pid === e.pid && x.name === "Layout"));
  if (!main) return "no renderer main thread";
  const markAt = (name) => events.find((e) => e.name === name && e.pid === main.pid)?.ts;
  const from = between ? markAt(between[0]) : -Infinity;
  const to = between ? markAt(between[1]) : Infinity;
  if (from === undefined || to === undefined) return `no marks ${between.join(" and ")}`;
  const inside = (ts) => ts >= from && ts < to;
  const steps = new Set(["FunctionCall", "EvaluateScript", "TimerFire", "RunMicrotasks", "EventDispatch", "FireAnimationFrame", "UpdateLayoutTree", "Layout", "Paint", "PrePaint", "Layerize", "MajorGC", "MinorGC", "V8.GC_SCAVENGER", "ParseHTML", "HitTest", "ScheduleStyleRecalculation", "CommitLoad"]);
  const own = new Map();
  const spans = events
    .filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === "X" && steps.has(e.name) && inside(e.ts))
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const stack = [];
  for (const e of spans) {
    while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
    if (stack.length) own.set(stack.at(-1).name, (own.get(stack.at(-1).name) ?? 0) - e.dur);
    own.set(e.name, (own.get(e.name) ?? 0) + e.dur);
    stack.push(e);
  }
  const fns = new Map();
  const nodes = new Map();
  // A sample's time is the profile's start plus the deltas before it.
  let clock = events.find((x) => x.name === "Profile" && x.pid === main.pid)?.args?.data?.startTime ?? 0;
  for (const e of events.filter((x) => x.name === "ProfileChunk" && x.pid === main.pid)) {
    const p = e.args?.data?.cpuProfile;
    for (const n of p?.nodes ?? []) nodes.set(n.id, n.callFrame);
    const deltas = e.args?.data?.timeDeltas ?? [];
    (p?.samples ?? []).forEach((id, i) => {
      clock += deltas[i] ?? 0;
      const f = nodes.get(id);
      if (!f || !inside(clock)) return;
      const key = `${f.functionName || "(anonymous)"} ${(f.url ?? "").split("/").pop()}:${f.lineNumber ?? ""}`;
      fns.set(key, (fns.get(key) ?? 0) + (deltas[i + 1] ?? deltas[i] ?? 0));
    });
  }
  const ms = (us) => (us / 1000).toFixed(1);
  const top = (m, n) => [...m].sort((a, b) => b[1] - a[1]).slice(0, n).map(([k, v]) => `${k} ${ms(v)}`);
  let busy = "";
  if (between) {
    const tasks = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === "X" && e.name === "ThreadControllerImpl::RunTask" && inside(e.ts));
    busy = `main thread busy ${ms(tasks.reduce((sum, e) => sum + Math.min(e.dur, to - e.ts), 0))} of ${ms(to - from)} ms; `;
  }
  return `${busy}steps: ${top(own, 8).join(", ")}\n  functions: ${top(fns, 15).join("\n    ")}`;
}
