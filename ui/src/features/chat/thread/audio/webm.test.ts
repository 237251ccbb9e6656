import { describe, expect, it } from "vitest";
import { audioContentType, patchWebmDuration } from "./webm";

const bytes = (...parts: (number[] | Uint8Array)[]) => Uint8Array.from(parts.flatMap((p) => Array.from(p)));
const float64 = (v: number) => {
  const b = new Uint8Array(8);
  new DataView(b.buffer).setFloat64(0, v, false);
  return b;
};
const float32 = (v: number) => {
  const b = new Uint8Array(4);
  new DataView(b.buffer).setFloat32(0, v, false);
  return b;
};
const ebmlHeader = bytes([0x1a, 0x45, 0xdf, 0xa3, 0x84], [0x42, 0x82, 0x81, 0x77]);
// A segment of unknown size holding a Void, then Info with the given children, then a cluster start.
function webm(info: Uint8Array, segmentSize = [0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff]) {
  return bytes(
    ebmlHeader,
    [0x18, 0x53, 0x80, 0x67],
    segmentSize,
    [0xec, 0x83, 0, 0, 0],
    [0x15, 0x49, 0xa9, 0x66, 0x80 | info.length],
    info,
    [0x1f, 0x43, 0xb6, 0x75, 0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff],
  );
}
const scaleMs = bytes([0x2a, 0xd7, 0xb1, 0x83, 0x0f, 0x42, 0x40]);
const scaleUs = bytes([0x2a, 0xd7, 0xb1, 0x82, 0x03, 0xe8]);
const app = bytes([0x4d, 0x80, 0x82, 0x51, 0x51]);

function durationIn(file: Uint8Array): number | null {
  for (let at = 0; at + 3 < file.length; at++)
    if (file[at] === 0x44 && file[at + 1] === 0x89) {
      const view = new DataView(file.buffer, file.byteOffset + at + 3);
      if (file[at + 2] === 0x88) return view.getFloat64(0, false);
      if (file[at + 2] === 0x84) return view.getFloat32(0, false);
    }
  return null;
}

describe("a recording's upload form", () => {
  it.each([
    ["audio/webm;codecs=opus", "audio/webm"],
    ["audio/mp4", "audio/aac"],
    ["audio/x-m4a", "audio/aac"],
    ["audio/aac", "audio/aac"],
    ["audio/ogg; codecs=opus", "audio/ogg"],
    ["", "audio/webm"],
  ])("%s is sent as %s", (recorded, sent) => expect(audioContentType(recorded)).toBe(sent));

  it.each([
    ["the 8-byte Duration, millisecond units", webm(bytes(scaleMs, [0x44, 0x89, 0x88], float64(0), app)), 1840, 1840],
    ["the 4-byte Duration a browser writes", webm(bytes(scaleMs, [0x44, 0x89, 0x84], float32(1500), app)), 1840, 1840],
    ["microsecond units", webm(bytes(scaleUs, [0x44, 0x89, 0x88], float64(0))), 1840, 1_840_000],
    ["no timecode scale (the default)", webm(bytes(app, [0x44, 0x89, 0x88], float64(0))), 2500, 2500],
    ["a segment of known size", webm(bytes(scaleMs, [0x44, 0x89, 0x88], float64(0)), [0x90]), 900, 900],
  ])("writes the length into %s", (_, file, ms, stored) => {
    const patched = patchWebmDuration(file, ms);
    expect(patched.length).toBe(file.length);
    expect(durationIn(patched)).toBeCloseTo(stored, 0);
    // Only the eight (or four) bytes of the value change.
    expect(Array.from(patched).filter((b, i) => b !== file[i]).length).toBeLessThanOrEqual(8);
    expect(durationIn(file)).not.toBeCloseTo(stored, 0);
  });

  it.each([
    ["Info without a Duration", webm(bytes(scaleMs, app)), 1000],
    ["an MP4 file", bytes([0, 0, 0, 0x18, 0x66, 0x74, 0x79, 0x70], new Uint8Array(16)), 1000],
    ["a cut-off header", webm(bytes(scaleMs, [0x44, 0x89, 0x88], float64(0))).slice(0, 20), 1000],
    ["an empty file", new Uint8Array(0), 1000],
    ["no length", webm(bytes(scaleMs, [0x44, 0x89, 0x88], float64(7))), 0],
  ])("leaves %s as it is", (_, file, ms) => {
    expect(Array.from(patchWebmDuration(file, ms))).toEqual(Array.from(file));
  });
});
