// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { channelDisplay, compareVersions, contributorChannel, isOutdated, parseChannel, toCheckResult, toRelease } from "./rules";
import { installBundle, onDownloadProgress, onLifecycle, progress, setUpdaterCall } from "./updater";

afterEach(() => {
  progress.set({ phase: "idle" });
  localStorage.clear();
});

describe("channels", () => {
  it.each([
    [null, "main"],
    ["development", "development"],
    ["contrib-sam_01", "contrib-sam_01"],
    ["contrib-Sam", "main"],
    ["contrib-sam!", "main"],
    ["contrib-", "main"],
    [`contrib-${"a".repeat(33)}`, "main"],
    ["beta", "main"],
  ])("a stored %j reads as %j", (stored, channel) => {
    expect(parseChannel(stored)).toBe(channel);
  });

  it("takes a contributor code trimmed and lower-cased, and names the channel by its handle", () => {
    expect(contributorChannel("  Sam-01 ")).toBe("contrib-sam-01");
    expect(contributorChannel("no spaces")).toBeNull();
    expect(channelDisplay("contrib-sam-01")).toEqual({ text: "sam-01" });
    expect(channelDisplay("main")).toEqual({ key: "update_prompt.stable" });
  });
});

describe("the updater's answers", () => {
  it.each([
    [{ available: true, version: "1-ota.x.123456789", notes: "Fixes [BINARY_REQUIRED]" }, true, "Fixes"],
    [{ available: true, version: "v", notes: " [BINARY_REQUIRED] " }, true, null],
    [{ available: true, version: "v", notes: "Just fixes" }, false, "Just fixes"],
    [{ available: false, version: null, notes: null }, false, null],
  ])("%j needs a program update: %s, notes %j", (answer, required, notes) => {
    expect(toCheckResult(answer)).toMatchObject({ requiresBinaryUpdate: required, notes });
  });

  it("reads a release's version and commit from its name, and compares versions after coercion", () => {
    expect(toRelease({ name: "Qarvo v1.4.0 (abcdef1)", draft: false })).toMatchObject({ version: "1.4.0", commit: "abcdef1" });
    expect(toRelease({ name: "Nightly build" }).version).toBeNull();
    expect(compareVersions("1.4.0-beta.2", "1.4.0")).toBeLessThan(0);
    expect(compareVersions("v1.10.0", "1.9.9")).toBeGreaterThan(0);
    const releases = [toRelease({ name: "v2.0.0", draft: true }), toRelease({ name: "v1.1.0-rc.1", prerelease: true })];
    expect(isOutdated("1.0.0", releases, false)).toBe(false);
    expect(isOutdated("1.0.0", releases, true)).toBe(true);
    expect(isOutdated("5.2.0", [], false)).toBe(true);
  });
});

describe("installing", () => {
  it("runs one installation for two quick presses and remembers the version", async () => {
    let finish: (v: unknown) => void = () => {};
    const call = vi.fn(() => new Promise((r) => (finish = r)));
    setUpdaterCall(call as never);
    const first = installBundle();
    const second = installBundle();
    expect(second).toBe(first);
    expect(progress.get()).toEqual({ phase: "downloading", downloaded: 0, total: null });
    finish("2.0.0-ota.main.1700000000");
    await expect(first).resolves.toBe("2.0.0-ota.main.1700000000");
    expect(call).toHaveBeenCalledTimes(1);
    expect(progress.get().phase).toBe("done");
    expect(localStorage.getItem("hotswap-just-updated-version")).toBe("2.0.0-ota.main.1700000000");
  });

  it("ignores progress going backwards and turns to installing after the download completes", () => {
    vi.useFakeTimers();
    progress.set({ phase: "downloading", downloaded: 0, total: null });
    onDownloadProgress({ downloaded: 500, total: 1000 });
    onDownloadProgress({ downloaded: 300, total: 1000 });
    expect(progress.get()).toEqual({ phase: "downloading", downloaded: 500, total: 1000 });
    onDownloadProgress({ downloaded: 700, total: null });
    expect(progress.get()).toEqual({ phase: "downloading", downloaded: 700, total: 1000 });
    onLifecycle({ event: "download-complete" });
    expect(progress.get()).toEqual({ phase: "downloading", downloaded: 1000, total: 1000 });
    vi.advanceTimersByTime(250);
    expect(progress.get()).toEqual({ phase: "installing" });
    vi.useRealTimers();
  });
});
