import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { buildRoot, openApp, type RunningApp } from "../support/app";

// `qarvo --manager` against its own per-user base: the manager page alone, its list kept
// in the manager's registry, and a launched child as a second process of its own.

let running: RunningApp;
let childPid: number | undefined;

beforeAll(async () => {
  running = await openApp("signed-out", {
    args: ["--manager"],
    env: { QARVO_CHILD_EXE: join(buildRoot(), "src/qarvo") },
  });
}, 120_000);

afterAll(async () => {
  // The child was started by the app under test on our behalf; it is ended by its own id.
  if (childPid) {
    try {
      process.kill(childPid, "SIGTERM");
    } catch {
      // already gone
    }
  }
  await running?.close();
});

const registry = () => JSON.parse(readFileSync(join(running.app.base, "qarvo/manager/instances.json"), "utf8")) as { labels: string[] };

describe("the instance manager", () => {
  it("is the only page of a manager process", async () => {
    const { page } = running;
    const screen = page.locator('[data-screen="/manager"]');
    await screen.getByRole("heading", { level: 1, name: "Qarvo Manager" }).waitFor();
    await screen.getByText("Current manager label: manager").waitFor();
    await screen.getByText("No saved instances yet.").waitFor();
    expect(await page.locator(".main-layout").count()).toBe(0);
  });

  it("adds, renames and removes instances in the manager's registry", async () => {
    const { page } = running;
    const field = page.getByRole("textbox", { name: "Instance label (for example: bos-01)" });
    const status = page.getByRole("status").filter({ hasText: /./ });

    await field.fill("  Team Alpha!! ");
    await page.getByRole("button", { name: "Add Instance" }).click();
    await expect.poll(() => status.textContent()).toBe("Created instance: team-alpha");
    await page.getByRole("heading", { level: 2, name: "team-alpha" }).waitFor();
    expect(await field.inputValue()).toBe("");
    expect(registry().labels).toEqual(["team-alpha"]);
    expect(existsSync(join(running.app.base, "qarvo/instances/team-alpha"))).toBe(true);

    await field.fill("manager");
    await page.getByRole("button", { name: "Add Instance" }).click();
    await expect.poll(() => status.textContent()).toBe("'manager' is reserved and cannot be used as child label");

    await field.fill("bos-01");
    await page.getByRole("button", { name: "Add Instance" }).click();
    await page.getByRole("heading", { level: 2, name: "bos-01" }).waitFor();

    await page.getByRole("textbox", { name: "Rename label of team-alpha" }).fill("Team Beta");
    await page.getByRole("button", { name: "Rename team-alpha" }).click();
    await expect.poll(() => status.textContent()).toBe("Renamed team-alpha -> team-beta");
    expect(registry().labels.sort()).toEqual(["bos-01", "team-beta"]);
    const headings = await page.getByRole("heading", { level: 2 }).allTextContents();
    expect(headings).toEqual(["bos-01", "team-beta"]);

    await page.getByRole("button", { name: "Remove bos-01" }).click();
    await expect.poll(() => status.textContent()).toBe("Removed instance: bos-01");
    expect(registry().labels).toEqual(["team-beta"]);
    // The instance's data stays on disk.
    expect(existsSync(join(running.app.base, "qarvo/instances/bos-01"))).toBe(true);
  });

  it("launches a child, which takes its own instance lock", async () => {
    const { page } = running;
    await page.getByRole("button", { name: "Launch Child team-beta" }).click();
    await expect.poll(() => page.getByRole("status").textContent()).toBe("Launched child instance: team-beta");
    const lock = join(running.app.base, "qarvo/instances/team-beta/instance.lock");
    const lockPid = () => (existsSync(lock) ? Number(/^pid=(\d+)$/m.exec(readFileSync(lock, "utf8"))?.[1] ?? 0) : 0);
    await expect.poll(lockPid, { timeout: 30_000 }).toBeGreaterThan(0);
    childPid = lockPid();
    expect(childPid).not.toBe(running.app.child.pid);
    expect(() => process.kill(childPid!, 0)).not.toThrow();
  });
});
