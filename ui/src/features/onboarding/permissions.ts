import { callNative, insideShell } from "../../bridge/shell";

// The four permissions the app asks for on first start: how each is read, requested and,
// when the request fails, explained. A request never blocks the introduction.

export type PermissionKind = "notifications" | "location" | "microphone" | "camera";
export type PermissionState = "idle" | "granted" | "denied" | "unavailable";

export interface PermissionStatus {
  state: PermissionState;
  // A catalogue key, or the error's own text when nothing better is known.
  detail?: { key: string } | { text: string };
}

export const permissionTimeoutMs = 8_000;

export class PermissionTimeout extends Error {
  constructor() {
    super("Permission request timed out");
    this.name = "PermissionTimeout";
  }
}

// A prompt left unanswered counts as a refusal once the time is up.
export function withTimeout<T>(work: Promise<T>, ms = permissionTimeoutMs): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new PermissionTimeout()), ms);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error instanceof Error ? error : new Error(String(error)));
      },
    );
  });
}

const deviceTexts = {
  microphone: {
    missing: "onboarding.no_microphone_found_on_this_device",
    busy: "onboarding.microphone_is_in_use_by_another",
    other: "onboarding.couldnt_access_the_microphone",
  },
  camera: {
    missing: "onboarding.no_camera_found_on_this_device",
    busy: "onboarding.camera_is_in_use_by_another",
    other: "onboarding.couldnt_access_the_camera",
  },
} as const;

// A failed request by the error's name; the message decides only where the name says little.
export function classifyFailure(kind: PermissionKind, error: unknown): PermissionStatus {
  const name = typeof error === "object" && error !== null && "name" in error ? String((error as { name: unknown }).name) : "";
  const message =
    typeof error === "object" && error !== null && "message" in error ? String((error as { message: unknown }).message) : "";
  if (error instanceof PermissionTimeout) return { state: "denied", detail: { key: "onboarding.permission_request_timed_out" } };
  const device = kind === "microphone" || kind === "camera" ? deviceTexts[kind] : null;
  const lower = message.toLowerCase();
  if (
    name === "NotFoundError" ||
    name === "OverconstrainedError" ||
    name === "ConstraintNotSatisfiedError" ||
    lower.includes("constraint") ||
    lower.includes("no device")
  )
    return device ? { state: "unavailable", detail: { key: device.missing } } : { state: "unavailable", detail: { text: message } };
  if (name === "NotReadableError" && device) return { state: "unavailable", detail: { key: device.busy } };
  if (name === "NotAllowedError" || name === "SecurityError") return { state: "denied", detail: { key: "onboarding.access_was_denied" } };
  if (message) return { state: "denied", detail: { text: message } };
  return device ? { state: "denied", detail: { key: device.other } } : { state: "denied" };
}

export interface PermissionDeps {
  call: typeof callNative;
  mediaDevices?: Pick<MediaDevices, "getUserMedia">;
  permissions?: Pick<Permissions, "query">;
  shell: boolean;
}

// The page's own, read at each request: the web view may provide them later than the start.
export function pageDeps(): PermissionDeps {
  return {
    call: callNative,
    get mediaDevices() {
      return typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
    },
    get permissions() {
      return typeof navigator !== "undefined" ? navigator.permissions : undefined;
    },
    shell: insideShell(),
  };
}

async function webViewState(deps: PermissionDeps, name: string): Promise<PermissionState> {
  try {
    const status = await deps.permissions?.query({ name: name as PermissionName });
    return status?.state === "granted" ? "granted" : "idle";
  } catch {
    return "idle";
  }
}

async function notificationsGranted(deps: PermissionDeps): Promise<boolean> {
  if (!deps.shell) return false;
  try {
    return (await deps.call("plugin:notification|is_permission_granted")) === true;
  } catch {
    return false;
  }
}

// What is already granted, read when the permission steps begin.
export async function readPermissions(deps: PermissionDeps): Promise<Record<PermissionKind, PermissionState>> {
  const [notifications, location, microphone, camera] = await Promise.all([
    notificationsGranted(deps).then((g): PermissionState => (g ? "granted" : "idle")),
    webViewState(deps, "geolocation"),
    webViewState(deps, "microphone"),
    webViewState(deps, "camera"),
  ]);
  return { notifications, location, microphone, camera };
}

async function openStream(deps: PermissionDeps, constraints: MediaStreamConstraints): Promise<void> {
  if (!deps.mediaDevices) throw Object.assign(new Error("no device"), { name: "NotFoundError" });
  const stream = await deps.mediaDevices.getUserMedia(constraints);
  // Only the grant is wanted: the device is let go at once.
  for (const track of stream.getTracks()) track.stop();
}

export async function requestPermission(kind: PermissionKind, deps: PermissionDeps, timeoutMs = permissionTimeoutMs): Promise<PermissionStatus> {
  try {
    switch (kind) {
      case "notifications": {
        const answer = await withTimeout(deps.call("plugin:notification|request_permission"), timeoutMs);
        return { state: answer === "granted" ? "granted" : "denied", detail: answer === "granted" ? undefined : { key: "onboarding.access_was_denied" } };
      }
      case "location":
        await withTimeout(deps.call("plugin:geolocation|get_current_position", { options: { enableHighAccuracy: false, timeout: timeoutMs } }), timeoutMs);
        return { state: "granted" };
      case "microphone":
        await withTimeout(openStream(deps, { audio: true }), timeoutMs);
        return { state: "granted" };
      case "camera":
        await withTimeout(openStream(deps, { video: true }), timeoutMs);
        return { state: "granted" };
    }
  } catch (error) {
    const failed = classifyFailure(kind, error);
    // The platform may have answered in the meantime; its word counts over the failure.
    if (kind === "notifications" && (await notificationsGranted(deps))) return { state: "granted" };
    if (kind === "location" && (await webViewState(deps, "geolocation")) === "granted") return { state: "granted" };
    return failed;
  }
}
