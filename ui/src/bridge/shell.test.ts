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

  it("tells the subscriber it listens only once the listen has completed, and not after an unsubscribe", async () => {
    const finishes: ((stop: () => Promise<unknown>) => void)[] = [];
    setShell({ listen: () => new Promise((resolve) => finishes.push(resolve)) });
    const listening = vi.fn();
    subscribe("auth:session-error", () => {}, listening);
    await new Promise((r) => setTimeout(r, 0));
    expect(listening).not.toHaveBeenCalled();
    finishes[0](() => Promise.resolve());
    await new Promise((r) => setTimeout(r, 0));
    expect(listening).toHaveBeenCalledTimes(1);

    const dropped = vi.fn();
    subscribe("auth:session-error", () => {}, dropped)();
    finishes[1](() => Promise.resolve());
    await new Promise((r) => setTimeout(r, 0));
    expect(dropped).not.toHaveBeenCalled();
  });

  it("outside the shell a command answers as a native side that never started", async () => {
    setShell(undefined);
    await expect(invoke("auth_state")).rejects.toEqual({ kind: "NotInitialized" });
  });
});

describe("raw payloads", () => {
  it("send a picked file through a pass as the untyped Blob it is, never read into the page, and small bytes by the scheme", async () => {
    const passUrl = "http://ipc.localhost:4711/.pass/1-secret";
    let shell: TestShell | undefined;
    (globalThis as { __qarvo_invoke?: unknown }).__qarvo_invoke = (text: string) => {
      const callback = Number(text.split("\n")[0]);
      expect(text.endsWith("\n\n\nsanitize_upload_media")).toBe(true);
      queueMicrotask(() => shell!.deliver({ kind: "answer", callback, ok: true, value: passUrl }));
    };
    const posted: { url: string; body: unknown }[] = [];
    const fetchStub = vi.fn(async (url: string, init: { body: unknown }) => {
      posted.push({ url, body: init.body });
      return { ok: true, headers: { get: () => "application/json" }, json: async () => ({ done: true }) };
    });
    vi.stubGlobal("fetch", fetchStub);
    const read = vi.spyOn(Blob.prototype, "arrayBuffer");
    try {
      shell = installShell();
      const file = new File([new Uint8Array(300 * 1024)], "big.jpg", { type: "image/jpeg" });
      await expect(shell.invoke("sanitize_upload_media", file)).resolves.toEqual({ done: true });
      expect(posted[0]!.url).toBe(passUrl);
      const sent = posted[0]!.body as Blob;
      expect(sent).toBeInstanceOf(Blob);
      expect(sent.size).toBe(file.size);
      // Typed, it would go as a call of that type (or need a preflight the pass cannot serve).
      expect(sent.type).toBe("");
      expect(read).not.toHaveBeenCalled();

      await shell.invoke("request", new Blob([new Uint8Array(10)]));
      expect(posted[1]!.url).toBe("http://ipc.localhost/request");
    } finally {
      read.mockRestore();
      vi.unstubAllGlobals();
      delete (globalThis as { __qarvo_invoke?: unknown }).__qarvo_invoke;
    }
  });
});
