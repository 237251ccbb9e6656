import { callNative, insideShell, type Call } from "../bridge/shell";
import { redactText, redacted } from "./redact";

// The page's one logger. Debug and info stay silent; warnings and errors go to the
// console and, in a redacted and serialisable form, into a ring of the newest entries
// that the log export writes out for a bug report.

export interface LogEntry {
  timestamp: string;
  level: "warn" | "error";
  args: unknown[];
}

export const ringSize = 100;
const ring: LogEntry[] = [];

const secretKey = /token|authorization|auth|cookie|session|password|secret|api[_-]?key|jwt/i;

// A logged value as the ring keeps it: errors by their parts, objects field by field
// with cycles marked, secret-looking members and token-shaped texts hidden.
export function serialise(value: unknown, seen: WeakSet<object> = new WeakSet()): unknown {
  if (typeof value === "string") return redactText(value);
  if (typeof value === "bigint") return value.toString();
  if (typeof value === "function" || typeof value === "symbol") return String(value);
  if (typeof value !== "object" || value === null) return value;
  if (seen.has(value)) return "[Circular]";
  seen.add(value);
  try {
    if (value instanceof Error) {
      const code = (value as { code?: unknown }).code;
      return {
        name: value.name,
        message: redactText(value.message),
        ...(typeof code === "number" ? { code } : {}),
        ...(value.stack ? { stack: value.stack } : {}),
      };
    }
    if (Array.isArray(value)) return value.map((v) => serialise(v, seen));
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = secretKey.test(k) ? redacted : serialise(v, seen);
    return out;
  } finally {
    seen.delete(value);
  }
}

export function record(level: LogEntry["level"], args: readonly unknown[], now: Date = new Date()): void {
  ring.push({ timestamp: now.toISOString(), level, args: args.map((a) => serialise(a)) });
  if (ring.length > ringSize) ring.splice(0, ring.length - ringSize);
}

export const logEntries = (): LogEntry[] => ring.slice(-ringSize);

export function clearLogEntries(): void {
  ring.length = 0;
}

// Every module logs through the console; taking its warnings and errors here once at
// start puts them in the ring without each module knowing about it.
let tapped = false;
export function tapConsole(target: Pick<Console, "warn" | "error"> = console): void {
  if (tapped) return;
  tapped = true;
  for (const level of ["warn", "error"] as const) {
    const original = target[level].bind(target);
    target[level] = (...args: unknown[]) => {
      try {
        record(level, args);
      } catch {
        // a value that cannot be kept must not stop its being printed
      }
      original(...args);
    };
  }
}

const downloadBaseDir = 7; // the file-system plugin's Download base directory
export const exportFolder = "Qarvo";

export function exportFileName(now: Date): string {
  return `qarvo-logs-${now.toISOString().replace(/[:.]/g, "-").slice(0, 19)}.json`;
}

// The operating system named by a user agent, "web" when none is recognised.
export function platformOf(userAgent: string): string {
  if (/windows/i.test(userAgent)) return "windows";
  if (/android/i.test(userAgent)) return "android";
  if (/iphone|ipad|ipod/i.test(userAgent)) return "ios";
  if (/mac os x|macintosh/i.test(userAgent)) return "macos";
  if (/cros/i.test(userAgent)) return "chromeos";
  if (/linux/i.test(userAgent)) return "linux";
  return "web";
}

export interface ExportContext {
  appVersion: string;
  otaChannel: string;
  now?: Date;
  call?: Call;
}

export function exportReport(ctx: ExportContext) {
  const now = ctx.now ?? new Date();
  const runtime = insideShell() ? "qarvo" : "web";
  const logs = logEntries();
  return {
    appVersion: ctx.appVersion,
    platform: `${platformOf(navigator.userAgent)}-${runtime}`,
    otaChannel: ctx.otaChannel,
    collectedAt: now.toISOString(),
    runtime,
    locale: navigator.language,
    timezone: Intl.DateTimeFormat().resolvedOptions().timeZone,
    userAgent: navigator.userAgent,
    logCount: logs.length,
    logs,
  };
}

// Writes the report into Downloads/Qarvo and answers the file's name.
export async function exportLogs(ctx: ExportContext): Promise<string> {
  const call = ctx.call ?? callNative;
  const now = ctx.now ?? new Date();
  const file = exportFileName(now);
  const options = { baseDir: downloadBaseDir };
  await call("plugin:fs|mkdir", { path: exportFolder, options: { ...options, recursive: true } });
  // The app may open files inside Downloads/Qarvo, but write whole files only in its own
  // folder: the report goes through an opened file.
  const rid = await call("plugin:fs|open", {
    path: `${exportFolder}/${file}`,
    options: { ...options, write: true, create: true, truncate: true },
  });
  try {
    const bytes = new TextEncoder().encode(JSON.stringify(exportReport({ ...ctx, now }), null, 2));
    await call("plugin:fs|write", { rid: rid as number, data: Array.from(bytes) });
  } finally {
    await call("plugin:resources|close", { rid: rid as number });
  }
  return file;
}
