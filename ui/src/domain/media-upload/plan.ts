import type { PhotoSizeLimit } from "@qarvo/contract";
import { z } from "zod";

// What the native probe says of a video, the edit the person chose, and the arithmetic
// around both: default plans, the trimmer's cuts and the size estimate.

export const trimPointsSchema = z.object({
  durationMs: z.number().nonnegative(),
  keyframesMs: z.array(z.number()),
  width: z.number().int().nonnegative(),
  height: z.number().int().nonnegative(),
  compatible: z.boolean().default(true),
  container: z.enum(["mp4", "matroska"]).default("mp4"),
  bytesBySecond: z.array(z.number()).default([]),
});
export type TrimPoints = z.output<typeof trimPointsSchema>;

export interface EditPlan {
  startMs: number;
  maxMs: number;
  trim: boolean;
  transcode: boolean;
  matroska: boolean;
  width: number;
  height: number;
}

export const chatBodyLimit = 125_829_120;
// The native sanitiser's own limit: the contract's type makes any drift a type error.
export const photoSizeLimit: PhotoSizeLimit = 125_829_120;
export const minSelectionMs = 1000;
export const splitSpanMs = 120_000;
// An end closer than this to the video's end is the end: no cut.
const endSlackMs = 50;
const reencodeBitsPerSecond = 6_000_000 + 128_000;
export const reencodeAboveBytes = 104_857_600;

export function defaultPlan(points: TrimPoints | null, maxDurationMs = Infinity): EditPlan | null {
  if (!points) return null;
  const { durationMs } = points;
  if (durationMs <= maxDurationMs && points.compatible) return null;
  return {
    startMs: 0,
    maxMs: Math.min(maxDurationMs, durationMs),
    trim: durationMs > maxDurationMs,
    transcode: !points.compatible,
    matroska: points.container === "matroska",
    width: points.width,
    height: points.height,
  };
}

export function willReencode(plan: EditPlan, points: TrimPoints | null, fileSize: number, hasWebCodecs: boolean): boolean {
  if (!hasWebCodecs || !plan.transcode) return false;
  return plan.matroska || estimateUploadSize(points, plan, fileSize, false) > reencodeAboveBytes;
}

// The bytes the upload will likely take; `reencoded` when the page converts it.
export function estimateUploadSize(
  points: TrimPoints | null,
  plan: EditPlan | null,
  fileSize: number,
  reencoded: boolean,
): number {
  if (!plan) return fileSize;
  if (reencoded) return Math.round((reencodeBitsPerSecond / 8) * (plan.maxMs / 1000) * 1.05) + 65_536;
  const bySecond = points?.bytesBySecond ?? [];
  const n = bySecond.length;
  if (n < 2) return Math.round(fileSize * Math.min(1, plan.maxMs / Math.max(1, points?.durationMs ?? 0)));
  let keyframe = 0;
  for (const k of points?.keyframesMs ?? []) if (k <= plan.startMs && k > keyframe) keyframe = k;
  const i = Math.min(n - 1, Math.floor(keyframe / 1000));
  const j = Math.min(n - 1, Math.ceil((plan.startMs + plan.maxMs) / 1000));
  return Math.round((bySecond[j] - bySecond[i]) * 1.01) + 65_536;
}

// The start of a selection lands on the key frame at or before it: that is where the cut
// really begins without re-encoding.
export function snapToKeyframe(points: TrimPoints, ms: number): number {
  let best = 0;
  for (const k of points.keyframesMs) if (k <= ms && k > best) best = k;
  return best;
}

export interface Selection {
  startMs: number;
  endMs: number;
}

// A selection held to the trimmer's bounds: at least one second, at most `maxMs`
// (or the split span when splitting), inside the video.
export function clampSelection(sel: Selection, durationMs: number, maxMs: number): Selection {
  const longest = Math.min(durationMs, maxMs);
  let startMs = Math.max(0, Math.min(sel.startMs, durationMs));
  let endMs = Math.max(0, Math.min(sel.endMs, durationMs));
  if (endMs - startMs > longest) endMs = startMs + longest;
  if (endMs - startMs < Math.min(minSelectionMs, durationMs)) {
    endMs = Math.min(durationMs, startMs + minSelectionMs);
    startMs = Math.max(0, endMs - minSelectionMs);
  }
  return { startMs, endMs };
}

// The plan a selection stands for when it is not split; null when it changes nothing.
export function selectionPlan(points: TrimPoints, sel: Selection, maxDurationMs = Infinity): EditPlan | null {
  const trim = sel.startMs > 0 || sel.endMs < points.durationMs - endSlackMs;
  const transcode = !points.compatible;
  if (!trim && !transcode) return null;
  return {
    startMs: sel.startMs,
    maxMs: Math.min(sel.endMs - sel.startMs, maxDurationMs),
    trim,
    transcode,
    matroska: points.container === "matroska",
    width: points.width,
    height: points.height,
  };
}

// While the end is dragged, an end this close (in pixels of the cutter) to the longest
// cut snaps to it, so a cut of exactly the maximum length is easy to make.
export const endSnapPx = 24;

export function snapEnd(sel: Selection, maxMs: number, msPerPx: number): Selection {
  if (!Number.isFinite(maxMs) || !(msPerPx > 0)) return sel;
  const longest = sel.startMs + maxMs;
  return Math.abs(sel.endMs - longest) <= endSnapPx * msPerPx ? { ...sel, endMs: longest } : sel;
}

export interface SplitPart {
  name: string;
  plan: EditPlan;
}

// A long selection cut into parts of the maximum length; a last part shorter than a
// second is dropped unless it is the only one.
export function splitSelection(points: TrimPoints, sel: Selection, maxDurationMs: number, fileName: string): SplitPart[] {
  const spans: Selection[] = [];
  for (let s = sel.startMs; s < sel.endMs; s += maxDurationMs) spans.push({ startMs: s, endMs: Math.min(sel.endMs, s + maxDurationMs) });
  const last = spans[spans.length - 1];
  if (spans.length > 1 && last && last.endMs - last.startMs < minSelectionMs) spans.pop();
  const dot = fileName.lastIndexOf(".");
  const base = dot > 0 ? fileName.slice(0, dot) : fileName;
  const extension = dot > 0 ? fileName.slice(dot) : "";
  return spans.map((span, k) => ({
    name: `${base} (${k + 1}\u2044${spans.length})${extension}`,
    plan: {
      startMs: span.startMs,
      maxMs: span.endMs - span.startMs,
      trim: true,
      transcode: !points.compatible,
      matroska: points.container === "matroska",
      width: points.width,
      height: points.height,
    },
  }));
}
