import type { NetworkLogEntry } from "../../net/callLog";
import type { RealtimeLogEntry } from "../../realtime/log";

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

// --- the WebSocket explorer

export type FrameFilter = "all" | "in" | "out" | "errors";

export const statusLabels: Record<string, string> = { open: "Connected", close: "Disconnected", lagged: "Events dropped", error: "Socket error" };

export const isFrameError = (e: RealtimeLogEntry) => (e.status !== undefined && e.status >= 400) || (e.direction === "status" && e.type !== "open");

export function filterFrames(entries: readonly RealtimeLogEntry[], filter: FrameFilter, search: string): RealtimeLogEntry[] {
  const needle = search.trim().toLowerCase();
  return entries.filter((e) => {
    if (filter === "in" && e.direction !== "in") return false;
    if (filter === "out" && e.direction !== "out") return false;
    if (filter === "errors" && !isFrameError(e)) return false;
    if (!needle) return true;
    return [e.type, e.ref ?? "", e.status === undefined ? "" : String(e.status), e.data].some((f) => f.toLowerCase().includes(needle));
  });
}

// The frame with the same ref travelling the other way.
export function relatedFrame(entries: readonly RealtimeLogEntry[], entry: RealtimeLogEntry): RealtimeLogEntry | null {
  if (!entry.ref || entry.direction === "status") return null;
  return entries.find((e) => e.ref === entry.ref && e.direction !== entry.direction && e.direction !== "status") ?? null;
}

export type FrameCheck = { ok: true; type: string; payload: unknown } | { ok: false; typeError?: string; payloadError?: string };

export function checkFrame(type: string, payloadText: string): FrameCheck {
  const t = type.trim();
  let payload: unknown = {};
  let payloadError: string | undefined;
  if (payloadText.trim() !== "") {
    try {
      payload = JSON.parse(payloadText);
    } catch {
      payloadError = "Not valid JSON (check quotes, commas and braces)";
    }
  }
  const typeError = t ? undefined : "Enter a type";
  if (typeError || payloadError) return { ok: false, typeError, payloadError };
  return { ok: true, type: t, payload };
}

// --- the assignments page

// The account's own source is asked without a position when none is known, which can
// make its answer differ from what a located device gets; the picker says so.
export function sourceLabel(source: "account" | "flags" | "public", label: string, location: { geohash: string | null; isLoading: boolean }): string {
  return source === "account" && !location.isLoading && !location.geohash ? `${label} (no location set, sent without one)` : label;
}

export type AssignmentFilter = "all" | "flags" | "experiments" | "features" | "roles" | "other";
const typeOfFilter: Record<Exclude<AssignmentFilter, "all" | "other">, string> = {
  flags: "FEATURE_FLAG",
  experiments: "EXPERIMENT",
  features: "FEATURE",
  roles: "ROLE",
};
const knownTypes = new Set(Object.values(typeOfFilter));

export function filterAssignments<A extends { key: string; value: string; type: string }>(items: readonly A[], filter: AssignmentFilter, search: string): A[] {
  const needle = search.trim().toLowerCase();
  return items.filter((a) => {
    if (filter === "other" && knownTypes.has(a.type)) return false;
    if (filter !== "all" && filter !== "other" && a.type !== typeOfFilter[filter]) return false;
    return !needle || a.key.toLowerCase().includes(needle) || a.value.toLowerCase().includes(needle);
  });
}
