// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Call } from "../../bridge/shell";
import { VideoNotSendableError } from "./errors";
import { defaultPlan, type TrimPoints } from "./plan";
import type { UploadProgress } from "./progress";
import { ReencodeError, hasWebCodecs, outputSize, type Reencoded } from "./reencode";
import { stagedUpload, type UploadDeps } from "./uploads";

// When the page converts a video itself, and what happens when it cannot: against a native
// side that records what it is asked.

describe("the converted picture's size", () => {
  it.each([
    [1920, 1080, 1280, 720],
    [1080, 1920, 720, 1280],
    [4000, 3000, 960, 720],
    [640, 480, 640, 480],
    [641, 361, 642, 362],
    [3, 1, 4, 2],
  ])("%i × %i becomes %i × %i", (w, h, width, height) => {
    expect(outputSize(w, h)).toEqual({ width, height });
  });

  it("needs every one of the web codec interfaces", () => {
    const all = { VideoDecoder: class {}, VideoEncoder: class {}, VideoFrame: class {}, EncodedVideoChunk: class {} };
    expect(hasWebCodecs(all)).toBe(true);
    expect(hasWebCodecs({ ...all, VideoEncoder: undefined })).toBe(false);
  });
});

const points = (over: Partial<TrimPoints> = {}): TrimPoints => ({
  durationMs: 8000,
  keyframesMs: [0, 2000, 4000, 6000],
  width: 1920,
  height: 1080,
  compatible: false,
  container: "matroska",
  bytesBySecond: [],
  ...over,
});

type Recorded = { cmd: string; args: Record<string, unknown> };

function native(): { call: Call; calls: Recorded[] } {
  const calls: Recorded[] = [];
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    stage_media: () => "src",
    append_staged_media: () => null,
    discard_staged_media: () => null,
    upload_staged_chat_video: () => ({ mediaId: 7 }),
  };
  const call = (async (cmd: string, args?: unknown) => {
    calls.push({ cmd, args: (args ?? {}) as Record<string, unknown> });
    const answer = answers[cmd];
    if (!answer) throw `Command ${cmd} not found`;
    return answer((args ?? {}) as Record<string, unknown>);
  }) as Call;
  return { call, calls };
}

const converted: Reencoded = {
  stagedId: "re",
  width: 1280,
  height: 720,
  avcc: "AQ==",
  chunks: [{ size: 10, timestampUs: 0, key: true }],
  audio: null,
};

function deps(call: Call, hasWebCodecs: boolean, reencode: UploadDeps["reencode"]): UploadDeps {
  return { call, fetchRest: (() => Promise.reject(new Error("no network"))) as unknown as UploadDeps["fetchRest"], t: (k: string) => k, hasWebCodecs, reencode };
}

const video = new Blob([new Uint8Array([0x1a, 0x45, 0xdf, 0xa3, 0, 0, 0, 0])]);

describe("converting on upload", () => {
  it("sends the converted frames with the edit, reporting the conversion in its own range", async () => {
    const { call, calls } = native();
    const plan = defaultPlan(points())!;
    const seen: UploadProgress[] = [];
    await stagedUpload("upload_staged_chat_video", video, plan, points(), {}, (p) => seen.push(p), deps(call, true, async (id, _f, _p, progress) => {
      expect(id).toBe("src");
      progress(0.5);
      return converted;
    }));
    const upload = calls.find((c) => c.cmd === "upload_staged_chat_video")!;
    expect(upload.args).toMatchObject({ stagedId: "src", edit: { startMs: 0, maxMs: 8000, reencoded: converted } });
    expect(seen).toContainEqual({ phase: "converting", percent: 31.5 });
  });

  it.each([
    ["a Matroska video fails as not sendable and leaves nothing staged", points(), true],
    ["an MP4 goes as it is, cut natively", points({ container: "mp4", bytesBySecond: [0, 60_000_000, 120_000_000] }), false],
  ])("when the conversion fails, %s", async (_case, p, refused) => {
    const { call, calls } = native();
    const plan = { ...defaultPlan(p)!, maxMs: 1900, trim: true };
    const run = stagedUpload("upload_staged_chat_video", video, plan, p, {}, undefined, deps(call, true, () => Promise.reject(new ReencodeError("no H.264 encoder"))));
    if (refused) {
      await expect(run).rejects.toBeInstanceOf(VideoNotSendableError);
      expect(calls.at(-1)).toEqual({ cmd: "discard_staged_media", args: { id: "src" } });
    } else {
      await run;
      const upload = calls.find((c) => c.cmd === "upload_staged_chat_video")!;
      expect(upload.args.edit).toEqual({ startMs: 0, maxMs: 1900, reencoded: null });
    }
  });

  it("refuses a Matroska video that needs converting before staging it, on a page without web codecs", async () => {
    const { call, calls } = native();
    await expect(stagedUpload("upload_staged_chat_video", video, defaultPlan(points())!, points(), {}, undefined, deps(call, false, undefined))).rejects.toBeInstanceOf(
      VideoNotSendableError,
    );
    expect(calls).toEqual([]);
  });
});
