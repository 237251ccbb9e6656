import { decode } from "@msgpack/msgpack";
import { useSyncExternalStore } from "react";
import { invoke } from "../bridge/shell";

// The service's maintenance state: entered from a 503 maintenance answer or an Api
// error, probed until any good answer ends it.

export interface MaintenanceState {
  message: string | null;
  until: string | null;
}

const probeInterval = 30_000;

let state: MaintenanceState | null = null;
let hidden = false;
let timer: ReturnType<typeof setInterval> | undefined;
let probing: Promise<void> | null = null;
const listeners = new Set<() => void>();
const endListeners = new Set<() => void>();

function notify(): void {
  for (const listener of listeners) listener();
}

function trimmedOrNull(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const t = value.trim();
  return t === "" ? null : t;
}

// The details of a maintenance answer's body, or null when the body is not one.
export function maintenanceFromBody(body: unknown): MaintenanceState | null {
  if (typeof body !== "object" || body === null) return null;
  const b = body as Record<string, unknown>;
  if (b.code !== "maintenance") return null;
  const details = typeof b.maintenance === "object" && b.maintenance !== null ? (b.maintenance as Record<string, unknown>) : {};
  const until = trimmedOrNull(details.until);
  return {
    message: trimmedOrNull(details.message),
    until: until !== null && !Number.isNaN(Date.parse(until)) ? until : null,
  };
}

function onVisible(): void {
  if (document.visibilityState === "visible") void probeMaintenance();
}

function startProbing(): void {
  timer = setInterval(() => void probeMaintenance(), probeInterval);
  document.addEventListener("visibilitychange", onVisible);
}

function stopProbing(): void {
  if (timer !== undefined) clearInterval(timer);
  timer = undefined;
  document.removeEventListener("visibilitychange", onVisible);
}

export function enterMaintenance(details?: MaintenanceState): void {
  if (!details && state) return;
  const next = details ?? { message: null, until: null };
  if (state && state.message === next.message && state.until === next.until) return;
  const fromNone = state === null;
  state = next;
  notify();
  if (!fromNone) return;
  console.warn("[maintenance] server is in maintenance");
  startProbing();
  if (!details) void probeMaintenance();
}

export function endMaintenance(): void {
  if (!state) return;
  state = null;
  hidden = false;
  stopProbing();
  console.warn("[maintenance] over");
  notify();
  for (const listener of endListeners) listener();
}

export function hideMaintenance(): void {
  if (!state || hidden) return;
  hidden = true;
  notify();
}

// What a service answer means for the state: a maintenance 503 enters or updates it,
// anything below 500 ends it.
export function noteServiceAnswer(status: number, body: unknown): void {
  if (status === 503) {
    const details = maintenanceFromBody(body);
    if (details) enterMaintenance(details);
  } else if (status < 500) {
    endMaintenance();
  }
}

function bodyJson(body: unknown): unknown {
  if (!(body instanceof Uint8Array)) return body;
  try {
    return JSON.parse(new TextDecoder().decode(body));
  } catch {
    return null;
  }
}

async function probeOnce(): Promise<void> {
  try {
    const raw = await invoke("request", { method: "GET", path: "/status", unauthenticated: true });
    const bytes = raw instanceof ArrayBuffer ? new Uint8Array(raw) : new Uint8Array(raw as number[]);
    const answer = decode(bytes) as { status?: unknown; body?: unknown };
    if (typeof answer.status === "number") noteServiceAnswer(answer.status, bodyJson(answer.body));
  } catch (error) {
    console.warn("[maintenance] check failed", error);
  }
}

// One probe at a time: a second call while one runs shares it.
export function probeMaintenance(): Promise<void> {
  if (probing) return probing;
  probing = probeOnce().finally(() => {
    probing = null;
    notify();
  });
  notify();
  return probing;
}

export function maintenanceState(): MaintenanceState | null {
  return state;
}

export function maintenanceHidden(): boolean {
  return hidden;
}

function visibleState(): MaintenanceState | null {
  return hidden ? null : state;
}

export function subscribeMaintenance(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function onMaintenanceEnd(listener: () => void): () => void {
  endListeners.add(listener);
  return () => endListeners.delete(listener);
}

export function useMaintenance(): MaintenanceState | null {
  return useSyncExternalStore(subscribeMaintenance, visibleState);
}

export function useMaintenanceProbing(): boolean {
  return useSyncExternalStore(subscribeMaintenance, () => probing !== null);
}
