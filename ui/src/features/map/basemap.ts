import { callNative, insideShell, invoke } from "../../bridge/shell";

// The basemap: its two styles on the tile host the native side is configured with, and
// every request of the map (style, tiles, sprites, glyphs) carried by the native HTTP
// plugin, which holds the host's grant and the app's trust store. The page itself never
// opens a connection to the tile host.

export const LIGHT_STYLE_PATH = "/gl/voyager-gl-style/style.json";
export const DARK_STYLE_PATH = "/gl/dark-matter-gl-style/style.json";
export const BASEMAP_PROTOCOL = "qarvo-basemap";

// Where the app has no tile host, the map draws its own low-detail basemap (embeddedBasemap.ts).
export const EMBEDDED_BASEMAP = "embedded:";

let tileBase: Promise<string> | null = null;

export function loadTileBase(): Promise<string> {
  if (!insideShell()) return Promise.reject(new Error("no native side"));
  tileBase ??= invoke("get_map_config").then((answer) => {
    const base: unknown = answer?.tileBase;
    if (base === null || base === undefined || base === "") return EMBEDDED_BASEMAP;
    if (typeof base !== "string" || !base.startsWith("https://")) throw new Error("no tile host");
    return base.replace(/\/+$/, "");
  });
  tileBase.catch(() => (tileBase = null));
  return tileBase;
}

export function styleAddress(base: string, dark: boolean): string {
  return `${base}${dark ? DARK_STYLE_PATH : LIGHT_STYLE_PATH}`;
}

// The map asks for "https://…" addresses; they are handed to the protocol below instead.
export function throughShell(url: string): string {
  return url.startsWith("https://") ? `${BASEMAP_PROTOCOL}://${url.slice("https://".length)}` : url;
}

export function fromShellAddress(url: string): string {
  const prefix = `${BASEMAP_PROTOCOL}://`;
  return url.startsWith(prefix) ? `https://${url.slice(prefix.length)}` : url;
}

type HttpCommand = "plugin:http|fetch" | "plugin:http|fetch_send" | "plugin:http|fetch_read_body" | "plugin:http|fetch_cancel" | "plugin:http|fetch_cancel_body";
export type NativeCall = (cmd: HttpCommand, args: Record<string, unknown>) => Promise<unknown>;

const nativeCall: NativeCall = (cmd, args) => callNative(cmd, args);

export class BasemapError extends Error {
  constructor(
    readonly status: number,
    url: string,
  ) {
    super(`basemap answered ${status} for ${url}`);
  }
}

// Raw answers arrive as an ArrayBuffer (possibly of another realm, so no instanceof).
function asBytes(piece: unknown): Uint8Array {
  if (ArrayBuffer.isView(piece)) return new Uint8Array(piece.buffer, piece.byteOffset, piece.byteLength);
  if (typeof piece === "object" && piece !== null && typeof (piece as ArrayBuffer).byteLength === "number") return new Uint8Array(piece as ArrayBuffer);
  return new Uint8Array();
}

// One GET through the plugin: the body is read piece by piece until an empty piece.
export async function fetchThroughShell(url: string, signal?: AbortSignal, call: NativeCall = nativeCall): Promise<ArrayBuffer> {
  const rid = await call("plugin:http|fetch", { method: "GET", url });
  const cancel = () => void call("plugin:http|fetch_cancel", { rid }).catch(() => {});
  signal?.addEventListener("abort", cancel, { once: true });
  try {
    const head = (await call("plugin:http|fetch_send", { rid })) as { status?: unknown };
    const status = typeof head?.status === "number" ? head.status : 0;
    if (status < 200 || status > 299) {
      void call("plugin:http|fetch_cancel_body", { rid }).catch(() => {});
      throw new BasemapError(status, url);
    }
    const pieces: Uint8Array[] = [];
    let size = 0;
    for (;;) {
      const piece = await call("plugin:http|fetch_read_body", { rid });
      const bytes = asBytes(piece);
      if (bytes.byteLength === 0) break;
      pieces.push(bytes);
      size += bytes.byteLength;
    }
    const out = new Uint8Array(size);
    let at = 0;
    for (const p of pieces) {
      out.set(p, at);
      at += p.byteLength;
    }
    return out.buffer;
  } finally {
    signal?.removeEventListener("abort", cancel);
  }
}

interface ProtocolRequest {
  url: string;
  type?: string;
}

// The map's loader for the protocol: JSON answers parsed, everything else as bytes.
export function basemapLoader(fetcher: (url: string, signal?: AbortSignal) => Promise<ArrayBuffer> = fetchThroughShell) {
  return async (request: ProtocolRequest, abort: AbortController) => {
    const bytes = await fetcher(fromShellAddress(request.url), abort.signal);
    if (request.type === "json") return { data: JSON.parse(new TextDecoder().decode(bytes)) as object };
    if (request.type === "string") return { data: new TextDecoder().decode(bytes) };
    return { data: bytes };
  };
}
