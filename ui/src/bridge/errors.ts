// The native side's failed-command object and the texts the screens show for it.

import type { ClientOutdatedCode, ErrorKind, MediaErrorReason } from "@qarvo/contract";

// True only when the two unions have the same members.
type SameMembers<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;

// The kinds recognised as an AppError here. The native side's other kinds are answered
// in shapes of their own and read by their callers: "Media" and "MediaRejected" by the
// uploads (`mediaErrorText`), "Backup" by the backup screens.
export const appErrorKinds = [
  "Http",
  "Connect",
  "Auth",
  "NotSignedIn",
  "SessionStale",
  "Api",
  "Unauthorized",
  "Banned",
  "RateLimited",
  "RequestBlocked",
  "NetworkBlocked",
  "SessionCleared",
  "NotInitialized",
  "TokenExpired",
  "SignUpLimitReached",
] as const satisfies readonly ErrorKind[];
export type AppErrorKind = (typeof appErrorKinds)[number];
type OtherErrorKind = "Media" | "MediaRejected" | "Backup";
// A kind the native side adds must be placed on one side or the other.
const everyKindPlaced: SameMembers<AppErrorKind | OtherErrorKind, ErrorKind> = true;
void everyKindPlaced;

// The service's problem code for a program version it no longer serves.
export const clientOutdated: ClientOutdatedCode = "client_outdated";

export interface ApiProblemMessage {
  status?: number;
  code: string;
  message: string;
  title?: string;
}

export interface BanRecord {
  kind: string;
  message: string;
  reason?: string;
  subReason?: string;
  automated?: boolean;
  profileId?: number;
}

export interface AppError {
  kind: AppErrorKind;
  message?: string | ApiProblemMessage | BanRecord | Record<string, unknown>;
  prettyMessage: string;
}

const byKind: Partial<Record<AppErrorKind, string>> = {
  NotInitialized: "The app failed to start correctly. Please restart the app and try again.",
  SignUpLimitReached: "This app can't create any more accounts.",
  TokenExpired: "Your login token has expired. Please sign in again.",
  RateLimited: "Too many requests — please wait a moment and try again.",
  RequestBlocked: "The request was blocked. Please try again later.",
  NetworkBlocked: "The request was blocked. Please try again later.",
  NotSignedIn: "You're not signed in.",
  SessionStale: "Couldn't refresh your session. Check your connection and try again.",
  SessionCleared: "Signed out while the request was in flight.",
};

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isKind(value: unknown): value is AppErrorKind {
  return typeof value === "string" && (appErrorKinds as readonly string[]).includes(value);
}

function isBanRecord(value: unknown): value is BanRecord {
  return isRecord(value) && typeof value.kind === "string" && typeof value.message === "string";
}

// The error object's shape without side effects.
function matchError(value: unknown): Omit<AppError, "prettyMessage"> | null {
  if (!isRecord(value) || !isKind(value.kind)) return null;
  const keys = Object.keys(value);
  if (keys.some((k) => k !== "kind" && k !== "message")) return null;
  const message = value.message;
  if (message === undefined) return { kind: value.kind };
  if (typeof message === "string" || isRecord(message)) return { kind: value.kind, message };
  return null;
}

function pretty(error: Omit<AppError, "prettyMessage">): string {
  const m = error.message;
  if (typeof m === "string") return m;
  if (error.kind === "Banned" && isBanRecord(m)) return `Banned (${m.kind}): ${m.message}`;
  if (isRecord(m) && typeof m.message === "string") return m.message;
  return byKind[error.kind] ?? "An unknown error occurred";
}

// A recognised native error, or null for anything else (plain texts of plugins,
// upload and backup kinds, other shapes). A TokenExpired error tells the session
// layer each time it is looked at.
export function asAppError(value: unknown): AppError | null {
  const error = matchError(value);
  if (!error) return null;
  if (error.kind === "TokenExpired") window.dispatchEvent(new Event("tz:token-expired"));
  return { ...error, prettyMessage: pretty(error) };
}

export function asBanned(value: unknown): BanRecord | null {
  const error = matchError(value);
  return error?.kind === "Banned" && isBanRecord(error.message) ? error.message : null;
}

export function problemCode(value: unknown): string | undefined {
  const error = matchError(value);
  if (!error || (error.kind !== "Api" && error.kind !== "Unauthorized")) return undefined;
  const m = error.message;
  return isRecord(m) && typeof m.code === "string" ? m.code : undefined;
}

// The media reasons with a text of their own: the native side's, and the page's own
// refusal of a video it cannot upload without the app.
const pageMediaReasons = ["web_video_unsupported"] as const;
export const mediaErrorReasons = [
  "not_media",
  "unreadable",
  "too_large",
  "heic_unsupported",
  "video_unstrippable",
  "upload_too_large",
  "video_too_long",
  "video_untrimmable",
  ...pageMediaReasons,
] as const;
// A reason the native side adds needs its text here (and in the catalogue).
const everyReasonListed: SameMembers<Exclude<(typeof mediaErrorReasons)[number], (typeof pageMediaReasons)[number]>, MediaErrorReason> = true;
void everyReasonListed;

// What an upload shows for a failure: a catalogue key for the known media reasons,
// otherwise the failure's own text.
export function mediaErrorText(value: unknown): string {
  if (typeof value === "string" && value.startsWith("Command sanitize_upload_media not found"))
    return "api.errors.media_app_outdated";
  if (isRecord(value) && value.kind === "Media" && (mediaErrorReasons as readonly unknown[]).includes(value.message))
    return `api.errors.media_${String(value.message)}`;
  if (value instanceof Error) return value.message;
  if (isRecord(value) && typeof value.kind === "string") return value.kind;
  return typeof value === "string" ? value : JSON.stringify(value);
}

// A failure of the transport rather than an answer of the service.
export function isNetworkFailure(value: unknown): boolean {
  if (isRecord(value) && value.kind === "Connect") return true;
  return value instanceof TypeError && /fetch|network/i.test(value.message);
}
