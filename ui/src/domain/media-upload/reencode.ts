import { decode } from "@msgpack/msgpack";
import type { ArgsOf } from "@qarvo/contract";
import { callNative, type Call } from "../../bridge/shell";
import { toBase64 } from "./base64";
import type { EditPlan } from "./plan";

// Converting a video in the page, for what the native side cannot cut or package itself
// (Matroska files, very large incompatible ones): the native side hands out the source's
// encoded frames in windows, the page decodes them, draws them upright at most 1280 × 720
// and encodes H.264, and the encoded frames go into a second staged file that the native
// upload packages.

export const decodeWindowBytes = 4_194_304;
export const flushAboveBytes = 2_097_152;
export const keyFrameEveryUs = 2_000_000;
const queueLimit = 8;
const videoBitrate = 6_000_000;
const encoderCodecs = ["avc1.42E01F", "avc1.42001F", "avc1.4D401F"] as const;
const soundRate = 48_000;
const soundFrame = 4096;
const soundBitrate = 128_000;
const soundAboveBytes = 536_870_912;

export class ReencodeError extends Error {
  constructor(reason: string) {
    super(`Video can't be re-encoded here: ${reason}`);
    this.name = "ReencodeError";
  }
}

export interface ReencodedChunk {
  size: number;
  timestampUs: number;
  key: boolean;
}

export interface Reencoded {
  stagedId: string;
  width: number;
  height: number;
  avcc: string;
  chunks: ReencodedChunk[];
  audio: { sampleRate: number; channels: number; config: string; chunks: ReencodedChunk[] } | null;
}

export function hasWebCodecs(scope: object = globalThis): boolean {
  return ["VideoDecoder", "VideoEncoder", "VideoFrame", "EncodedVideoChunk"].every((name) => typeof (scope as Record<string, unknown>)[name] === "function");
}

// The picture's size when sent: no side longer than 1280 × 720 allows (either way round), even sides.
export function outputSize(width: number, height: number): { width: number; height: number } {
  const longer = Math.max(width, height);
  const shorter = Math.min(width, height);
  const scale = Math.min(1, 1280 / Math.max(1, longer), 720 / Math.max(1, shorter));
  const side = (n: number) => Math.max(2, Math.round((n * scale) / 2) * 2);
  return { width: side(width), height: side(height) };
}

interface WindowSample {
  data: Uint8Array;
  timestampUs: number;
  durationUs: number;
  key: boolean;
}

interface DecodeWindow {
  codec: string;
  description: Uint8Array;
  codedWidth: number;
  codedHeight: number;
  rotation: number;
  leadUs: number;
  total: number;
  samples: WindowSample[];
}

function bytesOf(raw: unknown): Uint8Array | null {
  if (raw instanceof Uint8Array) return raw;
  if (raw instanceof ArrayBuffer) return new Uint8Array(raw);
  if (ArrayBuffer.isView(raw)) return new Uint8Array(raw.buffer, raw.byteOffset, raw.byteLength);
  return null;
}

