import { callNative, insideShell, subscribe, type Call } from "../../bridge/shell";
import { createStore } from "../../lib/store";
import { fetchRest } from "../../net/service";
import { keys, readKey, removeKey, writeKey } from "../../storage/local";
import { parseChannel, toCheckResult, toRelease, type CheckResult, type Release } from "./rules";

// The page's side of the UI-bundle updater: the channel and the two switches, the
// progress of a download, the pending offer, and the start-up confirmation and check.

export type Progress =
  | { phase: "idle" | "checking" | "installing" | "done" }
  | { phase: "downloading"; downloaded: number; total: number | null };

export const progress = createStore<Progress>({ phase: "idle" });

export interface Offer {
  version: string;
  notes: string | null;
  autoStart?: boolean;
  commit?: string;
  // A preview simulates its download instead of installing.
  preview?: boolean;
}

export const pendingOffer = createStore<Offer | null>(null);

export const updateKeys = {
  checksEnabled: "update-checks-enabled",
  autoInstall: "hotswap-auto-update",
  justUpdated: "hotswap-just-updated-version",
  lastNativeVersion: "tz-last-native-version",
} as const;

export const currentChannel = (): string => parseChannel(readKey(keys.hotswapChannel));
export const checksEnabled = (): boolean => readKey(updateKeys.checksEnabled) !== "false";
export const autoInstallEnabled = (): boolean => readKey(updateKeys.autoInstall) === "true";

export function setChecksEnabled(on: boolean): void {
  writeKey(updateKeys.checksEnabled, on ? "true" : "false");
}
export function setAutoInstall(on: boolean): void {
  writeKey(updateKeys.autoInstall, on ? "true" : "false");
}

let call: Call = callNative;
// Tests hand in their own native side.
export function setUpdaterCall(next: Call): void {
  call = next;
}

export async function checkForBundle(): Promise<CheckResult> {
  progress.set({ phase: "checking" });
  try {
    return toCheckResult(await call("plugin:hotswap|hotswap_check"));
  } finally {
    progress.set({ phase: "idle" });
  }
}

let installing: Promise<string> | null = null;

// One installation at a time: a second call while one runs gets the same promise.
export function installBundle(): Promise<string> {
  installing ??= (async () => {
    progress.set({ phase: "downloading", downloaded: 0, total: null });
    try {
      const answer = await call("plugin:hotswap|hotswap_apply");
      const version = typeof answer === "string" ? answer : String((answer as { version?: unknown } | null)?.version ?? "");
      progress.set({ phase: "done" });
      writeKey(updateKeys.justUpdated, version);
      return version;
    } catch (error) {
      progress.set({ phase: "idle" });
      throw error;
    }
  })().finally(() => {
    installing = null;
  });
  return installing;
}

export interface CurrentBundle {
  version: string | null;
  sequence: number;
}

export async function currentBundle(): Promise<CurrentBundle> {
  const a = (await call("plugin:hotswap|hotswap_current_version")) as { version?: unknown; sequence?: unknown } | null;
  return { version: typeof a?.version === "string" ? a.version : null, sequence: Number(a?.sequence ?? 0) };
}

// Download progress as the updater reports it; a report going backwards is ignored.
export function onDownloadProgress(payload: unknown): void {
  const current = progress.get();
  if (current.phase !== "downloading") return;
  const p = (payload ?? {}) as { downloaded?: unknown; total?: unknown };
  if (typeof p.downloaded !== "number" || p.downloaded <= current.downloaded) return;
  progress.set({ phase: "downloading", downloaded: p.downloaded, total: typeof p.total === "number" ? p.total : current.total });
}

export function onLifecycle(payload: unknown, later: (f: () => void, ms: number) => void = setTimeout): void {
  console.info("[hotswap] lifecycle", payload);
  const event = (payload as { event?: unknown } | null)?.event;
  const current = progress.get();
  if (event !== "download-complete" || current.phase !== "downloading") return;
  if (current.total !== null) progress.set({ ...current, downloaded: current.total });
  later(() => {
    if (progress.get().phase === "downloading") progress.set({ phase: "installing" });
  }, 250);
}

let wired = false;
export function wireUpdaterEvents(): void {
  if (wired || !insideShell()) return;
  wired = true;
  subscribe("hotswap://download-progress", onDownloadProgress);
  subscribe("hotswap://lifecycle", onLifecycle);
}

let startupDone: Promise<void> | null = null;
let startupResolve: (() => void) | null = null;
export function startupCheck(): Promise<void> {
  startupDone ??= new Promise<void>((r) => (startupResolve = r));
  return startupDone;
}

export interface StartupDeps {
  reload: () => void;
}

// Once per page: confirm the running bundle so the updater keeps it, then the automatic
// check. Its promise settles whatever happens.
export async function runStartup(deps: StartupDeps): Promise<void> {
  void startupCheck();
  const finish = () => startupResolve?.();
  try {
    if (!insideShell()) return;
    await call("plugin:hotswap|hotswap_configure", { channel: currentChannel() });
    await call("plugin:hotswap|hotswap_notify_ready");
    if (!checksEnabled()) return;
    const result = await checkForBundle();
    if (result.requiresBinaryUpdate) {
      console.info("[hotswap] update needs a newer program", result.notes);
      return;
    }
    if (!result.available || !result.version) return;
    if (!autoInstallEnabled()) {
      pendingOffer.set({ version: result.version, notes: result.notes });
      return;
    }
    await installBundle();
    deps.reload();
  } catch (error) {
    console.warn("[hotswap] Auto-update check failed:", error);
  } finally {
    finish();
  }
}

// The program releases from the download host, newest first as listed.
export async function fetchReleases(): Promise<Release[]> {
  const res = await fetchRest("/releases/releases.json", { unauthenticated: true, accept: "application/vnd.github+json" });
  if (res.status < 200 || res.status > 299) throw new Error(`Release lookup failed (${res.status})`);
  let body: unknown;
  try {
    body = res.json();
  } catch {
    throw new Error("Release lookup: unexpected response");
  }
  if (!Array.isArray(body)) throw new Error("Release lookup: unexpected response");
  return body.map(toRelease);
}

export function takeJustUpdated(): string | null {
  const v = readKey(updateKeys.justUpdated);
  if (v !== null) removeKey(updateKeys.justUpdated);
  return v;
}
