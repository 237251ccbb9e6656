import { decode } from "@msgpack/msgpack";
import i18next from "i18next";
import { z } from "zod";
import { appendCall, entryId, type NetworkLogEntry } from "./callLog";
import { asAppError, clientOutdated, isNetworkFailure } from "../bridge/errors";
import type { ApiPrefix, ArgsOf } from "@qarvo/contract";
import { callNative, createChannel, framedHead, type Call } from "../bridge/shell";
import { enterMaintenance, endMaintenance, maintenanceFromBody } from "../faults/maintenance";
import { noticeText, raiseUnsupportedVersion } from "../faults/unsupportedVersion";
import { isOffline, markSuspectedOffline, reportServerContact } from "./connectivity";
import { ApiProblem } from "./errors";
import { collectExplicitHashes } from "./explicitMedia";
import { redactBodyText, redactPath, redactValue } from "./redact";

// The service's REST calls as the page makes them: every one through the native
// `request` command, whose answer is the MessagePack map {status, body}.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export interface FetchRestOptions {
  method?: string;
  body?: unknown;
  // A Blob (a picked file) is read straight into the call's payload, never held twice.
  rawBody?: Uint8Array | Blob;
  contentType?: string;
  onUploadProgress?: (fraction: number) => void;
  signed?: boolean;
  unauthenticated?: boolean;
  // The answer's media type where its owner asks for its own, in place of the default.
  accept?: string;
}

export interface RestResponse {
  status: number;
  bytes(): Uint8Array;
  text(): string;
  json<T = unknown>(): T;
}

const answerSchema = z.object({
  status: z.number().int().nonnegative(),
  body: z.instanceof(Uint8Array),
});

// The {status, body} map from an array buffer or an array of numbers.
export function decodeAnswer(raw: unknown): { status: number; body: Uint8Array } {
  let bytes: Uint8Array;
  if (raw instanceof ArrayBuffer) bytes = new Uint8Array(raw);
  else if (ArrayBuffer.isView(raw)) bytes = new Uint8Array(raw.buffer, raw.byteOffset, raw.byteLength);
  else if (Array.isArray(raw) && raw.every((n) => typeof n === "number")) bytes = Uint8Array.from(raw);
  else throw new z.ZodError([{ code: "custom", path: [], message: "the answer is not MessagePack bytes", input: raw }]);
  return answerSchema.parse(decode(bytes));
}