async function decodeWindow(call: Call, stagedId: string, plan: EditPlan, from: number): Promise<DecodeWindow | null> {
  const raw = await call("video_decode_window", {
    stagedId,
    startMs: Math.round(plan.startMs),
    maxMs: Math.round(plan.maxMs),
    from,
    maxBytes: decodeWindowBytes,
  } as ArgsOf<"video_decode_window">);
  const bytes = bytesOf(raw);
  if (!bytes) throw new ReencodeError("no decode window");
  const answer = decode(bytes, { useBigInt64: false }) as Partial<DecodeWindow> | null;
  if (answer === null || typeof answer !== "object") return null;
  return {
    codec: String(answer.codec ?? ""),
    description: answer.description instanceof Uint8Array ? answer.description : new Uint8Array(),
    codedWidth: Number(answer.codedWidth ?? 0),
    codedHeight: Number(answer.codedHeight ?? 0),
    rotation: Number(answer.rotation ?? 0),
    leadUs: Number(answer.leadUs ?? 0),
    total: Number(answer.total ?? 0),
    samples: (Array.isArray(answer.samples) ? answer.samples : []).map((s) => ({
      data: s.data instanceof Uint8Array ? s.data : new Uint8Array(),
      timestampUs: Number(s.timestampUs ?? 0),
      durationUs: Number(s.durationUs ?? 0),
      key: s.key === true,
    })),
  };
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// The encoded frames gathered in memory and written to the staged file every 2 MiB, one
// write after the other.
class StagedSink {
  private parts: Uint8Array[] = [];
  private held = 0;
  private writes: Promise<void> = Promise.resolve();
  private failure: unknown = null;

  constructor(
    private readonly call: Call,
    readonly id: string,
  ) {}

  add(bytes: Uint8Array): void {
    this.parts.push(bytes);
    this.held += bytes.byteLength;
    if (this.held >= flushAboveBytes) this.flush();
  }

  flush(): void {
    if (this.held === 0) return;
    const joined = new Uint8Array(this.held);
    let at = 0;
    for (const part of this.parts) {
      joined.set(part, at);
      at += part.byteLength;
    }
    this.parts = [];
    this.held = 0;
    this.writes = this.writes.then(async () => {
      if (this.failure !== null) return;
      try {
        await this.call("append_staged_media", { id: this.id, chunk: toBase64(joined) } as ArgsOf<"append_staged_media">);
      } catch (error) {
        this.failure = error;
      }
    });
  }

  async settled(): Promise<void> {
    await this.writes;
    if (this.failure !== null) throw this.failure;
  }
}

async function newStagedFile(call: Call): Promise<string> {
  try {
    const answer = await call("stage_media");
    const id = typeof answer === "string" ? answer : (answer as { id?: unknown } | null)?.id;
    if (typeof id === "string" && id !== "") return id;
  } catch {
    // Reported as the reason below.
  }
  throw new ReencodeError("staging unavailable");
}

async function pickEncoder(width: number, height: number): Promise<VideoEncoderConfig> {
  for (const codec of encoderCodecs) {
    const config: VideoEncoderConfig = { codec, width, height, bitrate: videoBitrate, framerate: 30, avc: { format: "avc" } };
    try {
      if ((await VideoEncoder.isConfigSupported(config)).supported) return config;
    } catch {
      // The next one.
    }
  }
  throw new ReencodeError("no H.264 encoder");
}

type Surface = { canvas: OffscreenCanvas | HTMLCanvasElement; g: OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D };

function surface(width: number, height: number): Surface {
  let canvas: OffscreenCanvas | HTMLCanvasElement;
  if (typeof OffscreenCanvas === "function") canvas = new OffscreenCanvas(width, height);
  else {
    canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
  }
  const g = canvas.getContext("2d") as OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D | null;
  if (!g) throw new ReencodeError("no canvas");
  return { canvas, g };
}

// One decoded frame on black, turned upright and scaled to fit.
function draw(into: Surface, frame: VideoFrame, rotation: number, out: { width: number; height: number }) {
  const { g } = into;
  g.save();
  g.fillStyle = "#000";
  g.fillRect(0, 0, out.width, out.height);
  const turned = rotation === 90 || rotation === 270;
  const w = frame.displayWidth;
  const h = frame.displayHeight;
  const scale = Math.min(out.width / (turned ? h : w), out.height / (turned ? w : h));
  g.translate(out.width / 2, out.height / 2);
  g.rotate((rotation * Math.PI) / 180);
  g.drawImage(frame, (-w * scale) / 2, (-h * scale) / 2, w * scale, h * scale);
  g.restore();
}

// The sound of the kept part as AAC, or null when this page cannot make it (the native side
// then keeps the source's sound where it can).
interface Sound {
  meta: NonNullable<Reencoded["audio"]>;
  parts: Uint8Array[];
}

async function encodeSound(file: Blob, plan: EditPlan): Promise<Sound | null> {
  if (file.size > soundAboveBytes || typeof OfflineAudioContext !== "function" || typeof AudioEncoder !== "function") return null;
  const config: AudioEncoderConfig = { codec: "mp4a.40.2", sampleRate: soundRate, numberOfChannels: 2, bitrate: soundBitrate };
  try {
    const decoded = await new OfflineAudioContext(2, soundRate, soundRate).decodeAudioData(await file.arrayBuffer());
    const channels = Math.min(decoded.numberOfChannels, 2);
    const tried = await AudioEncoder.isConfigSupported({ ...config, numberOfChannels: channels });
    if (!tried.supported) throw new Error("no AAC encoder");
    const parts: Uint8Array[] = [];
    const chunks: ReencodedChunk[] = [];
    let description: Uint8Array | null = null;
    let failure: unknown = null;
    const encoder = new AudioEncoder({
      output: (chunk, meta) => {
        const bytes = new Uint8Array(chunk.byteLength);
        chunk.copyTo(bytes);
        parts.push(bytes);
        chunks.push({ size: bytes.byteLength, timestampUs: chunk.timestamp, key: true });
        if (!description && meta?.decoderConfig?.description) description = bytesOf(meta.decoderConfig.description);
      },
      error: (e) => (failure = e),
    });
    encoder.configure({ ...config, numberOfChannels: channels });
    const first = Math.round((plan.startMs / 1000) * decoded.sampleRate);
    const count = Math.min(decoded.length - first, Math.round((plan.maxMs / 1000) * decoded.sampleRate));
    for (let at = 0; at < count; at += soundFrame) {
      const n = Math.min(soundFrame, count - at);
      const planar = new Float32Array(n * channels);
      for (let c = 0; c < channels; c++) planar.set(decoded.getChannelData(c).subarray(first + at, first + at + n), c * n);
      const data = new AudioData({
        format: "f32-planar",
        sampleRate: decoded.sampleRate,
        numberOfFrames: n,
        numberOfChannels: channels,
        timestamp: Math.round((at / decoded.sampleRate) * 1_000_000),
        data: planar,
      });
      encoder.encode(data);
      data.close();
      while (encoder.encodeQueueSize > queueLimit) await pause(4);
    }
    await encoder.flush();
    encoder.close();
    if (failure !== null) throw failure;
    if (!description || chunks.length === 0) throw new Error("the sound encoder produced nothing");
    return { meta: { sampleRate: soundRate, channels, config: toBase64(description), chunks }, parts };
  } catch (error) {
    console.info("[videoReencode] sound not re-encoded", error);
    return null;
  }
}

export async function reencodeVideo(
  sourceId: string,
  file: Blob,
  plan: EditPlan,
  onProgress: (fraction: number) => void,
  call: Call = callNative,
): Promise<Reencoded> {
  if (!hasWebCodecs()) throw new ReencodeError("no WebCodecs");
  const sound = encodeSound(file, plan);
  let sink: StagedSink | null = null;
  try {
    let window = await decodeWindow(call, sourceId, plan, 0);
    if (!window) throw new ReencodeError("codec not supported");
    const decoderConfig: VideoDecoderConfig = {
      codec: window.codec,
      codedWidth: window.codedWidth,
      codedHeight: window.codedHeight,
      ...(window.description.byteLength > 0 ? { description: window.description } : {}),
    };
    if (!(await VideoDecoder.isConfigSupported(decoderConfig)).supported) throw new ReencodeError(`can't decode ${window.codec}`);
    const out = outputSize(plan.width || window.codedWidth, plan.height || window.codedHeight);
    const encoderConfig = await pickEncoder(out.width, out.height);
    const drawing = surface(out.width, out.height);
    sink = new StagedSink(call, await newStagedFile(call));
    const staged = sink;

    const chunks: ReencodedChunk[] = [];
    let avcc: Uint8Array | null = null;
    let failure: unknown = null;
    const fail = (e: unknown) => {
      failure ??= e;
    };
    const encoder = new VideoEncoder({
      output: (chunk, meta) => {
        const bytes = new Uint8Array(chunk.byteLength);
        chunk.copyTo(bytes);
        staged.add(bytes);
        chunks.push({ size: bytes.byteLength, timestampUs: chunk.timestamp, key: chunk.type === "key" });
        if (!avcc && meta?.decoderConfig?.description) avcc = bytesOf(meta.decoderConfig.description);
      },
      error: fail,
    });
    encoder.configure(encoderConfig);
    const leadUs = window.leadUs;
    const endUs = leadUs + plan.maxMs * 1000;
    const rotation = window.rotation;
    let lastKeyUs = -Infinity;
    const decoder = new VideoDecoder({
      output: (frame) => {
        try {
          const ts = frame.timestamp;
          if (ts < leadUs || ts >= endUs) return;
          draw(drawing, frame, rotation, out);
          const at = ts - leadUs;
          const next = new VideoFrame(drawing.canvas, { timestamp: at, duration: frame.duration ?? undefined });
          const keyFrame = at - lastKeyUs >= keyFrameEveryUs;
          if (keyFrame) lastKeyUs = at;
          encoder.encode(next, { keyFrame });
          next.close();
        } catch (e) {
          fail(e);
        } finally {
          frame.close();
        }
      },
      error: fail,
    });
    decoder.configure(decoderConfig);

    let decoded = 0;
    for (;;) {
      for (const s of window.samples) {
        decoder.decode(new EncodedVideoChunk({ type: s.key ? "key" : "delta", timestamp: s.timestampUs, duration: s.durationUs, data: s.data }));
        while (decoder.decodeQueueSize > queueLimit || encoder.encodeQueueSize > queueLimit) await pause(4);
        if (failure !== null) throw failure;
      }
      decoded += window.samples.length;
      onProgress(window.total > 0 ? Math.min(1, decoded / window.total) : 1);
      if (decoded >= window.total || window.samples.length === 0) break;
      const next = await decodeWindow(call, sourceId, plan, decoded);
      if (!next) break;
      window = next;
    }
    await decoder.flush();
    await encoder.flush();
    decoder.close();
    encoder.close();
    if (failure !== null) throw failure;
    const description = avcc as Uint8Array | null;
    if (!description || chunks.length === 0) throw new ReencodeError("the encoder produced nothing");

    const audio = await sound;
    if (audio) for (const part of audio.parts) staged.add(part);
    else console.info("[videoReencode] sound kept as it is (or there is none)");
    staged.flush();
    await staged.settled();
    return { stagedId: staged.id, width: out.width, height: out.height, avcc: toBase64(description), chunks, audio: audio?.meta ?? null };
  } catch (error) {
    if (sink) {
      await sink.settled().catch(() => {});
      await call("discard_staged_media", { id: sink.id }).catch(() => {});
    }
    if (error instanceof ReencodeError) throw error;
    throw new ReencodeError(error instanceof Error ? error.message : String(error));
  }
}
