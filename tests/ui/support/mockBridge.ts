// A stand-in for the shell's page-side library, run in the page before any of its
// scripts: canned answers per command, a record of every call, and events on demand.
// A command without an answer fails as one the native side has not built yet. A held
// answer waits until the test lets it go, so a test can look at the page while the call
// is still under way without racing a timer.

type Timing = { delayMs?: number; held?: boolean };
export type MockAnswer = ({ ok: unknown; raw?: boolean } | { err: unknown }) & Timing;
export type MockAnswers = Record<string, MockAnswer | MockAnswer[]>;

export function mockBridge({ answers, storage }: { answers: MockAnswers; storage: Record<string, string> }): void {
  // Stored keys as a returning user left them, set once per page load of the test.
  if (!sessionStorage.getItem("__mock_seeded__")) {
    for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
    sessionStorage.setItem("__mock_seeded__", "1");
  }
  const w = window as unknown as Record<string, unknown>;
  const calls: { cmd: string; args: unknown }[] = [];
  const listeners = new Map<string, Map<number, (e: unknown) => void>>();
  let nextId = 1;
  const turns = new Map<string, number>();
  const held = new Map<string, (() => void)[]>();

  const answerFor = (cmd: string): MockAnswer | undefined => {
    const a = answers[cmd];
    if (!Array.isArray(a)) return a;
    const turn = turns.get(cmd) ?? 0;
    turns.set(cmd, turn + 1);
    return a[Math.min(turn, a.length - 1)];
  };

  const invoke = (cmd: string, args?: unknown): Promise<unknown> => {
    // Raw payloads are kept as the bytes the shell would carry.
    const recorded = args instanceof Uint8Array ? args.slice() : args instanceof Blob ? args : args === undefined ? {} : JSON.parse(JSON.stringify(args));
    calls.push({ cmd, args: recorded });
    const a = answerFor(cmd);
    return new Promise((resolve, reject) => {
      const settle = () => {
        if (!a) reject({ kind: "NotInitialized" });
        else if ("err" in a) reject(a.err);
        else resolve(a.raw ? new Uint8Array(a.ok as number[]).buffer : a.ok);
      };
      if (a?.held) held.set(cmd, [...(held.get(cmd) ?? []), settle]);
      else if (a?.delayMs) setTimeout(settle, a.delayMs);
      else settle();
    });
  };

  const channels = new Map<number, { onmessage: (m: unknown) => void }>();
  class Channel {
    id = nextId++;
    constructor(public onmessage: (m: unknown) => void = () => {}) {
      channels.set(this.id, this);
    }
    toJSON() {
      return `__CHANNEL__:${this.id}`;
    }
  }

  Object.defineProperty(window, "__QARVO_SHELL__", {
    value: Object.freeze({
      invoke,
      listen: async (event: string, handler: (e: unknown) => void) => {
        const id = nextId++;
        calls.push({ cmd: "plugin:event|listen", args: { event } });
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event)?.set(id, handler);
        return async () => listeners.get(event)?.delete(id);
      },
      Channel,
      deliver: () => {},
      convertFileSrc: (path: string, scheme: string) => `http://${scheme}.localhost/${encodeURIComponent(path)}`,
    }),
  });
  w.__MOCK_CALLS__ = calls;
  w.__MOCK_CHANNELS__ = channels;
  // Answers the oldest held call of the command; false when none is waiting.
  w.__MOCK_RELEASE__ = (cmd: string): boolean => {
    const settle = held.get(cmd)?.shift();
    settle?.();
    return settle !== undefined;
  };
  w.__MOCK_EMIT__ = (event: string, payload: unknown) => {
    for (const [id, handler] of listeners.get(event) ?? []) handler({ event, id, payload });
  };
}
