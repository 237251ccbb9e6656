// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";

// The stores are page-wide, so each case loads the modules afresh.
async function load() {
  vi.resetModules();
  const callMethod = await import("./callMethod");
  const log = await import("./callLog");
  const unsupported = await import("../faults/unsupportedVersion");
  const maintenance = await import("../faults/maintenance");
  const connectivity = await import("./connectivity");
  return { ...callMethod, ...log, ...unsupported, ...maintenance, ...connectivity };
}

const failing = (error: unknown) => () => Promise.reject(error);
const answering = (value: unknown) => () => Promise.resolve(value);

beforeEach(() => {
  delete window.__QARVO_SHELL__;
});

describe("callMethod", () => {
  it("logs a success with status 200 and reports contact", async () => {
    const m = await load();
    m.markSuspectedOffline();
    await expect(m.callMethod("auth_state", undefined, answering(42))).resolves.toBe(42);
    const [entry] = m.callLog();
    expect(entry).toMatchObject({ kind: "command", method: "INVOKE", path: "auth_state", status: 200, success: true });
    expect(entry.id).toMatch(/^\d+-[0-9a-z]{8}$/);
    expect(m.connectivity().suspectedOffline).toBe(false);
  });

  it("raises the unsupported-version notice from the problem's title and still rejects the same value", async () => {
    const m = await load();
    const error = { kind: "Api", message: { code: "client_outdated", title: "T" } };
    const rejection = await m.callMethod("login", { email: "a@b.c", password: "p" }, failing(error)).catch((e: unknown) => e);
    expect(rejection).toBe(error);
    expect(m.unsupportedVersionNotice()).toEqual({ code: "client_outdated", message: "T" });
    expect(m.callLog()[0]).toMatchObject({ status: null, success: false });
  });

  it("enters maintenance on an Api maintenance code and leaves it on the next success", async () => {
    const m = await load();
    window.__QARVO_SHELL__ = { invoke: () => new Promise(() => {}) } as never;
    await m.callMethod("ws_status", {}, failing({ kind: "Api", message: { code: "maintenance", message: "" } })).catch(() => {});
    expect(m.maintenanceState()).toEqual({ message: null, until: null });
    await m.callMethod("ws_status", {}, answering(null));
    expect(m.maintenanceState()).toBeNull();
  });

  it.each([
    ["a Connect error", { kind: "Connect" }, true],
    ["a fetch type error", new TypeError("Failed to FETCH"), true],
    ["a NetworkError type error", new TypeError("NetworkError when attempting"), true],
    ["another type error", new TypeError("x is not a function"), false],
    ["an Http error", { kind: "Http", message: "500" }, false],
  ])("%s marks the connection suspect: %s", async (_, error, suspect) => {
    const m = await load();
    await m.callMethod("ws_status", {}, failing(error)).catch(() => {});
    expect(m.connectivity().suspectedOffline).toBe(suspect);
  });

  it("cuts long bodies at 20,000 characters and keeps the newest 250 entries", async () => {
    const m = await load();
    const long = "é".repeat(30_000);
    await m.callMethod("ws_log_event", { message: "x" }, answering(new TextEncoder().encode(long)));
    await m.callMethod("ws_connect", {}, failing(long)).catch(() => {});
    const [failed, big] = m.callLog();
    expect(big.responseBody).toBe(`${"é".repeat(20_000)}\n... (truncated)`);
    expect(failed.error).toBe(`${"é".repeat(20_000)}\n... (truncated)`);
    expect(big.requestBody).toBe('{\n  "message": "x"\n}');
    for (let i = 0; i < 260; i++) await m.callMethod("ws_log_event", { message: `c${i}` }, answering(i));
    expect(m.callLog()).toHaveLength(250);
    expect(m.callLog()[0].requestBody).toBe('{\n  "message": "c259"\n}');
  });

  it("describes values it cannot serialise", async () => {
    const m = await load();
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(m.describeBody(cyclic)).toBe("[Unserializable object]");
  });
});
