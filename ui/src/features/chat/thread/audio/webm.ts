// A recording's file as it is uploaded: the content type the service is told, and the
// length written into a WebM recording's header so every player reads it.

// Recordings in an MP4 or AAC container all go out as AAC.
export function audioContentType(recorded: string): string {
  const type = recorded.toLowerCase();
  if (/mp4|m4a|aac/.test(type)) return "audio/aac";
  const plain = type.split(";")[0].trim();
  return plain === "" ? "audio/webm" : plain;
}

const segmentId = [0x18, 0x53, 0x80, 0x67];
const infoId = [0x15, 0x49, 0xa9, 0x66];
const timecodeScaleId = [0x2a, 0xd7, 0xb1];
const durationId = [0x44, 0x89];

// An EBML size: its width from the leading bits and its value without the marker bit.
function readSize(bytes: Uint8Array, at: number): { width: number; value: number; unknown: boolean } | null {
  const first = bytes[at];
  if (first === undefined || first === 0) return null;
  let width = 1;
  while (!(first & (0x80 >> (width - 1)))) width++;
  if (at + width > bytes.length) return null;
  let value = first & (0xff >> width);
  let allOnes = value === 0xff >> width;
  for (let i = 1; i < width; i++) {
    value = value * 256 + bytes[at + i];
    if (bytes[at + i] !== 0xff) allOnes = false;
  }
  return { width, value, unknown: allOnes };
}

function startsWith(bytes: Uint8Array, at: number, id: number[]): boolean {
  return id.every((b, i) => bytes[at + i] === b);
}

function readUint(bytes: Uint8Array, at: number, width: number): number {
  let v = 0;
  for (let i = 0; i < width; i++) v = v * 256 + bytes[at + i];
  return v;
}

// Writes `durationMs` into the Duration element of the segment's Info: the 8-byte float
// form (0x44 0x89 0x88), and the 4-byte one some recorders write. Anything that is not a
// WebM file with such an element comes back unchanged.
export function patchWebmDuration(input: Uint8Array, durationMs: number): Uint8Array {
  const bytes = input;
  if (!startsWith(bytes, 0, [0x1a, 0x45, 0xdf, 0xa3]) || !(durationMs > 0)) return bytes;
  const header = readSize(bytes, 4);
  if (!header) return bytes;
  let at = 4 + header.width + header.value;
  if (!startsWith(bytes, at, segmentId)) return bytes;
  const segment = readSize(bytes, at + 4);
  if (!segment) return bytes;
  at += 4 + segment.width;
  // The Info element comes early; the children before it (a seek index, padding) are skipped.
  for (let guard = 0; guard < 16 && at < bytes.length; guard++) {
    const idWidth = bytes[at] >= 0x80 ? 1 : bytes[at] >= 0x40 ? 2 : bytes[at] >= 0x20 ? 3 : 4;
    const size = readSize(bytes, at + idWidth);
    if (!size || size.unknown) return bytes;
    const body = at + idWidth + size.width;
    if (startsWith(bytes, at, infoId)) return patchInfo(bytes, body, body + size.value, durationMs);
    at = body + size.value;
  }
  return bytes;
}

function patchInfo(bytes: Uint8Array, from: number, to: number, durationMs: number): Uint8Array {
  let scale = 1_000_000;
  let duration: { at: number; width: number } | null = null;
  for (let at = from; at < to; ) {
    const idWidth = bytes[at] >= 0x80 ? 1 : bytes[at] >= 0x40 ? 2 : bytes[at] >= 0x20 ? 3 : 4;
    const size = readSize(bytes, at + idWidth);
    if (!size) return bytes;
    const body = at + idWidth + size.width;
    if (startsWith(bytes, at, timecodeScaleId) && size.value > 0 && size.value <= 8) scale = readUint(bytes, body, size.value) || scale;
    if (startsWith(bytes, at, durationId) && (size.value === 8 || size.value === 4)) duration = { at: body, width: size.value };
    at = body + size.value;
  }
  if (!duration) return bytes;
  const out = bytes.slice();
  const view = new DataView(out.buffer, out.byteOffset, out.byteLength);
  // Duration counts in the segment's timecode units (a millisecond by default).
  const ticks = (durationMs * 1_000_000) / scale;
  if (duration.width === 8) view.setFloat64(duration.at, ticks, false);
  else view.setFloat32(duration.at, ticks, false);
  return out;
}
