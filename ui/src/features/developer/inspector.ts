import type { NetworkLogEntry } from "../../net/callLog";

// The API inspector's rules: which entries count as errors, the filters and search, the
// new-request checks, and the trace's file name. Its texts are fixed English: the pages
// are for the app's developers.

export type CallFilter = "all" | "rest" | "invoke" | "errors";

export const isCallError = (e: NetworkLogEntry) => !e.success || (e.status !== null && e.status >= 400);

export function filterCalls(entries: readonly NetworkLogEntry[], filter: CallFilter, search: string): NetworkLogEntry[] {
  const needle = search.trim().toLowerCase();
  return entries.filter((e) => {
    if (filter === "rest" && e.kind !== "rest") return false;
    if (filter === "invoke" && e.kind !== "command") return false;
    if (filter === "errors" && !isCallError(e)) return false;
    if (!needle) return true;
    return [e.method, e.path, e.status === null ? "" : String(e.status), e.error ?? ""].some((f) => f.toLowerCase().includes(needle));
  });
}

export const requestMethods = ["GET", "POST", "PUT", "PATCH", "DELETE"] as const;
export type RequestMethod = (typeof requestMethods)[number];
export const takesBody = (m: RequestMethod) => m !== "GET" && m !== "DELETE";

export type RequestCheck = { ok: true; path: string; body: unknown } | { ok: false; pathError?: string; bodyError?: string };

// A hand-made call: the path must start with "/"; a body only for methods that carry one,
// and then it must be JSON.
export function checkRequest(method: RequestMethod, path: string, bodyText: string): RequestCheck {
  const trimmed = path.trim();
  const pathError = trimmed.startsWith("/") ? undefined : "Starts with /, e.g. /api/v1/me/profile";
  let body: unknown = undefined;
  let bodyError: string | undefined;
  if (takesBody(method) && bodyText.trim() !== "") {
    try {
      body = JSON.parse(bodyText);
    } catch {
      bodyError = "Not valid JSON (check quotes, commas and braces)";
    }
  }
  if (pathError || bodyError) return { ok: false, pathError, bodyError };
  return { ok: true, path: trimmed, body };
}

// A body as the sheet shows it: indented JSON when it parses, else as it is.
export function pretty(text: string | undefined): string {
  if (text === undefined) return "";
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

// "qarvo-api-trace-2026-12-16T01-02-03.json": the UTC time cut to seconds, ":" and "." as "-".
export function traceFileName(prefix: "qarvo-api-trace-" | "qarvo-ws-trace-", now: Date): string {
  const stamp = now.toISOString().slice(0, 19).replace(/[:.]/g, "-");
  return `${prefix}${stamp}.json`;
}

export function clockTime(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}
