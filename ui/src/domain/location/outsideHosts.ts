import { callNative, insideShell, invoke } from "../../bridge/shell";

// The geocoder and the IP-location service are third parties whose addresses the native
// side is configured with; the page asks them only through the native HTTP plugin, which
// holds their grants. Without a configured address the feature that needs it is off.

export interface LocationHosts {
  geocoderBase: string | null;
  ipLocationUrl: string | null;
}

const httpsOrNull = (value: unknown) => (typeof value === "string" && value.startsWith("https://") ? value : null);

let hosts: Promise<LocationHosts> | null = null;

export function loadLocationHosts(): Promise<LocationHosts> {
  if (!insideShell()) return Promise.resolve({ geocoderBase: null, ipLocationUrl: null });
  hosts ??= invoke("get_map_config").then((answer) => ({
    geocoderBase: httpsOrNull(answer?.geocoderBase)?.replace(/\/+$/, "") ?? null,
    ipLocationUrl: httpsOrNull(answer?.ipLocationUrl),
  }));
  hosts.catch(() => (hosts = null));
  return hosts;
}

export class NoHostError extends Error {
  constructor(what: string) {
    super(`no ${what} is configured`);
  }
}

type HttpCommand = "plugin:http|fetch" | "plugin:http|fetch_send" | "plugin:http|fetch_read_body" | "plugin:http|fetch_cancel" | "plugin:http|fetch_cancel_body";
export type NativeCall = (cmd: HttpCommand, args: Record<string, unknown>) => Promise<unknown>;
const nativeCall: NativeCall = (cmd, args) => callNative(cmd, args);

function asBytes(piece: unknown): Uint8Array {
  if (ArrayBuffer.isView(piece)) return new Uint8Array(piece.buffer, piece.byteOffset, piece.byteLength);
  if (typeof piece === "object" && piece !== null && typeof (piece as ArrayBuffer).byteLength === "number") return new Uint8Array(piece as ArrayBuffer);
  return new Uint8Array();
}

// One GET through the plugin, its body read piece by piece and parsed as JSON.
export async function nativeGetJson(url: string, headers: [string, string][] = [], signal?: AbortSignal, call: NativeCall = nativeCall): Promise<unknown> {
  if (signal?.aborted) throw new DOMException("aborted", "AbortError");
  const rid = await call("plugin:http|fetch", { method: "GET", url, headers: [["Accept", "application/json"], ...headers] });
  const cancel = () => void call("plugin:http|fetch_cancel", { rid }).catch(() => {});
  signal?.addEventListener("abort", cancel, { once: true });
  try {
    const head = (await call("plugin:http|fetch_send", { rid })) as { status?: unknown };
    const status = typeof head?.status === "number" ? head.status : 0;
    if (status < 200 || status > 299) {
      void call("plugin:http|fetch_cancel_body", { rid }).catch(() => {});
      throw new Error(`${url} answered ${status}`);
    }
    const pieces: Uint8Array[] = [];
    for (;;) {
      const bytes = asBytes(await call("plugin:http|fetch_read_body", { rid }));
      if (bytes.byteLength === 0) break;
      pieces.push(bytes);
    }
    const out = new Uint8Array(pieces.reduce((n, p) => n + p.byteLength, 0));
    let at = 0;
    for (const p of pieces) {
      out.set(p, at);
      at += p.byteLength;
    }
    if (signal?.aborted) throw new DOMException("aborted", "AbortError");
    return JSON.parse(new TextDecoder().decode(out)) as unknown;
  } finally {
    signal?.removeEventListener("abort", cancel);
  }
}
