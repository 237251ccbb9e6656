import { createStore } from "../lib/store";
import { reportServerContact } from "../net/connectivity";

// The newest websocket frames and status changes, in memory only, for the developers'
// frame explorer. While connected, every new entry counts as contact with the service.

export interface RealtimeLogEntry {
  id: string;
  timestamp: number;
  direction: "in" | "out" | "status";
  type: string;
  ref?: string;
  status?: number;
  data: string;
}

export type RealtimeWord = "disconnected" | "connected" | "reconnecting";

export const realtimeLogLimit = 500;
const textLimit = 20_000;

const log = createStore<{ entries: RealtimeLogEntry[]; word: RealtimeWord }>({ entries: [], word: "disconnected" });
let counter = 0;

function cut(text: string): string {
  return text.length > textLimit ? `${text.slice(0, textLimit)}\n... (truncated)` : text;
}

function change(next: Partial<{ entries: RealtimeLogEntry[]; word: RealtimeWord }>): void {
  const state = { ...log.get(), ...next };
  if (state.word === "connected") reportServerContact();
  log.set(state);
}

function push(entry: Omit<RealtimeLogEntry, "id" | "timestamp">): void {
  counter += 1;
  const entries = log.get().entries;
  change({ entries: [{ ...entry, id: String(counter), timestamp: Date.now() }, ...entries].slice(0, realtimeLogLimit) });
}

export interface FrameFields {
  type?: unknown;
  ref?: unknown;
  status?: unknown;
}

function readFrame(text: string): FrameFields | null {
  try {
    const frame: unknown = JSON.parse(text);
    // Only null has no fields to read at all.
    return frame === null ? null : typeof frame === "object" ? (frame as FrameFields) : {};
  } catch {
    return null;
  }
}

// A frame as text; type, ref and status read from it when it is JSON. A caller that has
// read the frame already hands it over (null: not JSON), so that it is not read twice.
export function logFrame(direction: "in" | "out", text: string, frame: FrameFields | null = readFrame(text)): void {
  const type = frame === null ? "(unparsed)" : typeof frame.type === "string" ? frame.type : "(no type)";
  const ref = typeof frame?.ref === "string" ? frame.ref : undefined;
  const status = typeof frame?.status === "number" ? frame.status : undefined;
  push({ direction, type, ref, status, data: cut(text) });
}

export function logStatus(payload: { kind: string } & Record<string, unknown>): void {
  const { kind, ...rest } = payload;
  push({ direction: "status", type: kind, data: cut(JSON.stringify(rest, null, 2)) });
}

export function setRealtimeWord(next: RealtimeWord): void {
  if (log.get().word === next) return;
  change({ word: next });
}

export function realtimeWord(): RealtimeWord {
  return log.get().word;
}

export function realtimeLog(): readonly RealtimeLogEntry[] {
  return log.get().entries;
}

export const subscribeRealtimeLog = log.subscribe;
