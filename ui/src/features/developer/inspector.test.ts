import { describe, expect, it } from "vitest";
import type { NetworkLogEntry } from "../../net/callLog";
import { checkRequest, filterCalls, traceFileName } from "./inspector";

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
