// @vitest-environment jsdom
// The shell's own page-side library, as the app injects it.
import bridgeSource from "../../../shell/bridge.js?raw";
import { describe, expect, it, vi } from "vitest";
import { createChannel, invoke, subscribe, type ShellBridge } from "./shell";


type TestShell = ShellBridge & { deliver(message: unknown): void };

function setShell(value: unknown): void {
  Object.defineProperty(window, "__QARVO_SHELL__", { value, configurable: true, writable: true });
}

// The library freezes its global, so each case runs it against a window of its own.
function installShell(): TestShell {
  const scope: { __QARVO_SHELL__?: TestShell } = {};
  new Function("window", bridgeSource)(scope);
  setShell(scope.__QARVO_SHELL__);
  return scope.__QARVO_SHELL__ as TestShell;
}

describe("channels", () => {
  it("deliver messages in index order and stop at the end", () => {
    const shell = installShell();
    const seen: unknown[] = [];
    const channel = createChannel((m) => seen.push(m));
    expect(channel?.toJSON()).toMatch(/^__CHANNEL__:\d+$/);
    const send = (index: number, message: unknown, end = false) =>
      shell.deliver({ kind: "channel", channel: channel?.id, message: end ? { index, end: true } : { index, message } });
    send(2, "c");
    expect(seen).toEqual([]);
    send(0, "a");
    expect(seen).toEqual(["a"]);
    send(1, "b");
    expect(seen).toEqual(["a", "b", "c"]);
    send(4, "late", true);
    send(3, "d");
    send(5, "after the end");
    expect(seen).toEqual(["a", "b", "c", "d"]);
  });

  it("keep delivering after a handler throws", async () => {
    vi.useFakeTimers();
    const shell = installShell();
    const seen: unknown[] = [];
    const channel = createChannel((m) => {
      seen.push(m);
      if (m === "a") throw new Error("handler failed");
    });
    shell.deliver({ kind: "channel", channel: channel?.id, message: { index: 0, message: "a" } });
    shell.deliver({ kind: "channel", channel: channel?.id, message: { index: 1, message: "b" } });
    expect(seen).toEqual(["a", "b"]);
    expect(() => vi.runAllTimers()).toThrow("handler failed");
  });
});

describe("events", () => {
  it("an unsubscribe asked for before listening completed is carried out once it does", async () => {
    let finishListen!: (stop: () => Promise<unknown>) => void;
    const unlisten = vi.fn(() => Promise.resolve());
    const handler = vi.fn();
    setShell({
      listen: (_event: string, h: (e: unknown) => void) => {
        setTimeout(() => h({ event: "x", id: 1, payload: 1 }));
        return new Promise((resolve) => (finishListen = resolve));
      },
    });
    const stop = subscribe("auth:banned", handler);
    stop();
    finishListen(unlisten);
    await new Promise((r) => setTimeout(r, 5));
    expect(unlisten).toHaveBeenCalledTimes(1);
    expect(handler).not.toHaveBeenCalled();
  });

  it("outside the shell a command answers as a native side that never started", async () => {
    setShell(undefined);
    await expect(invoke("auth_state")).rejects.toEqual({ kind: "NotInitialized" });
  });
});
