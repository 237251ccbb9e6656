import { encode } from "@msgpack/msgpack";
import type { ServiceDeps } from "./domain";
import { fetchRest } from "./service";

// A stand-in for the native `request` command that keeps what each call asked for and
// answers as the native side does (a MessagePack {status, body} map), so a domain
// method's test sees the real path building, body encoding and answer decoding.

export interface RecordedRequest {
  method: string;
  // The path without its query, "/api/v1" included.
  path: string;
  query: Record<string, string>;
  // The JSON body, parsed back; raw bodies are in `raw`.
  body?: unknown;
  raw?: Uint8Array;
  contentType?: string;
  signed?: boolean;
  unauthenticated?: boolean;
}

export interface Reply {
  status: number;
  // A JSON value, a text sent as it is, or nothing for an empty body.
  body?: unknown;
}

export type Replier = (request: RecordedRequest, index: number) => Reply;

function bodyBytes(body: unknown): Uint8Array {
  if (body === undefined) return new Uint8Array();
  return new TextEncoder().encode(typeof body === "string" ? body : JSON.stringify(body));
}

// A raw body's call as the native side takes it apart: a 4-byte length, the JSON
// arguments, then the body.
function unframe(frame: Uint8Array): Record<string, unknown> {
  const length = new DataView(frame.buffer, frame.byteOffset, frame.byteLength).getUint32(0);
  const args = JSON.parse(new TextDecoder().decode(frame.subarray(4, 4 + length))) as Record<string, unknown>;
  return { ...args, body: Array.from(frame.subarray(4 + length)) };
}

// A Blob's bytes the way any engine the tests run in can read them.
function blobBytes(blob: Blob): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error("The blob could not be read"));
    reader.readAsArrayBuffer(blob);
  });
}

function recorded(args: Record<string, unknown>, json: boolean): RecordedRequest {
  const url = new URL(String(args.path), "http://service.invalid");
  const bytes = Array.isArray(args.body) ? Uint8Array.from(args.body as number[]) : undefined;
  const request: RecordedRequest = {
    method: String(args.method),
    path: url.pathname,
    query: Object.fromEntries(url.searchParams),
  };
  if (bytes && json) request.body = JSON.parse(new TextDecoder().decode(bytes));
  else if (bytes) request.raw = bytes;
  if (typeof args.contentType === "string") request.contentType = args.contentType;
  if (args.signed === true) request.signed = true;
  if (args.unauthenticated === true) request.unauthenticated = true;
  return request;
}

// Every call answers 200 with an empty body unless the replier says otherwise. The
// translator hands back the catalogue key itself, so a failure's text names its key.
export function recordingService(replier: Replier = () => ({ status: 200 })): {
  deps: ServiceDeps;
  requests: RecordedRequest[];
  // The fake native side itself, for code that calls the shell's own `invoke`.
  invoke: (cmd: string, args?: unknown) => Promise<unknown>;
} {
  const requests: RecordedRequest[] = [];
  const invoke = async (cmd: string, args?: unknown) => {
    if (cmd !== "request") throw new Error(`unexpected command ${cmd}`);
    const framed = args instanceof Blob ? await blobBytes(args) : args;
    const a = framed instanceof Uint8Array ? unframe(framed) : (framed as Record<string, unknown>);
    const request = recorded(a, a.contentType === undefined);
    requests.push(request);
    const reply = replier(request, requests.length - 1);
    return Array.from(encode({ status: reply.status, body: bodyBytes(reply.body) }));
  };
  return {
    requests,
    invoke,
    deps: {
      fetchRest: (path, options) => fetchRest(path, options, invoke),
      t: (key) => key,
    },
  };
}
