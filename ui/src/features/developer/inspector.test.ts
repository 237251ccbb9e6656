import { describe, expect, it } from "vitest";
import type { NetworkLogEntry } from "../../net/callLog";
import { sendRealtime } from "../../realtime/client";
import type { RealtimeLogEntry } from "../../realtime/log";
import { checkFrame, checkRequest, filterAssignments, filterCalls, filterFrames, relatedFrame, sourceLabel, traceFileName } from "./inspector";

const entry = (over: Partial<NetworkLogEntry>): NetworkLogEntry => ({
  id: over.path ?? "x",
  kind: "rest",
  timestamp: 0,
  durationMs: 5,
  method: "GET",
  path: "/api/v1/me",
  status: 200,
  success: true,
  ...over,
});

describe("the API inspector", () => {
  const log = [
    entry({ path: "/api/v1/me" }),
    entry({ path: "/api/v1/me/blocks", status: 404, success: false }),
    entry({ kind: "command", method: "login", path: "login", status: null, success: false, error: "Invalid credentials" }),
    entry({ kind: "command", method: "get_config", path: "get_config", status: null, success: true }),
  ];

  it.each([
    ["all", "", ["/api/v1/me", "/api/v1/me/blocks", "login", "get_config"]],
    ["rest", "", ["/api/v1/me", "/api/v1/me/blocks"]],
    ["invoke", "", ["login", "get_config"]],
    ["errors", "", ["/api/v1/me/blocks", "login"]],
    ["all", "404", ["/api/v1/me/blocks"]],
    ["all", "CREDENTIALS", ["login"]],
  ] as const)("filter %s with search %j", (filter, search, paths) => {
    expect(filterCalls(log, filter, search).map((e) => e.path)).toEqual(paths);
  });

  it("refuses a path without its leading slash and a body that is not JSON, and ignores a DELETE's body", () => {
    expect(checkRequest("GET", "api/v1/me", "")).toEqual({ ok: false, pathError: "Starts with /, e.g. /api/v1/me/profile", bodyError: undefined });
    expect(checkRequest("POST", "/api/v1/issues", "{kind: BUG}")).toMatchObject({ ok: false, bodyError: "Not valid JSON (check quotes, commas and braces)" });
    expect(checkRequest("DELETE", "/api/v1/me/blocks", "{not json")).toEqual({ ok: true, path: "/api/v1/me/blocks", body: undefined });
    expect(checkRequest("PATCH", " /api/v1/me ", '{"a":1}')).toEqual({ ok: true, path: "/api/v1/me", body: { a: 1 } });
  });

  it("names the trace after the UTC time cut to seconds", () => {
    expect(traceFileName("qarvo-api-trace-", new Date(Date.UTC(2026, 11, 16, 1, 2, 3, 456)))).toBe("qarvo-api-trace-2026-12-16T01-02-03.json");
  });
});

describe("the WebSocket explorer", () => {
  const frame = (id: string, direction: "in" | "out" | "status", type: string, extra: Partial<RealtimeLogEntry> = {}): RealtimeLogEntry => ({
    id,
    timestamp: Number(id) * 10,
    direction,
    type,
    data: "{}",
    ...extra,
  });
  const frames = [
    frame("5", "in", "message.send.result", { ref: "r1", status: 422 }),
    frame("4", "status", "lagged"),
    frame("3", "status", "open"),
    frame("2", "out", "message.send", { ref: "r1", data: '{"type":"message.send","data":{"text":"hi"}}' }),
    frame("1", "in", "tap"),
  ];

  it.each([
    ["all", "", ["5", "4", "3", "2", "1"]],
    ["in", "", ["5", "1"]],
    ["out", "", ["2"]],
    ["errors", "", ["5", "4"]],
    ["all", "HI", ["2"]],
    ["all", "r1", ["5", "2"]],
  ] as const)("filter %s with search %j", (filter, search, ids) => {
    expect(filterFrames(frames, filter, search).map((f) => f.id)).toEqual(ids);
  });

  it("pairs a frame with the one of the same ref going the other way", () => {
    expect(relatedFrame(frames, frames[3])?.id).toBe("5");
    expect(relatedFrame(frames, frames[0])?.id).toBe("2");
    expect(relatedFrame(frames, frames[4])).toBeNull();
  });

  it("sends an empty payload as {} and refuses one that is not JSON", () => {
    expect(checkFrame(" typing.start ", "")).toEqual({ ok: true, type: "typing.start", payload: {} });
    expect(checkFrame("x", "{oops")).toMatchObject({ ok: false, payloadError: "Not valid JSON (check quotes, commas and braces)" });
  });

  it("refuses to send while the socket is down", async () => {
    await expect(sendRealtime("message.send", {})).rejects.toThrow("WebSocket not available");
  });
});

describe("the assignments page", () => {
  const items = [
    { key: "beta-map", value: "on", type: "FEATURE_FLAG" },
    { key: "exp-grid", value: "b", type: "EXPERIMENT" },
    { key: "plus", value: "on", type: "ROLE" },
    { key: "odd", value: "x", type: "" },
  ];
  it.each([
    ["all", "", ["beta-map", "exp-grid", "plus", "odd"]],
    ["flags", "", ["beta-map"]],
    ["experiments", "", ["exp-grid"]],
    ["roles", "", ["plus"]],
    ["other", "", ["odd"]],
    ["all", "B", ["beta-map", "exp-grid"]],
  ] as const)("filter %s with search %j", (filter, search, keys) => {
    expect(filterAssignments(items, filter, search).map((a) => a.key)).toEqual(keys);
  });

  it.each([
    ["account", null, false, "Account (no location set, sent without one)"],
    ["account", "u4pruydqqvj8", false, "Account"],
    // Still reading the stored location: no claim either way yet.
    ["account", null, true, "Account"],
    ["flags", null, false, "Flags"],
  ] as const)("the %s source with location %j (loading %s) reads %j", (source, geohash, isLoading, label) => {
    expect(sourceLabel(source, source === "account" ? "Account" : "Flags", { geohash, isLoading })).toBe(label);
  });
});
