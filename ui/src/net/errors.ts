import i18next from "i18next";
import { asAppError } from "../bridge/errors";

// The error classes screens catch, and the texts they show for any failure.

export class ApiFunctionError extends Error {
  readonly status: number;
  readonly payload: unknown;
  constructor(message: string, status = 0, payload?: unknown) {
    super(message);
    this.name = "ApiFunctionError";
    this.status = status;
    this.payload = payload;
  }
}

// A non-2xx answer of the service, with its `code` and the whole parsed answer.
export class ApiProblem extends ApiFunctionError {
  readonly code: string;
  readonly problem: Record<string, unknown>;
  constructor(message: string, status: number, problem: Record<string, unknown>) {
    super(message, status, problem);
    this.name = "ApiProblem";
    this.problem = problem;
    this.code = typeof problem.code === "string" && problem.code !== "" ? problem.code : "unknown";
  }
}

// A profile edit refused for banned words: field name to the words found.
export class BannedTermsError extends ApiFunctionError {
  readonly fields: Record<string, string[]>;
  constructor(message: string, fields: Record<string, string[]>, payload?: unknown) {
    super(message, 400, payload);
    this.name = "BannedTermsError";
    this.fields = fields;
  }
}

export function isProblem(error: unknown, ...codes: string[]): error is ApiProblem {
  return error instanceof ApiProblem && (codes.length === 0 || codes.includes(error.code));
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Failures that say nothing the person can act on in their own words: the transport's
// texts ("Failed to connect to 127.0.0.1 port 41185…", "operation timed out") and the
// parser's ("Unterminated string in JSON at position 4688"). Each kind has the app's own
// sentence; the failure itself goes to the log.
export type TransportFailure = "unreachable" | "no_answer" | "unreadable";

const transportTexts: Record<TransportFailure, { key: string; text: string }> = {
  unreachable: { key: "api.errors.unreachable", text: "Can't reach {{appName}} right now. Check your connection and try again." },
  no_answer: { key: "api.errors.no_answer", text: "{{appName}} didn't answer in time. Please try again." },
  unreadable: { key: "api.errors.unreadable_answer", text: "{{appName}} sent an answer this app couldn't read. Please try again." },
};

const offlineFallback = "You're offline.";
function offlineText(): string {
  return i18next.isInitialized ? i18next.t("offline.request_failed", { defaultValue: offlineFallback }) : offlineFallback;
}

// The socket's own failures of a command, as the realtime client throws them.
const socketFailure = /^WebSocket (command timed out|closed|not connected|not available|stopped)/;

// Which transport failure `error` is, or null for a failure that speaks for itself (a
// refusal of the service, the app's own text, the page's offline refusal).
export function transportFailure(error: unknown): TransportFailure | null {
  // The native error as it came, or as the call layer passes it on with its prettyMessage.
  const kind = isRecord(error) && !(error instanceof Error) ? error.kind : undefined;
  if (kind === "Connect") return isRecord(error) && error.message === offlineText() ? null : "unreachable";
  if (kind === "Http") return "no_answer";
  if (error instanceof ApiFunctionError) {
    const malformed = error.name === "MalformedAnswerError" && / answered in an unexpected form/.test(error.message);
    return malformed || error.name === "ZodError" ? "unreadable" : null;
  }
  if (error instanceof SyntaxError || (isRecord(error) && error.name === "ZodError")) return "unreadable";
  if (error instanceof TypeError && /fetch|network/i.test(error.message)) return "unreachable";
  if (error instanceof Error && socketFailure.test(error.message)) return "no_answer";
  return null;
}

const told = new WeakSet<object>();

export function transportText(kind: TransportFailure, error?: unknown): string {
  if (typeof error === "object" && error !== null && !told.has(error)) {
    told.add(error);
    console.warn(`[network] ${kind}`, error);
  }
  const { key, text } = transportTexts[kind];
  return i18next.isInitialized ? i18next.t(key, { defaultValue: text, appName: "Qarvo" }) : text.replace("{{appName}}", "Qarvo");
}

// The one text any failure is shown with, in a notice or an error state: the service's
// own words for its refusals, the app's sentence for each kind of transport failure, the
// caller's fallback for anything that says nothing.
export function errorText(error: unknown, fallback = "Unknown error"): string {
  const transport = transportFailure(error);
  if (transport) return transportText(transport, error);
  // A fault of the page's own code (a TypeError, a RangeError) is no sentence for anyone.
  if (error instanceof TypeError || error instanceof RangeError || error instanceof ReferenceError) {
    if (!told.has(error)) {
      told.add(error);
      console.warn("[network] failure shown as its fallback", error);
    }
    return fallback;
  }
  if (error instanceof Error) return error.message || fallback;
  if (typeof error === "string") return error.trim() !== "" ? error : fallback;
  if (!isRecord(error)) return fallback;
  if (typeof error.prettyMessage === "string" && error.prettyMessage !== "") return error.prettyMessage;
  const app = asAppError(error);
  if (app) return app.prettyMessage;
  const m = error.message;
  if (typeof m === "string" && m !== "") return m;
  if (isRecord(m) && typeof m.message === "string" && m.message !== "") return m.message;
  if (typeof error.kind === "string" && error.kind !== "") return error.kind;
  return fallback;
}

const mediaRejections: Record<string, { key: string; text: string }> = {
  media_rejected: {
    key: "api.errors.media_moderation_rejected",
    text: "This file was rejected by {{appName}}'s moderation and can't be sent.",
  },
  signature_clock_drift: {
    key: "api.errors.media_timestamp_drift",
    text: "Upload rejected: your device clock is out of sync. Check your date and time settings.",
  },
  signature_replayed: {
    key: "api.errors.media_nonce_replayed",
    text: "Upload rejected as a duplicate request. Please try again.",
  },
};

export type Translate = (key: string, options?: Record<string, unknown>) => string;
const untranslated: Translate = (_key, options) => String(options?.defaultValue ?? "");

// One error type for the domain methods: a refused upload gets its reason's text,
// anything else its own message joined to the caller's fallback.
export function toFunctionError(error: unknown, fallback: string, t: Translate = untranslated): ApiFunctionError {
  if (error instanceof ApiFunctionError) return error;
  if (isRecord(error) && error.kind === "MediaRejected" && isRecord(error.message)) {
    const m = error.message;
    const status = typeof m.status === "number" ? m.status : 0;
    const reason = typeof m.reason === "string" ? m.reason : "";
    const known = mediaRejections[reason];
    if (known) return new ApiFunctionError(t(known.key, { defaultValue: known.text, appName: "Qarvo" }), status, error);
    const detail = typeof m.detail === "string" && m.detail !== "" ? `: ${m.detail}` : "";
    const head = t("api.errors.media_rejected", { defaultValue: "The server rejected the upload" });
    return new ApiFunctionError(`${head} (${reason}${detail})`, status, error);
  }
  const transport = transportFailure(error);
  if (transport) return new ApiFunctionError(transportText(transport, error), 0, error);
  let message: string | undefined;
  let status = 0;
  const app = asAppError(error);
  const raw = app ? app.message : isRecord(error) ? error.message : error;
  if (typeof raw === "string") message = raw;
  else if (isRecord(raw)) {
    if (typeof raw.message === "string") message = raw.message;
    if (typeof raw.code === "number") status = raw.code;
  }
  if (message === undefined && error instanceof Error) message = error.message;
  if (message === undefined && isRecord(error) && typeof error.kind === "string") message = error.kind;
  if (message === undefined || message === "") message = fallback;
  return new ApiFunctionError(message === fallback ? fallback : `${fallback}: ${message}`, status, error);
}
