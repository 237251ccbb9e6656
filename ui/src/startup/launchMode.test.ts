import { describe, expect, it, vi } from "vitest";
import { isManager, parseRuntimeModeFile, resolveLaunchMode } from "./launchMode";

// A native side that answers per command; `runtime_context` fails until `answerFrom`.
function native({ answerFrom = 1, context = { mode: "child", instanceLabel: "work" }, platform = "linux", file = null as string | null }) {
  let attempts = 0;
  const calls: string[] = [];
  const invoke = vi.fn(async (cmd: string) => {
    calls.push(cmd);
    switch (cmd) {
      case "runtime_context":
        attempts++;
        if (attempts < answerFrom) throw { kind: "NotInitialized" };
        return context;
      case "plugin:os|platform":
        return platform;
      case "plugin:fs|exists":
        return file !== null;
      case "plugin:fs|read_text_file":
        return file;
      default:
        throw { kind: "NotInitialized" };
    }
  });
  const sleep = vi.fn(() => Promise.resolve());
  return { invoke, sleep, calls, tries: () => attempts };
}

describe("resolveLaunchMode", () => {
  it("retries until the third attempt answers, 100 ms apart", async () => {
    const n = native({ answerFrom: 3 });
    await expect(resolveLaunchMode(n)).resolves.toEqual({ mode: "child", instanceLabel: "work" });
    expect(n.tries()).toBe(3);
    expect(n.sleep.mock.calls).toEqual([[100], [100]]);
  });

  it("falls back to child/default after 20 failures without a file", async () => {
    const n = native({ answerFrom: Infinity });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(resolveLaunchMode(n)).resolves.toEqual({ mode: "child", instanceLabel: "default" });
    expect(n.tries()).toBe(20);
    expect(n.sleep).toHaveBeenCalledTimes(19);
    expect(warn.mock.calls[0][0]).toBe("[runtime-context] falling back to child/default after retries");
  });

  it.each([
    ["the file says manager on Windows", { platform: "windows", file: "mode=manager\r\nlabel=manager\n" }, { mode: "manager", instanceLabel: "manager" }],
    ["the file says child", { platform: "windows", file: "mode=child\nlabel=x" }, { mode: "child", instanceLabel: "work" }],
    ["the file is only read on Windows", { platform: "linux", file: "mode=manager" }, { mode: "child", instanceLabel: "work" }],
    ["an odd mode counts as child, an empty label as default", { context: { mode: "weird", instanceLabel: "" } }, { mode: "child", instanceLabel: "default" }],
  ])("%s", async (_, setup, expected) => {
    await expect(resolveLaunchMode(native(setup))).resolves.toEqual(expected);
  });

  it("uses the file after 20 failures", async () => {
    const n = native({ answerFrom: Infinity, platform: "windows", file: "mode=child\nQARVO_INSTANCE=home" });
    await expect(resolveLaunchMode(n)).resolves.toEqual({ mode: "child", instanceLabel: "home" });
  });
});

describe("runtime-mode file and the manager", () => {
  it.each([
    ["mode = manager \nlabel = a=b", { mode: "manager", instanceLabel: "a=b" }],
    ["=manager\nmode=child", { mode: "child", instanceLabel: "default" }],
    ["label=\nQARVO_INSTANCE=x", { mode: "child", instanceLabel: "default" }],
    ["", { mode: "child", instanceLabel: "default" }],
  ])("%j reads as %j", (text, expected) => {
    expect(parseRuntimeModeFile(text)).toEqual(expected);
  });

  it("a child labelled manager is the manager", () => {
    expect(isManager({ mode: "child", instanceLabel: "manager" })).toBe(true);
    expect(isManager({ mode: "manager", instanceLabel: "x" })).toBe(true);
    expect(isManager({ mode: "child", instanceLabel: "default" })).toBe(false);
  });
});
