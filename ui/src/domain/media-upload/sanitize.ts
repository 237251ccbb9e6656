import { decode } from "@msgpack/msgpack";
import type { ArgsOf } from "@qarvo/contract";
import { callNative, type Call } from "../../bridge/shell";
import type { Translate } from "../../net/errors";
import { mediaReasonOf, toMediaError } from "./errors";

// A photo or video re-encoded by the native side without its metadata (location, camera,
// times) before it leaves the machine.

function extensionFor(type: string): string | undefined {
  if (type === "image/jpeg") return "jpg";
  if (type === "video/mp4") return "mp4";
  return undefined;
}

export function sanitizedName(original: string, type: string): string {
  const ext = extensionFor(type);
  if (!ext) return original;
  const dot = original.lastIndexOf(".");
  const base = dot > 0 ? original.slice(0, dot) : dot === 0 ? "" : original;
  return `${base || "upload"}.${ext}`;
}

// The native side answers {body, contentType} in MessagePack: the re-encoded picture and its type.
// A picked file goes as the Blob it is: the bridge sends it from where it lies, so a photo
// of many megabytes is never read into the page on its way.
export async function sanitizeBytes(bytes: Uint8Array | Blob, call: Call = callNative): Promise<{ body: Uint8Array; contentType: string }> {
  const raw = await call("sanitize_upload_media", bytes as unknown as ArgsOf<"sanitize_upload_media">);
  const data =
    raw instanceof ArrayBuffer ? new Uint8Array(raw) : ArrayBuffer.isView(raw) ? new Uint8Array(raw.buffer, raw.byteOffset, raw.byteLength) : null;
  if (!data) throw new Error("sanitize_upload_media answered without bytes");
  const answer = decode(data) as { body?: unknown; contentType?: unknown };
  if (!(answer.body instanceof Uint8Array) || typeof answer.contentType !== "string")
    throw new Error("sanitize_upload_media answered in an unexpected form");
  return { body: answer.body, contentType: answer.contentType };
}

// The picture drawn on a canvas and exported as PNG: what the native side can read when
// the engine can decode a format it cannot.
async function redrawAsPng(file: Blob): Promise<Uint8Array | null> {
  try {
    const bitmap = await createImageBitmap(file);
    const canvas = document.createElement("canvas");
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    canvas.getContext("2d")?.drawImage(bitmap, 0, 0);
    bitmap.close();
    const png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    return png ? new Uint8Array(await png.arrayBuffer()) : null;
  } catch {
    return null;
  }
}

export async function sanitizeFile(file: File, t: Translate, call: Call = callNative): Promise<File> {
  let answer: { body: Uint8Array; contentType: string };
  try {
    answer = await sanitizeBytes(file, call);
  } catch (error) {
    if (mediaReasonOf(error) !== "heic_unsupported") throw toMediaError(error, t, "sanitize_upload_media");
    const png = await redrawAsPng(file);
    if (!png) throw toMediaError(error, t, "sanitize_upload_media");
    try {
      answer = await sanitizeBytes(png, call);
    } catch (again) {
      throw toMediaError(again, t, "sanitize_upload_media");
    }
  }
  return new File([answer.body as BlobPart], sanitizedName(file.name, answer.contentType), {
    type: answer.contentType,
    lastModified: Date.now(),
  });
}
