// The top level of an MP4 file, read a few bytes at a time: enough to find the moov box
// (which the native side needs to plan a trim) without reading the media data.

export type ByteRange = [start: number, end: number];

export const moovLimit = 67_108_864;

export interface BoxWalk {
  // Whole ftyp boxes and the first bytes of every other box before the moov.
  headers: ByteRange[];
  moov: { offset: number; bytes: Uint8Array };
}

export async function readBytes(file: Blob, start: number, end: number): Promise<Uint8Array> {
  return new Uint8Array(await file.slice(start, end).arrayBuffer());
}

// Null when the file has no readable moov, or one too large to read alone.
export async function walkBoxes(file: Blob): Promise<BoxWalk | null> {
  const headers: ByteRange[] = [];
  let offset = 0;
  while (offset + 8 <= file.size) {
    const head = await readBytes(file, offset, Math.min(file.size, offset + 16));
    const view = new DataView(head.buffer, head.byteOffset, head.byteLength);
    let size = view.getUint32(0);
    const type = String.fromCharCode(head[4], head[5], head[6], head[7]);
    if (size === 1) {
      if (head.byteLength < 16) return null;
      size = Number(view.getBigUint64(8));
    } else if (size === 0) {
      size = file.size - offset;
    }
    if (size < 8) return null;
    if (type === "moov") {
      if (size > moovLimit) return null;
      const end = Math.min(file.size, offset + size);
      return { headers, moov: { offset, bytes: await readBytes(file, offset, end) } };
    }
    if (type === "ftyp") headers.push([offset, offset + size]);
    else headers.push([offset, offset + Math.min(size, 16)]);
    offset += size;
  }
  return null;
}

// Sorted, with ranges that overlap or touch joined.
export function mergeRanges(ranges: ByteRange[]): ByteRange[] {
  const sorted = ranges.filter(([s, e]) => e > s).sort((a, b) => a[0] - b[0]);
  const out: ByteRange[] = [];
  for (const [s, e] of sorted) {
    const last = out[out.length - 1];
    if (last && s <= last[1]) last[1] = Math.max(last[1], e);
    else out.push([s, e]);
  }
  return out;
}

export const ebmlMagic = [0x1a, 0x45, 0xdf, 0xa3];

export async function isMatroska(file: Blob): Promise<boolean> {
  const head = await readBytes(file, 0, 4);
  return head.byteLength === 4 && ebmlMagic.every((b, i) => head[i] === b);
}
