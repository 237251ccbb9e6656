import { afterEach, describe, expect, it } from "vitest";
import { join } from "node:path";
import { artefactDir } from "../support/browser";
import { openApp, type RunningApp } from "../support/app";

let running: RunningApp | undefined;

afterEach(async () => {
  await running?.close();
  running = undefined;
});

describe("the app against the fake service", () => {
  it("starts signed out and reaches the sign-in route", async () => {
    running = await openApp("signed-out");
    const { page } = running;
    await page.getByRole("button", { name: "Skip for now" }).click();
    await page.waitForURL("http://app.localhost/auth/sign-in");
    await page.locator('[data-screen="/auth/sign-in"]').waitFor();
    expect(await page.locator("#crash-overlay").count()).toBe(0);
    expect(await page.evaluate(() => document.documentElement.lang)).toBe("en-US");
    await page.screenshot({ path: join(artefactDir(), "stack-signed-out.png") });
  });
});
