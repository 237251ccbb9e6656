import type { Page } from "playwright-core";
import { lstatSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openApp, type RunningApp } from "../support/app";
import { BundleSigner, folderFiles, tarGz } from "../support/bundle";
import { passOnboarding } from "../support/user";

// An interface bundle offered by the fake download host, signed under a throw-away key
// the app is told to trust: offered, downloaded with progress, applied, and confirmed by
// the page it brings.

const signer = new BundleSigner();
let running: RunningApp;
let page: Page;

const invoke = (p: Page, cmd: string, args: unknown = {}) =>
  p.evaluate(
    ({ cmd, args }) => (window as unknown as { __QARVO_SHELL__: { invoke(c: string, a: unknown): Promise<unknown> } }).__QARVO_SHELL__.invoke(cmd, args),
    { cmd, args },
  );

beforeAll(async () => {
  running = await openApp("signed-out", { env: { QARVO_TEST_HOTSWAP_PUBKEY: signer.pubkey } });
  page = running.page;
  await passOnboarding(page);
}, 180_000);

afterAll(async () => {
  await running?.close();
});

// The bundle metadata files under the per-user base.
function bundleMetas(dir: string): { version: string; confirmed: boolean }[] {
  const out: { version: string; confirmed: boolean }[] = [];
  for (const entry of readdirSync(dir)) {
    const p = join(dir, entry);
    const kind = lstatSync(p);
    if (kind.isDirectory()) out.push(...bundleMetas(p));
    else if (entry === "hotswap-meta.json") out.push(JSON.parse(readFileSync(p, "utf8")) as { version: string; confirmed: boolean });
  }
  return out;
}

describe("interface updates", () => {
  it("downloads an offered bundle with progress, applies it, and the new page confirms it", async () => {
    const binary = String(await invoke(page, "plugin:app|version"));
    const version = `${binary}-ota.stack.${Math.floor(Date.now() / 1000)}`;
    const dist = process.env.QARVO_UI_DIST;
    if (!dist) throw new Error("QARVO_UI_DIST names the built UI");
    const files = folderFiles(dist);
    const index = files.get("index.html")!.toString("utf8").replace("<head>", '<head><meta name="qarvo-test-bundle" content="stack">');
    files.set("index.html", Buffer.from(index));
    const bundle = tarGz(files);
    await running.service.control({
      op: "ota",
      manifest: {
        version,
        sequence: 1,
        url: `${running.service.baseUrl}/bundles/1.tar.gz`,
        signature: signer.sign(bundle),
        min_binary_version: binary,
        notes: "A test bundle",
      },
      bundle: bundle.toString("base64"),
    });
    // The next start of the page checks and offers the bundle.
    await page.reload();
    const offer = page.locator('[data-gate="bundle-update"]');
    await offer.getByRole("heading", { name: "Update available" }).waitFor();
    await offer.getByText("A test bundle").waitFor();
    // What the offer says while it works, kept across the reload that ends it.
    await page.evaluate(() => {
      const seen: string[] = [];
      new MutationObserver(() => {
        for (const el of document.querySelectorAll('[data-gate="bundle-update"] [role="progressbar"]')) {
          const text = `${el.getAttribute("aria-label")}|${el.getAttribute("aria-valuenow") ?? ""}`;
          if (seen.at(-1) !== text) seen.push(text);
        }
        sessionStorage.setItem("seen-progress", JSON.stringify(seen));
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await offer.getByRole("button", { name: "Update Now" }).click();

    await expect.poll(() => page.evaluate(() => document.querySelector('meta[name="qarvo-test-bundle"]') !== null), { timeout: 60_000 }).toBe(true);
    const seen = JSON.parse((await page.evaluate(() => sessionStorage.getItem("seen-progress"))) ?? "[]") as string[];
    expect(seen.length).toBeGreaterThan(0);
    expect(seen.some((s) => s.startsWith("Downloading"))).toBe(true);

    await expect.poll(async () => ((await invoke(page, "plugin:hotswap|hotswap_current_version")) as { version: string }).version).toBe(version);
    await expect.poll(() => bundleMetas(running.app.base).find((m) => m.version === version)?.confirmed, { timeout: 30_000 }).toBe(true);
    // The update is named once after it.
    await page.getByText(`Updated to ${binary}`).waitFor();

    // The next start of the app serves the confirmed bundle.
    await running.restart();
    page = running.page;
    await expect.poll(() => page.evaluate(() => document.querySelector('meta[name="qarvo-test-bundle"]') !== null), { timeout: 60_000 }).toBe(true);
  });
});