function utf8(bytes: Uint8Array): string {
  return new TextDecoder().decode(bytes);
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// What a REST answer means for the unsupported-version and maintenance notices.
export function noteRestAnswer(status: number, body: unknown): void {
  if (status >= 400 && isRecord(body) && body.code === clientOutdated) raiseUnsupportedVersion(noticeText(body));
  if (status === 503) {
    const details = maintenanceFromBody(body);
    if (details) enterMaintenance(details);
  } else if (status < 500) {
    endMaintenance();
  }
}

function describeRequest(options: FetchRestOptions): string | undefined {
  if (options.rawBody) return `<${rawLength(options.rawBody)} bytes${options.contentType ? ` ${options.contentType}` : ""}>`;
  if (options.body === undefined) return undefined;
  return JSON.stringify(redactValue(options.body, { direction: "sent" }), null, 2);
}

// The answer as the log shows it, described only when someone reads the log: hiding its
// secrets means parsing the answer again and copying it whole, which a drawer or a list of a
// few hundred KiB would otherwise pay for in tens of milliseconds on every call.
function logAnswerLazily(entry: NetworkLogEntry, text: string): NetworkLogEntry {
  let described: { text: string | undefined } | undefined;
  Object.defineProperty(entry, "responseBody", {
    enumerable: true,
    get: () => (described ??= { text: text === "" ? undefined : redactBodyText(text) }).text,
  });
  return entry;
}

function progressChannel(onProgress: (fraction: number) => void) {
  return createChannel((message) => {
    const m = message as { sent?: unknown; total?: unknown };
    const sent = typeof m.sent === "number" ? m.sent : 0;
    const total = typeof m.total === "number" ? m.total : 0;
    onProgress(total > 0 ? Math.min(1, sent / total) : 0);
  });
}

function rawLength(body: Uint8Array | Blob): number {
  return body instanceof Uint8Array ? body.byteLength : body.size;
}

// The JSON arguments of a `request` call; a raw body is not among them; it goes behind
// them in the call's framed payload (`frameRequest`).
export function requestArgs(path: string, options: FetchRestOptions): ArgsOf<"request"> {
  if (options.body !== undefined && options.rawBody !== undefined)
    throw new Error("Cannot provide both body and rawBody in fetchRest");
  const args: ArgsOf<"request"> = { method: options.method ?? "GET", path };
  if (options.rawBody) {
    if (options.contentType) args.contentType = options.contentType;
  } else if (options.body !== undefined) {
    args.body = Array.from(new TextEncoder().encode(JSON.stringify(options.body)));
  }
  if (options.signed) args.signed = true;
  if (options.unauthenticated) args.unauthenticated = true;
  if (options.accept) args.accept = options.accept;
  if (options.onUploadProgress) {
    const channel = progressChannel(options.onUploadProgress);
    if (channel) args.onProgress = channel;
  }
  return args;
}

// Upload bodies cross the bridge as bytes, not as a JSON array of numbers (which costs
// several times the body in text both ways): a 4-byte big-endian length, the JSON
// arguments, then the body. A Blob (a picked file) stays a Blob: the frame is a new Blob
// of the short head and the file itself, which the bridge sends from where it lies, so
// the page never reads the file into its own memory.
export function frameRequest(args: ArgsOf<"request">, body: Uint8Array | Blob): Uint8Array | Blob {
  if (body instanceof Uint8Array) {
    const { frame, start } = framedHead(args, body.byteLength);
    frame.set(body, start);
    return frame;
  }
  const { frame: head } = framedHead(args, 0);
  return new Blob([head as BlobPart, body]);
}

export function offlineError(): { kind: "Connect"; message: string } {
  const fallback = "You're offline.";
  return { kind: "Connect", message: i18next.isInitialized ? i18next.t("offline.request_failed", { defaultValue: fallback }) : fallback };
}

// One REST exchange: refused at once while offline, logged with secrets hidden, and
// its answer shown to the offline, maintenance and unsupported-version states.
export async function fetchRest(path: string, options: FetchRestOptions = {}, call: Call = callNative): Promise<RestResponse> {
  const started = Date.now();
  const method = options.method ?? "GET";
  const base = { id: entryId(started), kind: "rest" as const, timestamp: started, method, path: redactPath(path) };
  const requestBody = describeRequest(options);
  // The page's own refusal says nothing new about the network.
  const refusedHere = isOffline();
  try {
    if (refusedHere) throw offlineError();
    const args = requestArgs(path, options);
    // The bridge takes raw bytes for any command; the contract only types the JSON form.
    const payload = options.rawBody ? (frameRequest(args, options.rawBody) as unknown as ArgsOf<"request">) : args;
    const raw = await call("request", payload);
    const { status, body } = decodeAnswer(raw);
    const text = utf8(body);
    appendCall(
      logAnswerLazily({ ...base, durationMs: Date.now() - started, status, success: status >= 200 && status <= 299, requestBody }, text),
    );
    // Only a failure's body says anything to the notices.
    noteRestAnswer(status, status >= 400 ? parseJson(text) : undefined);
    reportServerContact();
    return {
      status,
      bytes: () => body,
      text: () => text,
      json: <T>() => {
        const value = JSON.parse(text) as T;
        collectExplicitHashes(value);
        return value;
      },
    };
  } catch (error) {
    const known = asAppError(error);
    const thrown = known ?? error;
    appendCall({
      ...base,
      durationMs: Date.now() - started,
      status: null,
      success: false,
      requestBody,
      error: known?.prettyMessage ?? (error instanceof Error ? error.message : JSON.stringify(redactValue(error))),
    });
    if (!refusedHere && isNetworkFailure(error)) markSuspectedOffline();
    throw thrown;
  }
}

export interface ApiOptions {
  params?: Record<string, string | number | boolean | null | undefined>;
  query?: Record<string, string | number | boolean | null | undefined>;
  body?: unknown;
  contentType?: string;
  takenInApp?: boolean;
  onUploadProgress?: (fraction: number) => void;
  unauthenticated?: boolean;
  failure?: string;
}

// "GET /profiles/{id}" with its params and query as the service's path.
// Where the service's REST routes live, as the native side builds its own paths.
const apiPrefix: ApiPrefix = "/api/v1";

export function buildApiPath(call: string, params: ApiOptions["params"] = {}, query: ApiOptions["query"] = {}): string {
  const blank = call.indexOf(" ");
  const template = blank < 0 ? call : call.slice(blank + 1);
  const path = template.replace(/\{([^}]+)\}/g, (_, name: string) => {
    const v = params[name];
    return v === null || v === undefined ? "" : encodeURIComponent(String(v));
  });
  const search = new URLSearchParams();
  for (const [k, v] of Object.entries(query)) if (v !== null && v !== undefined && v !== "") search.append(k, String(v));
  const qs = search.toString();
  return `${apiPrefix}${path}${qs ? `?${qs}` : ""}`;
}

