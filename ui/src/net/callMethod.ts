import { enterMaintenance, endMaintenance } from "../faults/maintenance";
import { noticeText, raiseUnsupportedVersion } from "../faults/unsupportedVersion";
import { markSuspectedOffline, reportServerContact } from "./connectivity";
import { appendCall, describeBody, entryId } from "./callLog";
import { clientOutdated, isNetworkFailure } from "../bridge/errors";
import type { AnswerOf, ArgsOf, CommandName } from "@qarvo/contract";
import { callNative, type Call } from "../bridge/shell";

// The arguments (left out only when the command needs none), then the caller to use.
type CallRest<K extends CommandName> =
  Record<never, never> extends ArgsOf<K> ? [args?: ArgsOf<K>, call?: Call] : [args: ArgsOf<K>, call?: Call];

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
  if (problem?.code === clientOutdated) raiseUnsupportedVersion(noticeText(problem));
  if (problem?.code === "maintenance") enterMaintenance();
  if (isNetworkFailure(error)) markSuspectedOffline();
}

// Calls a command with the bookkeeping; the result and the rejection are the
// native side's own, never wrapped.
export async function callMethod<K extends CommandName>(cmd: K, ...rest: CallRest<K>): Promise<AnswerOf<K>> {
  const [args, call = callNative] = rest;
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
      requestBody: describeBody(args, "sent"),
      responseBody: describeBody(result),
    });
    return result as AnswerOf<K>;
  } catch (error) {
    appendCall({
      ...base,
      durationMs: Date.now() - started,
      status: null,
      success: false,
      requestBody: describeBody(args, "sent"),
      error: describeBody(error),
    });
    noteCallFailure(error);
    throw error;
  }
}
