import { createStore } from "../lib/store";
import { redactText, redactValue, type Direction } from "./redact";

// The newest command and REST calls, in memory only, for the developers' inspector.

export interface NetworkLogEntry {
  id: string;
  kind: "command" | "rest";
  timestamp: number;
  durationMs: number;
  method: string;
  path: string;
  status: number | null;
  success: boolean;
  requestBody?: string;
  responseBody?: string;
  error?: string;
}

export const callLogLimit = 250;
export const bodyTextLimit = 20_000;

const entries = createStore<readonly NetworkLogEntry[]>([]);

export function entryId(now: number): string {
  let suffix = "";
  while (suffix.length < 8) suffix += Math.random().toString(36).slice(2);
  return `${now}-${suffix.slice(0, 8)}`;
}

export function appendCall(entry: NetworkLogEntry): void {
  entries.update((list) => [entry, ...list].slice(0, callLogLimit));
}

export const callLog = entries.get;

export function clearCallLog(): void {
  entries.set([]);
}

export const subscribeCallLog = entries.subscribe;

function cut(text: string): string {
  return text.length > bodyTextLimit ? `${text.slice(0, bodyTextLimit)}\n... (truncated)` : text;
}

// A body or error as the log keeps it: bytes as UTF-8, other values as indented JSON,
// with passwords, codes, tokens and keys hidden.
export function describeBody(value: unknown, direction: Direction = "received"): string | undefined {
  if (value === undefined) return undefined;
  if (typeof value === "string") return cut(redactText(value));
  if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) {
    const bytes =
      value instanceof ArrayBuffer ? new Uint8Array(value) : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    try {
      return cut(new TextDecoder("utf-8", { fatal: false }).decode(bytes));
    } catch {
      return `Uint8Array(${bytes.byteLength} bytes)`;
    }
  }
  if (value instanceof Error) return cut(redactText(value.message));
  try {
    const text = JSON.stringify(redactValue(value, { cycles: "throw", direction }), null, 2);
    return text === undefined ? undefined : cut(text);
  } catch {
    return "[Unserializable object]";
  }
}