function problemMessage(call: string, status: number, problem: Record<string, unknown>, failure?: string): string {
  if (failure) return failure;
  const title = typeof problem.title === "string" ? problem.title : undefined;
  if (typeof problem.detail === "string" && problem.detail !== "") return `${title ?? ""}: ${problem.detail}`;
  if (title) return title;
  return `${call} failed (${status})`;
}

// One service call written as its method and path; the parsed answer, or undefined
// for an empty one. A non-2xx answer throws an ApiProblem.
export async function api<T = unknown>(call: string, options: ApiOptions = {}, fetcher = fetchRest): Promise<T> {
  const blank = call.indexOf(" ");
  const method = blank < 0 ? "GET" : call.slice(0, blank);
  const path = buildApiPath(call, options.params, options.query);
  const rest: FetchRestOptions = { method, unauthenticated: options.unauthenticated };
  if (options.body instanceof Uint8Array || (typeof Blob !== "undefined" && options.body instanceof Blob)) {
    rest.rawBody = options.body;
    rest.contentType = options.contentType;
    if (options.takenInApp) rest.signed = true;
    rest.onUploadProgress = options.onUploadProgress;
  } else if (options.body !== undefined) {
    rest.body = options.body;
  }
  const res = await fetcher(path, rest);
  if (res.status >= 200 && res.status <= 299) return (res.bytes().byteLength > 0 ? res.json<T>() : undefined) as T;
  const parsed = parseJson(res.text());
  const problem = isRecord(parsed) ? parsed : {};
  throw new ApiProblem(problemMessage(call, res.status, problem, options.failure), res.status, problem);
}

// A media fetch from an allowed outside host (the GIF picker), decoded like a REST answer.
export async function fetchExternal(
  url: string,
  options: Omit<ArgsOf<"fetch_external">, "url"> = {},
  call: Call = callNative,
): Promise<{ status: number; body: Uint8Array }> {
  return decodeAnswer(await call("fetch_external", { url, ...options }));
}

// GET /status without the session, for the offline and maintenance probes; its answer
// feeds the same hooks as any other.
export async function probeStatus(call: Call = callNative): Promise<number> {
  const raw = await call("request", { method: "GET", path: "/status", unauthenticated: true });
  const { status, body } = decodeAnswer(raw);
  noteRestAnswer(status, status >= 400 ? parseJson(utf8(body)) : undefined);
  reportServerContact();
  return status;
}
