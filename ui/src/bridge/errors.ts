// The native side's failed-command object and the texts the screens show for it.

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
] as const;
export type AppErrorKind = (typeof appErrorKinds)[number];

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

export const mediaErrorReasons = [
  "not_media",
  "unreadable",
  "too_large",
  "heic_unsupported",
  "video_unstrippable",
  "upload_too_large",
  "video_too_long",
  "video_untrimmable",
  "web_video_unsupported",
] as const;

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
