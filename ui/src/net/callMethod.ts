import { enterMaintenance, endMaintenance } from "../faults/maintenance";
import { noticeText, raiseUnsupportedVersion } from "../faults/unsupportedVersion";
import { markSuspectedOffline, reportServerContact } from "./connectivity";
import { appendCall, describeBody, entryId } from "./callLog";
import { isNetworkFailure } from "../bridge/errors";
import { invoke } from "../bridge/shell";

type Invoke = (cmd: string, args?: unknown) => Promise<unknown>;

// Extra work on a successful result (the explicit-media scan of the service layer).
const resultScanners = new Set<(result: unknown) => void>();
export function addResultScanner(scan: (result: unknown) => void): () => void {
  resultScanners.add(scan);
  return () => resultScanners.delete(scan);
}

function problemOf(error: unknown): Record<string, unknown> | null {
  if (typeof error !== "object" || error === null) return null;
  const e = error as { kind?: unknown; message?: unknown };
  if (e.kind !== "Api" || typeof e.message !== "object" || e.message === null) return null;
  return e.message as Record<string, unknown>;
}

// What every failed call tells the rest of the UI before the caller sees it.
export function noteCallFailure(error: unknown): void {
  const problem = problemOf(error);
  if (problem?.code === "client_outdated") raiseUnsupportedVersion(noticeText(problem));
  if (problem?.code === "maintenance") enterMaintenance();
  if (isNetworkFailure(error)) markSuspectedOffline();
}

// Calls a command with the bookkeeping; the result and the rejection are the
// native side's own, never wrapped.
export async function callMethod<T = unknown>(cmd: string, args?: unknown, call: Invoke = invoke): Promise<T> {
  const started = Date.now();
  const base = { id: entryId(started), kind: "command" as const, timestamp: started, method: "INVOKE", path: cmd };
  try {
    const result = await call(cmd, args);
    for (const scan of resultScanners) scan(result);
    reportServerContact();
    endMaintenance();
    appendCall({
      ...base,
      durationMs: Date.now() - started,
      status: 200,
      success: true,
      requestBody: describeBody(args),
      responseBody: describeBody(result),
    });
    return result as T;
  } catch (error) {
    appendCall({
      ...base,
      durationMs: Date.now() - started,
      status: null,
      success: false,
      requestBody: describeBody(args),
      error: describeBody(error),
    });
    noteCallFailure(error);
    throw error;
  }
}
