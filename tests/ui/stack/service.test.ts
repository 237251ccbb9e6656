import { afterEach, describe, expect, it } from "vitest";
import { join } from "node:path";
import { artefactDir } from "../support/browser";
import { openApp, type RunningApp } from "../support/app";

// The shipped app signed in against the fake service: the page's REST calls go out
// through the native request command and come back as MessagePack, and the offline
// banner follows the web view's own network state.

let running: RunningApp | undefined;

afterEach(async () => {
  await running?.close();
  running = undefined;
});

interface StoredAssignments {
  sources: Record<string, { items: { key: string; value: string; type: string }[]; error: string | null }>;
}

describe("service calls through the shipped app", () => {
  it("loads the signed-in profile's assignments over REST and shows the offline banner while the web view is offline", async () => {
    running = await openApp("signed-in");
    const { page } = running;
    await page.getByRole("button", { name: "Skip for now" }).click();
    // Signed in through the page transport, as the sign-in screen does it.
    const signedIn = await page.evaluate(() =>
      (window as unknown as { __QARVO_SHELL__: { invoke(cmd: string, args: unknown): Promise<unknown> } }).__QARVO_SHELL__.invoke(
        "login",
        { email: "a@b.c", password: "pw" },
      ),
    );
    expect(signedIn).toMatchObject({ profileId: "777" });
    // The page sits on the sign-in route it was sent to while signed out.
    await page.goto("http://app.localhost/");
    await page.locator(".main-layout").waitFor();

    const key = "open-vemble:assignments:777";
    await page.waitForFunction((k) => {
      const text = localStorage.getItem(k);
      if (!text) return false;
      const sources = (JSON.parse(text) as StoredAssignments).sources;
      return ["account", "flags", "public"].every((s) => sources[s] !== undefined);
    }, key);
    const stored = await page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "{}") as StoredAssignments, key);
    expect(stored.sources).toEqual({
      account: {
        items: [
          { key: "profile-reputation", value: "on", type: "FEATURE_FLAG" },
          { key: "profile-switcher", value: "on", type: "FEATURE_FLAG" },
        ],
        error: null,
      },
      flags: {
        items: [
          { key: "cruising-spots", value: "on", type: "FEATURE_FLAG" },
          { key: "right-now-discreet", value: "on", type: "FEATURE_FLAG" },
          { key: "right-now-map", value: "on", type: "FEATURE_FLAG" },
        ],
        error: null,
      },
      public: { items: [{ key: "browse-views", value: "map", type: "FEATURE_FLAG" }], error: null },
    });
    expect(running.service.requests).toEqual(
      expect.arrayContaining(["POST /api/v1/auth/login", "GET /api/v1/me", "GET /api/v1/flags", "GET /api/v1/config"]),
    );

    const banner = page.locator(".offline-banner[role=status]");
    expect(await banner.count()).toBe(0);
    await page.context().setOffline(true);
    await banner.waitFor();
    expect(await banner.textContent()).toMatch(/^You're offline\./);
    await page.screenshot({ path: join(artefactDir(), "stack-offline-banner.png") });
    await page.context().setOffline(false);
    await banner.waitFor({ state: "detached" });
    expect(await page.locator("#crash-overlay").count()).toBe(0);
  });
});
