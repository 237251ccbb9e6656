// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Call } from "../../bridge/shell";
import { toMediaError } from "./errors";
import { mergeRanges, walkBoxes, type ByteRange } from "./mp4";
import { defaultPlan, estimateUploadSize, snapEnd, splitSelection, willReencode, type TrimPoints } from "./plan";
import { videoProgress, type UploadProgress } from "./progress";
import { sanitizedName } from "./sanitize";
import { stageRanges, stageWhole, stagingChunk } from "./staging";
import { thumbnailQuery } from "./uploads";

// The page-side steps of the upload pipeline, against files built here and a native side
// that records what it is asked.

function box(type: string, payload: number, size = 8 + payload): Uint8Array {
  const out = new Uint8Array(8 + payload);
  new DataView(out.buffer).setUint32(0, size);
  out.set([...type].map((c) => c.charCodeAt(0)), 4);
  return out;
}

function file(...parts: Uint8Array[]): Blob {
  return new Blob(parts as BlobPart[]);
}

const points = (over: Partial<TrimPoints> = {}): TrimPoints => ({
  durationMs: 600_000,
  keyframesMs: [0, 2000, 4000],
  width: 1920,
  height: 1080,
  compatible: true,
  container: "mp4",
  bytesBySecond: [],
  ...over,
});

describe("the MP4 box walk", () => {
  it("finds the moov before or after the media data and notes the headers before it", async () => {
    const fast = await walkBoxes(file(box("ftyp", 16), box("moov", 40), box("mdat", 1000)));
    expect(fast?.headers).toEqual([[0, 24]]);
    expect(fast?.moov.offset).toBe(24);
    expect(fast?.moov.bytes.byteLength).toBe(48);

    const late = await walkBoxes(file(box("ftyp", 16), box("free", 4), box("mdat", 1000), box("moov", 40)));
    expect(late?.headers).toEqual([
      [0, 24],
      [24, 36],
      [36, 52],
    ]);
    expect(late?.moov.offset).toBe(1044);
  });

  it("reads 64-bit sizes and gives up on broken or oversized boxes", async () => {
    const large = new Uint8Array(16 + 100);
    const view = new DataView(large.buffer);
    view.setUint32(0, 1);
    large.set([..."mdat"].map((c) => c.charCodeAt(0)), 4);
    view.setBigUint64(8, 116n);
    const walked = await walkBoxes(file(box("ftyp", 8), large, box("moov", 8)));
    expect(walked?.moov.offset).toBe(16 + 116);

    expect(await walkBoxes(file(box("ftyp", 8), box("mdat", 8, 4)))).toBeNull();
    expect(await walkBoxes(file(box("ftyp", 8), box("mdat", 100)))).toBeNull();
    const huge = box("moov", 8, 67_108_865);
    expect(await walkBoxes(file(box("ftyp", 8), huge))).toBeNull();
  });

  it("merges ranges that overlap or touch, in order", () => {
    const ranges: ByteRange[] = [
      [100, 200],
      [0, 24],
      [24, 40],
      [150, 300],
      [301, 310],
      [5, 5],
    ];
    expect(mergeRanges(ranges)).toEqual([
      [0, 40],
      [100, 300],
      [301, 310],
    ]);
  });
});

