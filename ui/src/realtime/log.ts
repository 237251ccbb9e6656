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

let entries: RealtimeLogEntry[] = [];
let counter = 0;
let word: RealtimeWord = "disconnected";
const listeners = new Set<() => void>();

function cut(text: string): string {
  return text.length > textLimit ? `${text.slice(0, textLimit)}\n... (truncated)` : text;
}

function changed(): void {
  if (word === "connected") reportServerContact();
  for (const listener of listeners) listener();
}

function push(entry: Omit<RealtimeLogEntry, "id" | "timestamp">): void {
  counter += 1;
  entries = [{ ...entry, id: String(counter), timestamp: Date.now() }, ...entries].slice(0, realtimeLogLimit);
  changed();
}

// A frame as text; type, ref and status read from it when it is JSON.
export function logFrame(direction: "in" | "out", text: string): void {
  let type = "(unparsed)";
  let ref: string | undefined;
  let status: number | undefined;
  try {
    const frame = JSON.parse(text) as { type?: unknown; ref?: unknown; status?: unknown };
    type = typeof frame.type === "string" ? frame.type : "(no type)";
    if (typeof frame.ref === "string") ref = frame.ref;
    if (typeof frame.status === "number") status = frame.status;
  } catch {
    // kept as text
  }
  push({ direction, type, ref, status, data: cut(text) });
}

export function logStatus(payload: { kind: string } & Record<string, unknown>): void {
  const { kind, ...rest } = payload;
  push({ direction: "status", type: kind, data: cut(JSON.stringify(rest, null, 2)) });
}

export function setRealtimeWord(next: RealtimeWord): void {
  if (word === next) return;
  word = next;
  changed();
}

export function realtimeWord(): RealtimeWord {
  return word;
}

export function realtimeLog(): readonly RealtimeLogEntry[] {
  return entries;
}

export function subscribeRealtimeLog(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
