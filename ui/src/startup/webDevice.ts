import { z } from "zod";
import { readKey, writeKey } from "../storage/local";

// The page's own device record for when it runs in a plain browser, where no shell holds the
// device's identity: made once and kept in local storage. Inside the shell the shell's
// identity is the one used, so nothing is made there.

export const WEB_DEVICE_KEY = "qarvo.web.device.v1";

const deviceSchema = z.object({
  deviceId: z.string().regex(/^[0-9a-f]{16}$/i),
  advertisingId: z.uuid(),
  timezone: z.string(),
  locale: z.string(),
  acceptLanguage: z.string(),
});
export type WebDevice = z.output<typeof deviceSchema>;

export interface DeviceSurroundings {
  timezone: string;
  locale: string;
  languages: readonly string[];
  randomBytes: (n: number) => Uint8Array;
  uuid: () => string;
}

// "de-DE,de;q=0.9,en;q=0.8": the browser's languages, first preferred.
export function acceptLanguage(languages: readonly string[]): string {
  const tags = [...new Set(languages.filter((l) => l.trim() !== ""))];
  return tags.map((tag, i) => (i === 0 ? tag : `${tag};q=${Math.max(0.1, 1 - i / 10).toFixed(1)}`)).join(",");
}

export function newWebDevice(around: DeviceSurroundings): WebDevice {
  const bytes = around.randomBytes(8);
  return {
    deviceId: [...bytes].map((b) => b.toString(16).padStart(2, "0")).join(""),
    advertisingId: around.uuid(),
    timezone: around.timezone,
    locale: around.locale,
    acceptLanguage: acceptLanguage(around.languages.length > 0 ? around.languages : [around.locale]),
  };
}

export function parseWebDevice(text: string | null): WebDevice | null {
  if (text === null) return null;
  try {
    const parsed = deviceSchema.safeParse(JSON.parse(text));
    return parsed.success ? parsed.data : null;
  } catch {
    return null;
  }
}

// The stored record, or a new one stored in its place when there is none or it is unreadable.
export function webDevice(around: DeviceSurroundings, storage?: () => Storage): WebDevice {
  const stored = parseWebDevice(readKey(WEB_DEVICE_KEY, storage));
  if (stored) return stored;
  const made = newWebDevice(around);
  writeKey(WEB_DEVICE_KEY, JSON.stringify(made), storage);
  return made;
}

export function browserSurroundings(locale: string): DeviceSurroundings {
  return {
    timezone: Intl.DateTimeFormat().resolvedOptions().timeZone,
    locale,
    languages: navigator.languages ?? [navigator.language],
    randomBytes: (n) => crypto.getRandomValues(new Uint8Array(n)),
    // Outside a secure context the browser has no randomUUID; a version 4 UUID from random bytes.
    uuid: () =>
      typeof crypto.randomUUID === "function"
        ? crypto.randomUUID()
        : [...crypto.getRandomValues(new Uint8Array(16))]
            .map((b, i) => (i === 6 ? (b & 0x0f) | 0x40 : i === 8 ? (b & 0x3f) | 0x80 : b).toString(16).padStart(2, "0"))
            .join("")
            .replace(/^(.{8})(.{4})(.{4})(.{4})(.{12})$/, "$1-$2-$3-$4-$5"),
  };
}
