import { describe, expect, it } from "vitest";
import { oneReadPerUser } from "./userRead";

describe("oneReadPerUser", () => {
  it("shares the read under way, reads again for another user, and not at all once loaded", async () => {
    const reads: string[] = [];
    const held = new Set<string>();
    const release: (() => void)[] = [];
    const load = oneReadPerUser(
      (userId) =>
        new Promise<void>((resolve) => {
          reads.push(userId);
          release.push(() => {
            held.add(userId);
            resolve();
          });
        }),
      (userId) => held.has(userId),
    );
    const first = load("a");
    const second = load("a");
    expect(second).toBe(first);
    const other = load("b");
    expect(reads).toEqual(["a", "b"]);
    release.forEach((r) => r());
    await Promise.all([first, other]);
    await load("a");
    expect(reads).toEqual(["a", "b"]);
  });

  it("reads again after a failed read", async () => {
    let calls = 0;
    const load = oneReadPerUser(
      () => (++calls === 1 ? Promise.reject(new Error("locked")) : Promise.resolve()),
      () => false,
    );
    await expect(load("a")).rejects.toThrow("locked");
    await load("a");
    expect(calls).toBe(2);
  });
});
