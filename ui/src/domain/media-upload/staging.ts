import type { ArgsOf } from "@qarvo/contract";
import { callNative, type Call } from "../../bridge/shell";
import { toBase64 } from "./base64";
import { isMissingCommand } from "./errors";
import { readBytes, type ByteRange } from "./mp4";

// Copies a picked file into the native staged-media store, in order, 4 MiB at a time.
// The staged id is what the upload commands take; a failed copy leaves nothing behind.

export const stagingChunk = 4_194_304;

export type StageProgress = (fraction: number) => void;

async function discard(call: Call, id: string): Promise<void> {
  await call("discard_staged_media", { id }).catch(() => {});
}

function idOf(answer: unknown): string {
  if (typeof answer === "string" && answer !== "") return answer;
  const id = (answer as { id?: unknown } | null)?.id;
  if (typeof id === "string" && id !== "") return id;
  throw new Error("stage_media answered without an id");
}

// A new staged id, or null when this installation has no staging.
async function newStagedId(call: Call): Promise<string | null> {
  try {
    return idOf(await call("stage_media"));
  } catch (error) {
    if (isMissingCommand(error, "stage_media")) return null;
    throw error;
  }
}

export async function stageWhole(file: Blob, progress?: StageProgress, call: Call = callNative): Promise<string | null> {
  const id = await newStagedId(call);
  if (id === null) return null;
  try {
    for (let at = 0; at < file.size; at += stagingChunk) {
      const end = Math.min(file.size, at + stagingChunk);
      const chunk = toBase64(await readBytes(file, at, end));
      await call("append_staged_media", { id, chunk } as ArgsOf<"append_staged_media">);
      progress?.(Math.min(1, end / file.size));
    }
    if (file.size === 0) progress?.(1);
    return id;
  } catch (error) {
    await discard(call, id);
    throw error;
  }
}

// Only the given ranges are written, at their offsets, into a staged file of the whole
// size; a shell without the ranged commands gets the whole file instead.
export async function stageRanges(
  file: Blob,
  ranges: ByteRange[],
  progress?: StageProgress,
  call: Call = callNative,
): Promise<string | null> {
  const id = await newStagedId(call);
  if (id === null) return null;
  const total = ranges.reduce((sum, [s, e]) => sum + (e - s), 0);
  let written = 0;
  try {
    await call("resize_staged_media", { id, size: file.size } as ArgsOf<"resize_staged_media">);
    for (const [start, end] of ranges) {
      for (let at = start; at < end; at += stagingChunk) {
        const pieceEnd = Math.min(end, at + stagingChunk);
        const chunk = toBase64(await readBytes(file, at, pieceEnd));
        await call("write_staged_media", { id, offset: at, chunk } as ArgsOf<"write_staged_media">);
        written += pieceEnd - at;
        progress?.(total === 0 ? 1 : written / total);
      }
    }
    if (total === 0) progress?.(1);
    return id;
  } catch (error) {
    await discard(call, id);
    if (isMissingCommand(error, "resize_staged_media") || isMissingCommand(error, "write_staged_media"))
      return stageWhole(file, progress, call);
    throw error;
  }
}
