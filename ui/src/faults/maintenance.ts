import { decode } from "@msgpack/msgpack";
import { invoke } from "../bridge/shell";
import { createStore, useStore } from "../lib/store";

// The service's maintenance state: entered from a 503 maintenance answer or an Api
// error, probed until any good answer ends it.

export interface MaintenanceState {
  message: string | null;
  until: string | null;
}

const probeInterval = 30_000;

interface Maintenance {
  state: MaintenanceState | null;
  hidden: boolean;
  probing: boolean;
}

const maintenance = createStore<Maintenance>({ state: null, hidden: false, probing: false });
let timer: ReturnType<typeof setInterval> | undefined;
let probing: Promise<void> | null = null;

function change(next: Partial<Maintenance>): void {
  maintenance.update((m) => ({ ...m, ...next }));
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
  const { state } = maintenance.get();
  if (!details && state) return;
  const next = details ?? { message: null, until: null };
  if (state && state.message === next.message && state.until === next.until) return;
  const fromNone = state === null;
  change({ state: next });
  if (!fromNone) return;
  console.warn("[maintenance] server is in maintenance");
  startProbing();
  if (!details) void probeMaintenance();
}

export function endMaintenance(): void {
  if (!maintenance.get().state) return;
  stopProbing();
  console.warn("[maintenance] over");
  change({ state: null, hidden: false });
}

export function hideMaintenance(): void {
  const { state, hidden } = maintenance.get();
  if (!state || hidden) return;
  change({ hidden: true });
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
    change({ probing: false });
  });
  change({ probing: true });
  return probing;
}

export function maintenanceState(): MaintenanceState | null {
  return maintenance.get().state;
}

export function maintenanceHidden(): boolean {
  return maintenance.get().hidden;
}

export const subscribeMaintenance = maintenance.subscribe;

// Told each time maintenance gives way to a good answer.
export function onMaintenanceEnd(listener: () => void): () => void {
  let before = maintenance.get().state;
  return maintenance.subscribe(({ state }) => {
    const ended = before !== null && state === null;
    before = state;
    if (ended) listener();
  });
}

export function useMaintenance(): MaintenanceState | null {
  return useStore(maintenance, (m) => (m.hidden ? null : m.state));
}

export function useMaintenanceProbing(): boolean {
  return useStore(maintenance, (m) => m.probing);
}
