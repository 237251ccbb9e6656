import type { AnswerOf, ArgsOf, CommandName } from "@qarvo/contract";

// The page-side library of the shell (injected before any page script) as the UI
// sees it. Outside the shell (a plain browser, unit tests) it is absent, and start-up
// then skips its native calls.

export interface ShellChannel {
  onmessage: (message: unknown) => void;
  readonly id: number;
  toJSON(): string;
}

export interface ShellBridge {
  invoke(cmd: string, payload?: unknown): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent) => void): Promise<() => Promise<unknown>>;
  Channel: new (onmessage?: (message: unknown) => void) => ShellChannel;
  convertFileSrc(path: string, scheme: string): string;
}

export interface ShellEvent {
  event: string;
  id: number;
  payload: unknown;
}

declare global {
  interface Window {
    __QARVO_SHELL__?: ShellBridge;
    __TZ_MEDIA_PROXY__?: boolean;
  }
}

export function shell(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__QARVO_SHELL__;
}

export function insideShell(): boolean {
  return shell() !== undefined;
}

// A command's arguments as the call passes them: they may be left out only when the
// command needs none. Names, arguments and answers come from the native command tables.
export type ArgsParam<K extends CommandName> =
  Record<never, never> extends ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];

// A command caller whose answer its user checks itself; code takes one of these where
// a test hands in its own. The name and the arguments are checked as `invoke` checks them.
export type Call = <K extends CommandName>(cmd: K, args?: ArgsOf<K>) => Promise<unknown>;

// Calls a command with no bookkeeping (modules outside components, start-up).
// Without the shell every command answers as a native side that was never started.
export function invoke<K extends CommandName>(cmd: K, ...args: ArgsParam<K>): Promise<AnswerOf<K>> {
  return send(cmd, args[0]) as Promise<AnswerOf<K>>;
}

// `invoke` for code that takes a `Call`.
export const callNative: Call = (cmd, args) => send(cmd, args);

function send(cmd: string, args: unknown): Promise<unknown> {
  const bridge = shell();
  if (!bridge) return Promise.reject({ kind: "NotInitialized" });
  return bridge.invoke(cmd, args);
}

// Subscribes to a native event from every source. Subscribing takes a round trip,
// so an unsubscribe asked for before it completes is carried out once it does, and an
// event sent meanwhile is not heard: `listening` is called once the round trip is over
// (at once outside the shell), from when the native side's state can be read without
// missing a change.
export function subscribe(event: string, handler: (payload: unknown) => void, listening?: () => void): () => void {
  const bridge = shell();
  if (!bridge) {
    listening?.();
    return () => {};
  }
  let cancelled = false;
  let unlisten: (() => Promise<unknown>) | undefined;
  bridge
    .listen(event, (e) => {
      if (!cancelled) handler(e.payload);
    })
    .then(
      (stop) => {
        unlisten = stop;
        if (cancelled) void stop().catch(() => {});
        else listening?.();
      },
      (error: unknown) => {
        console.warn(`[bridge] could not listen to ${event}:`, error);
        if (!cancelled) listening?.();
      },
    );
  return () => {
    if (cancelled) return;
    cancelled = true;
    if (unlisten) void unlisten().catch(() => {});
  };
}

// A per-call progress channel; pass it inside the call's arguments.
export function createChannel(onmessage: (message: unknown) => void): ShellChannel | undefined {
  const bridge = shell();
  return bridge ? new bridge.Channel(onmessage) : undefined;
}

export function convertFileSrc(path: string, scheme: string): string {
  const bridge = shell();
  return bridge ? bridge.convertFileSrc(path, scheme) : `http://${scheme}.localhost/${encodeURIComponent(path)}`;
}

// Remote media go through the native media proxy only when the native side said so.
export function mediaProxyEnabled(): boolean {
  return insideShell() && window.__TZ_MEDIA_PROXY__ === true;
}

// Bytes that go with a call travel behind its JSON arguments in one raw payload, never as
// a JSON array of numbers (several times their size in text, both ways): a 4-byte
// big-endian length, the arguments, then the bytes. The frame has room for `reserve`
// bytes after the head, which the caller fills in place from `start`.
export function framedHead(args: object, reserve: number): { frame: Uint8Array; start: number } {
  const head = new TextEncoder().encode(JSON.stringify(args));
  const start = 4 + head.byteLength;
  const frame = new Uint8Array(start + reserve);
  new DataView(frame.buffer).setUint32(0, head.byteLength);
  frame.set(head, 4);
  return { frame, start };
}
