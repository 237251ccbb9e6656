// @vitest-environment jsdom
import { encode } from "@msgpack/msgpack";
import { describe, expect, it, vi } from "vitest";

async function load() {
  vi.resetModules();
  return {
    ...(await import("./crashOverlay")),
    ...(await import("./maintenance")),
    ...(await import("./unsupportedVersion")),
    ...(await import("../net/callMethod")),
  };
}

// The native side answering the status probe with a service status and JSON body.
function statusService(...answers: [number, unknown][]) {
  const invoke = vi.fn(async () => {
    const [status, body] = answers.length > 1 ? answers.shift()! : answers[0];
    return encode({ status, body: new TextEncoder().encode(JSON.stringify(body)) }).slice().buffer;
  });
  Object.defineProperty(window, "__QARVO_SHELL__", { value: { invoke }, configurable: true, writable: true });
  return invoke;
}

describe("fault overlay", () => {
  it("shows one entry for the same error thrown three times, and skips the quiet ones", async () => {
    document.body.innerHTML = "";
    const m = await load();
    m.installFaultCatchers();
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    const error = new Error("boom");
    for (let i = 0; i < 3; i++) window.dispatchEvent(new ErrorEvent("error", { message: "boom", error }));
    window.dispatchEvent(new ErrorEvent("error", { message: "ResizeObserver loop limit exceeded" }));
    window.dispatchEvent(new ErrorEvent("error", { message: "no object", filename: "app.js", lineno: 3, colno: 9 }));
    const rejection = (reason: unknown) => {
      const e = new Event("unhandledrejection") as Event & { reason: unknown };
      e.reason = reason;
      window.dispatchEvent(e);
    };
    rejection(new DOMException("play() failed", "NotAllowedError"));
    rejection({ kind: "Connect" });
    const overlay = document.getElementById("crash-overlay")!;
    const titles = [...overlay.children].map((c) => c.firstElementChild?.textContent);
    expect(titles).toEqual(["Uncaught error: boom", "Uncaught error: no object", 'Unhandled rejection: {"kind":"Connect"}']);
    expect(overlay.children[1].lastElementChild?.textContent).toBe("app.js:3:9");
    expect(overlay.style.zIndex).toBe("2147483647");
    expect(info).toHaveBeenCalledWith("[media] playback rejected");
  });
});

describe("maintenance", () => {
  it("enters from a 503 body, drops a date that is no date, and ignores other bodies", async () => {
    const m = await load();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    statusService([503, {}]);
    m.noteServiceAnswer(503, { code: "other" });
    m.noteServiceAnswer(503, "not json");
    expect(m.maintenanceState()).toBeNull();
    m.noteServiceAnswer(503, { code: "maintenance", maintenance: { message: "  ", until: "soon-ish" } });
    expect(m.maintenanceState()).toEqual({ message: null, until: null });
    m.noteServiceAnswer(503, { code: "maintenance", maintenance: { message: " DB ", until: "2030-01-01T10:00:00Z" } });
    expect(m.maintenanceState()).toEqual({ message: "DB", until: "2030-01-01T10:00:00Z" });
    m.noteServiceAnswer(500, {});
    expect(m.maintenanceState()).not.toBeNull();
    m.noteServiceAnswer(404, {});
    expect(m.maintenanceState()).toBeNull();
  });

  it("probes every 30 seconds until a good answer, and a success clears the hidden flag", async () => {
    vi.useFakeTimers();
    const m = await load();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const invoke = statusService([503, { code: "maintenance", maintenance: { message: "m" } }], [200, {}]);
    const ended = vi.fn();
    m.onMaintenanceEnd(ended);
    m.noteServiceAnswer(503, { code: "maintenance", maintenance: { message: "m" } });
    expect(invoke).not.toHaveBeenCalled();
    m.hideMaintenance();
    expect(m.maintenanceHidden()).toBe(true);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(invoke).toHaveBeenCalledWith("request", { method: "GET", path: "/status", unauthenticated: true });
    expect(m.maintenanceState()).not.toBeNull();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(m.maintenanceState()).toBeNull();
    expect(m.maintenanceHidden()).toBe(false);
    expect(ended).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(90_000);
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it("an Api error enters without details and probes at once, one probe at a time", async () => {
    const m = await load();
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const invoke = statusService([200, {}]);
    m.noteCallFailure({ kind: "Api", message: { code: "maintenance", message: "" } });
    m.noteCallFailure({ kind: "Api", message: { code: "maintenance", message: "" } });
    void m.probeMaintenance();
    await vi.waitFor(() => expect(m.maintenanceState()).toBeNull(), { timeout: 10_000 });
    expect(invoke).toHaveBeenCalledTimes(1);
  });
});

describe("unsupported version", () => {
  it("keeps the first notice, and raises none after a dismissal", async () => {
    const m = await load();
    m.noteCallFailure({ kind: "Api", message: { code: "client_outdated", message: "first" } });
    m.noteCallFailure({ kind: "Api", message: { code: "client_outdated", message: "second" } });
    expect(m.unsupportedVersionNotice()?.message).toBe("first");
    m.dismissUnsupportedVersion();
    m.noteCallFailure({ kind: "Api", message: { code: "client_outdated", message: "third" } });
    expect(m.unsupportedVersionNotice()).toBeNull();
  });
});