describe("edit plans", () => {
  it("trims a long compatible video to the maximum and leaves a short one alone", () => {
    expect(defaultPlan(points(), 60_000)).toEqual({
      startMs: 0,
      maxMs: 60_000,
      trim: true,
      transcode: false,
      matroska: false,
      width: 1920,
      height: 1080,
    });
    expect(defaultPlan(points({ durationMs: 30_000 }), 60_000)).toBeNull();
    expect(defaultPlan(points({ durationMs: 30_000, compatible: false, container: "matroska" }))).toMatchObject({
      trim: false,
      transcode: true,
      matroska: true,
      maxMs: 30_000,
    });
  });

  it.each([
    ["3.5 parts", 35_000, ["a (1⁄4).mp4", "a (2⁄4).mp4", "a (3⁄4).mp4", "a (4⁄4).mp4"], 5000],
    ["a last part under a second", 30_500, ["a (1⁄3).mp4", "a (2⁄3).mp4", "a (3⁄3).mp4"], 10_000],
    ["one short part", 600, ["a (1⁄1).mp4"], 600],
  ])("splits %s", (_, endMs, names, lastMs) => {
    const parts = splitSelection(points(), { startMs: 0, endMs }, 10_000, "a.mp4");
    expect(parts.map((p) => p.name)).toEqual(names);
    expect(parts[parts.length - 1].plan.maxMs).toBe(lastMs);
    expect(parts.every((p) => p.plan.trim)).toBe(true);
  });

  // A cutter 600 px wide over a 60 s video: 100 ms a pixel, so 24 px are 2.4 s.
  it.each([
    ["an end 2.4 s short of the longest cut snaps to it", 17_600, 20_000, 20_000],
    ["an end 2.4 s past it snaps back", 22_400, 20_000, 20_000],
    ["an end 2.5 s short stays", 17_500, 20_000, 17_500],
    ["no longest cut, no snap", 17_600, Infinity, 17_600],
  ])("%s", (_, endMs, maxMs, expected) => {
    expect(snapEnd({ startMs: 0, endMs }, maxMs, 100).endMs).toBe(expected);
  });

  it.each([
    ["no plan: the file", null, points(), false, 5_000_000],
    ["re-encoded: bitrate × length", { maxMs: 10_000 }, points(), true, Math.round((6_128_000 / 8) * 10 * 1.05) + 65_536],
    ["no byte table: the file's share", { maxMs: 60_000 }, points(), false, 500_000],
    [
      "byte table: from the key frame before the start",
      { startMs: 2500, maxMs: 2000 },
      points({ bytesBySecond: [0, 100, 200, 300, 400, 500, 600] }),
      false,
      Math.round((500 - 200) * 1.01) + 65_536,
    ],
  ])("estimates the size with %s", (_, over, p, reencoded, bytes) => {
    const plan = over && { ...defaultPlan(p, 60_000)!, startMs: 0, ...over };
    expect(estimateUploadSize(p, plan, 5_000_000, reencoded)).toBe(bytes);
  });

  it("re-encodes only converting plans that are Matroska or too large, and only with web codecs", () => {
    const mkv = defaultPlan(points({ durationMs: 5000, compatible: false, container: "matroska" }))!;
    expect(willReencode(mkv, null, 1000, true)).toBe(true);
    expect(willReencode(mkv, null, 1000, false)).toBe(false);
    const mp4 = defaultPlan(points({ durationMs: 5000, compatible: false }))!;
    expect(willReencode(mp4, points({ durationMs: 5000 }), 200_000_000, true)).toBe(true);
    expect(willReencode(mp4, points({ durationMs: 5000 }), 1_000_000, true)).toBe(false);
  });
});

describe("upload progress", () => {
  it("moves through the phase ranges and never back", () => {
    const seen: UploadProgress[] = [];
    const p = videoProgress((x) => seen.push(x), false);
    p.report("preparing", 0.5);
    p.report("preparing", 2);
    p.fromChannel({ phase: "editing", sent: 0, total: 0 });
    p.fromChannel({ phase: "uploading", sent: 0, total: 0 });
    p.fromChannel({ phase: "uploading", sent: 50, total: 100 });
    p.report("preparing", 0);
    expect(seen.map((s) => [s.phase, s.percent])).toEqual([
      ["preparing", 7.5],
      ["preparing", 15],
      ["finishing", 17.5],
      ["uploading", 20],
      ["uploading", 59.5],
      ["preparing", 59.5],
    ]);
    const converting: number[] = [];
    videoProgress((x) => converting.push(x.percent), true).report("converting", 0.5);
    expect(converting).toEqual([31.5]);
  });
});

type Recorded = { cmd: string; args: Record<string, unknown> };

function native(answers: Record<string, (args: Record<string, unknown>) => unknown>): { call: Call; calls: Recorded[] } {
  const calls: Recorded[] = [];
  const call = (async (cmd: string, args?: unknown) => {
    calls.push({ cmd, args: (args ?? {}) as Record<string, unknown> });
    const answer = answers[cmd];
    if (!answer) throw `Command ${cmd} not found`;
    return answer((args ?? {}) as Record<string, unknown>);
  }) as Call;
  return { call, calls };
}

function decoded(chunk: unknown): Uint8Array {
  const text = atob(String(chunk));
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
  return out;
}
// Large arrays compared in a plain loop: the matcher's deep equality of megabytes takes minutes.
function same(a: Uint8Array, b: Uint8Array): boolean {
  if (a.byteLength !== b.byteLength) return false;
  for (let i = 0; i < a.byteLength; i++) if (a[i] !== b[i]) return false;
  return true;
}

