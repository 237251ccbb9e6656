import type { ArgsOf } from "@qarvo/contract";
import { callNative, type Call } from "../../bridge/shell";
import { toBase64 } from "./base64";
import { isMatroska, mergeRanges, readBytes, walkBoxes, type ByteRange } from "./mp4";
import { trimPointsSchema, type EditPlan, type TrimPoints } from "./plan";
import { stagingChunk } from "./staging";

// The native probe of a picked video, read from its moov box (or the first 4 MiB of a
// Matroska file) instead of the whole file, and kept per file object.

const probes = new WeakMap<Blob, Promise<TrimPoints | null>>();
// The plans the trimmer chose, per picked file.
const chosenPlans = new WeakMap<Blob, EditPlan | null>();

export function chosenPlan(file: Blob): EditPlan | null | undefined {
  return chosenPlans.get(file);
}
export function choosePlan(file: Blob, plan: EditPlan | null): void {
  chosenPlans.set(file, plan);
}

// The length the browser reads from the file's metadata, in whole ms; 0 when it cannot.
export function browserDurationMs(file: Blob): Promise<number> {
  if (typeof document === "undefined" || typeof URL.createObjectURL !== "function") return Promise.resolve(0);
  return new Promise((resolve) => {
    const video = document.createElement("video");
    const url = URL.createObjectURL(file);
    const done = (ms: number) => {
      URL.revokeObjectURL(url);
      video.removeAttribute("src");
      resolve(Number.isFinite(ms) && ms > 0 ? Math.round(ms) : 0);
    };
    video.preload = "metadata";
    video.muted = true;
    video.onloadedmetadata = () => done(video.duration * 1000);
    video.onerror = () => done(0);
    video.src = url;
  });
}

async function runProbe(file: Blob, call: Call): Promise<TrimPoints | null> {
  let input: Uint8Array;
  if (await isMatroska(file)) input = await readBytes(file, 0, Math.min(file.size, stagingChunk));
  else {
    const walk = await walkBoxes(file);
    if (!walk) return null;
    input = walk.moov.bytes;
  }
  const answer = await call("video_trim_points", input as unknown as ArgsOf<"video_trim_points">);
  if (answer === null || answer === undefined) return null;
  const points = trimPointsSchema.parse(answer);
  if (points.durationMs === 0) points.durationMs = await browserDurationMs(file);
  return points.durationMs > 0 ? points : null;
}

// Trim points, or null when the file cannot be probed: the upload then goes without the
// optimisations the probe allows.
export function probeVideo(file: Blob, call: Call = callNative): Promise<TrimPoints | null> {
  let pending = probes.get(file);
  if (!pending) {
    pending = runProbe(file, call).catch((error: unknown) => {
      console.warn("[media-upload] probe failed", error);
      return null;
    });
    probes.set(file, pending);
  }
  return pending;
}

// The byte ranges a trimmed MP4 upload needs: headers, the moov and the kept samples.
// Null means the whole file.
export async function neededRanges(file: Blob, plan: EditPlan | null, call: Call = callNative): Promise<ByteRange[] | null> {
  if (!plan?.trim || plan.matroska) return null;
  try {
    const walk = await walkBoxes(file);
    if (!walk) return null;
    const answer = await call("video_needed_ranges", {
      moov: toBase64(walk.moov.bytes),
      fileSize: file.size,
      startMs: Math.round(plan.startMs),
      maxMs: Math.round(plan.maxMs),
    } as ArgsOf<"video_needed_ranges">);
    if (!Array.isArray(answer)) return null;
    const kept = answer.filter(
      (r): r is ByteRange => Array.isArray(r) && r.length === 2 && typeof r[0] === "number" && typeof r[1] === "number",
    );
    const moov: ByteRange = [walk.moov.offset, walk.moov.offset + walk.moov.bytes.byteLength];
    return mergeRanges([...walk.headers, moov, ...kept]);
  } catch (error) {
    console.warn("[media-upload] needed ranges failed", error);
    return null;
  }
}
