// Uploads of 5, 20 and 60 MB photos from the app's page to the fake service, the way the
// page sends raw bodies (a Blob of the call's head and the picked file, one `request`), beside
// `curl -T` of the same file to the same endpoint. Reports the median time of each, the
// app's peak memory (the qarvo process and its browser, summed RSS) and the page's JS heap
// growth against the file size. The old road (the body as a JSON array of numbers) is
// timed once at 5 MB for comparison.
//
//   node bench/ui/upload.mjs <build dir> [runs]

/* global window -- in the page's own functions */

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { alex, devTools, findPage, median, signInThroughScreens, spawnAppOn, startFakeService, stopApp, treeRss } from "./chromium.mjs";

const here = import.meta.dirname;
const require = createRequire(join(here, "../../ui/package.json"));
const { chromium } = require("playwright-core");

const build = resolve(process.argv[2] ?? "build");
const runs = Number(process.argv[3] ?? 3);
const sizesMb = [5, 20, 60];

function curlUpload(service, token, file) {
  const started = process.hrtime.bigint();
  execFileSync("curl", [
    "-sS", "--fail", "-o", "/dev/null", "--cacert", service.caFile, "-T", file, "-X", "POST",
    "-H", `Authorization: Bearer ${token}`, "-H", "Content-Type: image/jpeg",
    `${service.baseUrl}/api/v1/media/chat`,
  ]);
  return Number(process.hrtime.bigint() - started) / 1e6;
}

function login(service) {
  const out = execFileSync("curl", [
    "-sS", "--fail", "--cacert", service.caFile, "-H", "Content-Type: application/json",
    "-d", JSON.stringify(alex), `${service.baseUrl}/api/v1/auth/login`,
  ], { encoding: "utf8" });
  return JSON.parse(out).accessToken;
}

const mbOf = (b) => (b / 1_048_576).toFixed(1);
function report(r) {
  const fileBytes = r.mb * 1_000_000;
  console.log(
    `${r.mb} MB: page ${r.page.toFixed(0)} ms, curl -T ${r.curl.toFixed(0)} ms; app peak memory +${mbOf(r.peakRss)} MiB; page heap growth ${mbOf(r.heapGrowth)} MiB`,
  );
  console.log(`ratio: ui upload ${r.mb} MB through request vs curl -T|${r.page.toFixed(0)}|${r.curl.toFixed(0)}|${(r.page / r.curl).toFixed(2)}|<= 1.5`);
  console.log(`ratio: ui upload ${r.mb} MB page heap growth vs file size|${mbOf(r.heapGrowth)}|${mbOf(fileBytes)}|${(r.heapGrowth / fileBytes).toFixed(2)}|<= 2.0`);
}

const service = await startFakeService(build);
const files = mkdtempSync(join(tmpdir(), "qarvo-ui-bench-upload-files-"));
const { child, port, base } = await spawnAppOn(build, service, "upload");
const rows = [];
try {
  await devTools(port, child);
  const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
  const page = await findPage(browser, "http://app.localhost/");
  await signInThroughScreens(page);
  const token = login(service);

  // The picked file is made in the page, as the same bytes the bench writes for curl: a
  // file input handed a file of many megabytes over the DevTools connection never finishes
  // (the whole file travels as one base64 message).
  const pick = (mb) =>
    page.evaluate(async (size) => {
      const parts = [];
      let x = 0x9e3779b9;
      for (let at = 0; at < size; at += 1_048_576) {
        const part = new Uint8Array(Math.min(1_048_576, size - at));
        for (let i = 0; i < part.length; i++) {
          x ^= x << 13;
          x ^= x >>> 17;
          x ^= x << 5;
          part[i] = x & 0xff;
        }
        parts.push(new Blob([part]));
      }
      window.__benchFile = new File(parts, `photo-${size}.jpg`, { type: "image/jpeg" });
      window.gc?.();
    }, mb * 1_000_000);

  // The same generator as the page's.
  const sameBytes = (size) => {
    const out = Buffer.alloc(size);
    let x = 0x9e3779b9;
    for (let i = 0; i < size; i++) {
      x ^= x << 13;
      x ^= x >>> 17;
      x ^= x << 5;
      out[i] = x & 0xff;
    }
    return out;
  };

  for (const mb of sizesMb) {
    const file = join(files, `photo-${mb}.jpg`);
    writeFileSync(file, sameBytes(mb * 1_000_000));
    await pick(mb);
    const page_ms = [];
    const curl_ms = [];
    let peakRss = 0;
    let heapGrowth = 0;
    for (let i = 0; i < runs; i++) {
      await page.evaluate(() => window.gc?.());
      const before = treeRss(child.pid);
      let peak = before;
      const sampler = setInterval(() => (peak = Math.max(peak, treeRss(child.pid))), 25);
      const result = await page.evaluate(async () => {
        const picked = window.__benchFile;
        const heapBefore = performance.memory?.usedJSHeapSize ?? 0;
        let heapPeak = heapBefore;
        const probe = setInterval(() => (heapPeak = Math.max(heapPeak, performance.memory?.usedJSHeapSize ?? 0)), 5);
        const started = performance.now();
        // The page's framing (net/service.ts frameRequest): 4-byte length, the JSON
        // arguments, then the picked file itself as part of one Blob, never read here.
        const json = new TextEncoder().encode(
          JSON.stringify({ method: "POST", path: "/api/v1/media/chat", contentType: "image/jpeg" }),
        );
        const head = new Uint8Array(4 + json.byteLength);
        new DataView(head.buffer).setUint32(0, json.byteLength);
        head.set(json, 4);
        const frame = new Blob([head, picked]);
        heapPeak = Math.max(heapPeak, performance.memory?.usedJSHeapSize ?? 0);
        await window.__QARVO_SHELL__.invoke("request", frame);
        const ms = performance.now() - started;
        clearInterval(probe);
        return { ms, heapGrowth: heapPeak - heapBefore };
      });
      clearInterval(sampler);
      page_ms.push(result.ms);
      heapGrowth = Math.max(heapGrowth, result.heapGrowth);
      peakRss = Math.max(peakRss, peak - before);
      curl_ms.push(curlUpload(service, token, file));
    }
    rows.push({ mb, page: median(page_ms), curl: median(curl_ms), peakRss, heapGrowth });
    // Each size as it is measured: a later size that brings the app down keeps these.
    report(rows.at(-1));
  }

  // The old road once: the 5 MB body as a JSON array of numbers.
  await pick(5);
  const jsonMs = await page.evaluate(async () => {
    const picked = window.__benchFile;
    const started = performance.now();
    const body = Array.from(new Uint8Array(await picked.arrayBuffer()));
    await window.__QARVO_SHELL__.invoke("request", { method: "POST", path: "/api/v1/media/chat", body, contentType: "image/jpeg" });
    return performance.now() - started;
  });
  rows.push({ json5: jsonMs });
  await browser.close();
} finally {
  await stopApp(child);
  service.stop();
  rmSync(base, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  rmSync(files, { recursive: true, force: true });
}

console.log(`runs: ${runs}`);
for (const r of rows) if (r.json5 !== undefined) console.log(`5 MB as a JSON array of numbers (the old road): ${r.json5.toFixed(0)} ms`);
