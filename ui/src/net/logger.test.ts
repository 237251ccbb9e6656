// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { clearLogEntries, exportFileName, exportLogs, logEntries, platformOf, record, serialise, tapConsole } from "./logger";

afterEach(() => clearLogEntries());

describe("what the log ring keeps", () => {
  it("hides secret members at any depth and token-shaped texts", () => {
    const logged = { user: "sam", password: "hunter2", nested: { apiKey: "k", Api_Key: "k2", note: "plain words stay" } };
    expect(serialise(logged)).toEqual({
      user: "sam",
      password: "[REDACTED]",
      nested: { apiKey: "[REDACTED]", Api_Key: "[REDACTED]", note: "plain words stay" },
    });
    expect(serialise("abcdefghij0123456789ABCDEFGHIJ")).toBe("[REDACTED]");
    expect(serialise("Bearer abc.def")).toBe("[REDACTED]");
    expect(serialise("eyJhbGciOi.eyJzdWIiOi.c2lnbmF0dXJl")).toBe("[REDACTED]");
    expect(serialise("a short text")).toBe("a short text");
  });

  it("keeps errors by their parts and marks cycles", () => {
    const error = Object.assign(new TypeError("boom"), { code: 7 });
    expect(serialise(error)).toMatchObject({ name: "TypeError", message: "boom", code: 7, stack: expect.any(String) });
    const loop: Record<string, unknown> = { a: 1 };
    loop.self = loop;
    expect(serialise(loop)).toEqual({ a: 1, self: "[Circular]" });
    // The same object twice is no cycle.
    const shared = { x: 1 };
    expect(serialise([shared, shared])).toEqual([{ x: 1 }, { x: 1 }]);
  });

  it("holds the newest 100 entries", () => {
    for (let i = 0; i < 130; i++) record("warn", [`warning ${i}`]);
    const entries = logEntries();
    expect(entries).toHaveLength(100);
    expect(entries[0]!.args).toEqual(["warning 30"]);
    expect(entries[99]!.args).toEqual(["warning 129"]);
  });

  it("takes the console's warnings and errors and still prints them", () => {
    const printed: unknown[][] = [];
    const target = { warn: (...a: unknown[]) => printed.push(a), error: (...a: unknown[]) => printed.push(a) };
    tapConsole(target);
    target.warn("[x] failed", { session: "s3cr3t" });
    target.error(new Error("bad"));
    expect(printed).toHaveLength(2);
    expect(logEntries().map((e) => [e.level, e.args[0]])).toEqual([
      ["warn", "[x] failed"],
      ["error", expect.objectContaining({ message: "bad" })],
    ]);
    expect(logEntries()[0]!.args[1]).toEqual({ session: "[REDACTED]" });
  });
});

describe("the log export", () => {
  it("names the file by the time and writes the report into Downloads/Qarvo", async () => {
    const now = new Date("2026-03-04T05:06:07.891Z");
    expect(exportFileName(now)).toBe("qarvo-logs-2026-03-04T05-06-07.json");
    record("error", [{ token: "t0ken", text: "x" }]);
    const call = vi.fn((cmd: string, args?: unknown) => Promise.resolve(cmd === "plugin:fs|open" && args ? 9 : null));
    const file = await exportLogs({ appVersion: "1.2.3", otaChannel: "main", now, call: call as never });
    expect(file).toBe("qarvo-logs-2026-03-04T05-06-07.json");
    expect(call.mock.calls.map((c) => c[0])).toEqual(["plugin:fs|mkdir", "plugin:fs|open", "plugin:fs|write", "plugin:resources|close"]);
    expect(call.mock.calls[0]![1]).toEqual({ path: "Qarvo", options: { baseDir: 7, recursive: true } });
    expect(call.mock.calls[1]![1]).toMatchObject({ path: "Qarvo/qarvo-logs-2026-03-04T05-06-07.json", options: { baseDir: 7 } });
    const written = new TextDecoder().decode(new Uint8Array((call.mock.calls[2]![1] as { data: number[] }).data));
    const report = JSON.parse(written) as Record<string, unknown>;
    expect(report).toMatchObject({ appVersion: "1.2.3", otaChannel: "main", collectedAt: now.toISOString(), logCount: 1 });
    expect(written).not.toContain("t0ken");
    expect(call.mock.calls[3]![1]).toEqual({ rid: 9 });
  });

  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "linux"],
    ["curl/8", "web"],
  ])("reads the platform of %s", (agent, platform) => {
    expect(platformOf(agent)).toBe(platform);
  });
});
