import { describe, expect, it } from "vitest";
import type { Call } from "../../bridge/shell";
import { copyToTemp, copyWriteBytes, parseCopyProgress, removeTempCopy, type ReadingProgress } from "./tempCopy";

// The file-system side as the plugins answer it: the cache folder, one open file, and a
// log of what was asked.
function fakeFs(options: { failWrite?: number } = {}) {
  const asked: string[] = [];
  const writes: number[] = [];
  const written: Uint8Array[] = [];
  const call = (async (cmd: string, args: Record<string, unknown> = {}) => {
    if (cmd === "plugin:path|resolve_directory") return `/cache/${String(args.path)}`;
    if (cmd === "plugin:fs|write") {
      // Framed: the arguments' length, the arguments, then the bytes.
      const frame = args as unknown as Uint8Array;
      const headLength = new DataView(frame.buffer, frame.byteOffset, frame.byteLength).getUint32(0);
      const head = JSON.parse(new TextDecoder().decode(frame.subarray(4, 4 + headLength))) as Record<string, unknown>;
      const data = frame.subarray(4 + headLength);
      if (head.rid !== 7 || "data" in head) throw new Error(`unexpected arguments ${JSON.stringify(head)}`);
      if (writes.length + 1 === options.failWrite) throw new Error("disk full");
      writes.push(data.length);
      written.push(data.slice());
      return data.length;
    }
    asked.push(`${cmd} ${String(args.path ?? args.rid)}`);
    return cmd === "plugin:fs|open" ? 7 : null;
  }) as unknown as Call;
  return { call, asked, writes, written };
}

// Byte `i` of every test file.
const byteAt = (i: number) => (i * 7 + (i >> 16)) & 0xff;

// A file of `size` bytes read in pieces of 3 MiB, as a browser's stream hands them out.
function fileOf(size: number): Blob {
  let at = 0;
  const stream = () =>
    new ReadableStream<Uint8Array>({
      pull(controller) {
        if (at === size) return controller.close();
        const piece = new Uint8Array(Math.min(size - at, 3 * 1024 * 1024));
        for (let i = 0; i < piece.length; i++) piece[i] = byteAt(at + i);
        at += piece.length;
        controller.enqueue(piece);
      },
    });
  return { size, stream } as unknown as Blob;
}

describe("copying a handed file into the temporary folder", () => {
  it("writes it in 8 MiB pieces with its progress, then closes it", async () => {
    const fs = fakeFs();
    const progress: ReadingProgress[] = [];
    const file = fileOf(copyWriteBytes + 5);
    const path = await copyToTemp(file, fs.call, (p) => progress.push(p), () => "u1");
    expect(path).toBe("/cache/backup-tmp/import-u1.zip");
    expect(fs.writes).toEqual([copyWriteBytes, 5]);
    const whole = new Uint8Array(copyWriteBytes + 5);
    whole.set(fs.written[0]!, 0);
    whole.set(fs.written[1]!, copyWriteBytes);
    expect(whole.every((b, i) => b === byteAt(i))).toBe(true);
    expect(progress.map((p) => p.bytesDone)).toEqual([0, copyWriteBytes, copyWriteBytes + 5]);
    expect(progress.every((p) => p.stage === "copying" && p.bytesTotal === copyWriteBytes + 5)).toBe(true);
    expect(fs.asked).toEqual([
      "plugin:fs|mkdir /cache/backup-tmp",
      "plugin:fs|open /cache/backup-tmp/import-u1.zip",
      "plugin:resources|close 7",
    ]);
  });

  it("removes the partial copy when a write fails", async () => {
    const fs = fakeFs({ failWrite: 2 });
    const file = fileOf(copyWriteBytes + 5);
    await expect(copyToTemp(file, fs.call, () => {}, () => "u2")).rejects.toThrow("disk full");
    expect(fs.asked.slice(-2)).toEqual(["plugin:resources|close 7", "plugin:fs|remove /cache/backup-tmp/import-u2.zip"]);
  });

  it.each([
    ["a copy of the temporary folder goes", "/cache/backup-tmp/import-u1.zip", true],
    ["an archive picked in Downloads stays", "/home/me/Downloads/Qarvo/qarvo-data.zip", false],
    ["a path climbing out of the folder stays", "/cache/backup-tmp/../prefs.json", false],
  ])("%s", async (_, path, removed) => {
    const fs = fakeFs();
    await removeTempCopy(path, fs.call);
    expect(fs.asked.includes(`plugin:fs|remove ${path}`)).toBe(removed);
  });
});

describe("the native copy's progress", () => {
  it.each([
    ["a running copy", { bytesDone: 8_388_608, bytesTotal: 20_000_000 }, { stage: "copying", bytesDone: 8_388_608, bytesTotal: 20_000_000 }],
    ["an empty archive", { bytesDone: 0, bytesTotal: 0 }, { stage: "copying", bytesDone: 0, bytesTotal: 0 }],
    ["a count missing", { bytesDone: 5 }, null],
    ["a negative count", { bytesDone: -1, bytesTotal: 10 }, null],
    ["a count as text", { bytesDone: "5", bytesTotal: 10 }, null],
    ["nothing", null, null],
  ])("%s", (_, payload, expected) => {
    expect(parseCopyProgress(payload)).toEqual(expected);
  });
});