// Megabytes of base64 take a while on a busy machine: these wait longer than small tests do.
describe("staging", { timeout: 120_000 }, () => {
  const bytes = new Uint8Array(stagingChunk + 1000);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 13) % 256;

  it("copies a file in 4 MiB base64 chunks, in order, with progress", async () => {
    const { call, calls } = native({ stage_media: () => "s1", append_staged_media: () => null });
    const progress: number[] = [];
    expect(await stageWhole(file(bytes), (f) => progress.push(f), call)).toBe("s1");
    const appends = calls.filter((c) => c.cmd === "append_staged_media");
    expect(appends.map((c) => decoded(c.args.chunk).byteLength)).toEqual([stagingChunk, 1000]);
    const joined = new Uint8Array(bytes.byteLength);
    let at = 0;
    for (const a of appends) {
      const d = decoded(a.args.chunk);
      joined.set(d, at);
      at += d.byteLength;
    }
    expect(same(joined, bytes)).toBe(true);
    expect(progress).toEqual([stagingChunk / bytes.byteLength, 1]);
  });

  it("discards what it staged when a chunk fails, and says so when there is no staging", async () => {
    let n = 0;
    const failing = native({
      stage_media: () => "s2",
      append_staged_media: () => {
        if (++n === 2) throw { kind: "Media", message: "disk full" };
        return null;
      },
      discard_staged_media: () => null,
    });
    await expect(stageWhole(file(bytes), undefined, failing.call)).rejects.toEqual({ kind: "Media", message: "disk full" });
    expect(failing.calls.at(-1)).toEqual({ cmd: "discard_staged_media", args: { id: "s2" } });

    expect(await stageWhole(file(bytes), undefined, native({}).call)).toBeNull();
  });

  it("writes only the needed ranges at their offsets, or the whole file on an older shell", async () => {
    const ranged = native({ stage_media: () => "s3", resize_staged_media: () => null, write_staged_media: () => null });
    const progress: number[] = [];
    await stageRanges(file(bytes), [[0, 10], [100, stagingChunk + 120]], (f) => progress.push(f), ranged.call);
    expect(ranged.calls[1]).toEqual({ cmd: "resize_staged_media", args: { id: "s3", size: bytes.byteLength } });
    const writes = ranged.calls.filter((c) => c.cmd === "write_staged_media");
    expect(writes.map((w) => [w.args.offset, decoded(w.args.chunk).byteLength])).toEqual([
      [0, 10],
      [100, stagingChunk],
      [stagingChunk + 100, 20],
    ]);
    expect(same(decoded(writes[2].args.chunk), bytes.subarray(stagingChunk + 100, stagingChunk + 120))).toBe(true);
    expect(progress.at(-1)).toBe(1);

    const older = native({ stage_media: () => "s4", resize_staged_media: () => null, append_staged_media: () => null, discard_staged_media: () => null });
    expect(await stageRanges(file(bytes), [[0, 10]], undefined, older.call)).toBe("s4");
    expect(older.calls.map((c) => c.cmd)).toEqual([
      "stage_media",
      "resize_staged_media",
      "write_staged_media",
      "discard_staged_media",
      "stage_media",
      "append_staged_media",
      "append_staged_media",
    ]);
  });
});

describe("media failures and names", () => {
  const t = (key: string, options?: Record<string, unknown>) => `${key}|${String(options?.defaultValue ?? "")}`;
  it.each([
    ["a known Media reason", { kind: "Media", message: "heic_unsupported" }, "api.errors.media_heic_unsupported|HEIC photos aren't supported on this device. Please convert it to JPEG first."],
    ["another Media text", { kind: "Media", message: "disk full" }, "disk full"],
    ["a missing sanitising command", "Command sanitize_upload_media not found", "api.errors.media_app_outdated|This app installation is too old to upload photos and videos. Please install the latest version."],
    ["a plain error", new Error("boom"), "boom"],
    ["a native error as the REST layer rethrows it", { kind: "Api", message: { code: "not_found", message: "Gone" }, prettyMessage: "Gone" }, "Gone"],
    ["an answer with no words of its own", { status: 400 }, "api.errors.upload_content|Couldn't upload content."],
    ["an empty text", "", "api.errors.upload_content|Couldn't upload content."],
  ])("shows %s", (_, error, message) => {
    expect(toMediaError(error, t, "sanitize_upload_media").message).toBe(message);
  });

  it.each([
    ["IMG_1.HEIC", "image/jpeg", "IMG_1.jpg"],
    ["clip.mov", "video/mp4", "clip.mp4"],
    [".hidden", "image/jpeg", "upload.jpg"],
    ["noext", "image/jpeg", "noext.jpg"],
  ])("names the sanitised %s", (name, type, expected) => {
    expect(sanitizedName(name, type)).toBe(expected);
  });

  it("asks for the largest centred square, or the chosen one", () => {
    expect(thumbnailQuery(640, 480)).toBe("480,80,560,0");
    expect(thumbnailQuery(480, 640)).toBe("560,0,480,80");
    expect(thumbnailQuery(1000, 800, { left: 10, top: 20, size: 300 })).toBe("320,10,310,20");
  });
});
