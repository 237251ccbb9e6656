import { isAssignmentOn } from "../../net/assignments";
import { pageServiceDeps } from "../../net/domain";
import { sanitizeBytes, thumbnailQuery, uploadProfileVideo } from "../../domain/media-upload";
import { makeProfilesApi } from "../../domain/profiles/api";
import { isWhole, scaleRect, thumbnailBox, type Rect, type Size } from "./crop";
import type { PhotoCrop } from "./PhotoCropDialog";

// The one door the slots upload through: an image is cut to the part the person kept,
// sanitised natively (its location and other metadata gone) and sent with the square they
// chose (else its centred square) as the grid thumbnail; a video goes through the native
// staged upload, which strips it, when videos are allowed. Anything else is refused before
// it is read.

export class SlotUploadError extends Error {
  // The catalogue key the editor shows.
  readonly key: string;
  constructor(key: string, cause?: unknown) {
    super(key);
    this.name = "SlotUploadError";
    this.key = key;
    this.cause = cause;
  }
}

export interface SlotUpload {
  hash: string;
  type: "image" | "video";
}

// The chosen square (on a picture of `chosenOn`) on the picture as it is sent; the centred
// square without a choice.
async function squareOf(bytes: Uint8Array, chosen?: { square: Rect; on: Size }): Promise<string | undefined> {
  try {
    const bitmap = await createImageBitmap(new Blob([bytes as BlobPart]));
    const sent = { width: bitmap.width, height: bitmap.height };
    bitmap.close();
    return chosen ? thumbnailBox(scaleRect(chosen.square, chosen.on, sent)) : thumbnailQuery(sent.width, sent.height);
  } catch {
    // The service makes its own square when none is given.
    return undefined;
  }
}

// The kept part drawn on its own: a new picture, which the sanitiser then re-encodes anyway
// (and the grid-thumbnail step shows).
export async function cropped(file: Blob, crop: Rect): Promise<Blob> {
  const bitmap = await createImageBitmap(file, crop.x, crop.y, crop.width, crop.height);
  const canvas = new OffscreenCanvas(crop.width, crop.height);
  canvas.getContext("2d")?.drawImage(bitmap, 0, 0);
  bitmap.close();
  return canvas.convertToBlob({ type: "image/jpeg", quality: 0.92 });
}

// `takenInApp`: a photo from the in-app camera whose watermark was kept; it goes up signed.
export async function uploadSlotMedia(
  file: File,
  onProgress?: (fraction: number) => void,
  chosen?: PhotoCrop | null,
  takenInApp = false,
): Promise<SlotUpload> {
  const api = makeProfilesApi(pageServiceDeps);
  const isImage = file.type.startsWith("image/");
  const isVideo = file.type.startsWith("video/");
  if (!isImage && !(isVideo && isAssignmentOn("profile-videos"))) throw new SlotUploadError("profile_editor.choose_an_image_file_to_upload");
  try {
    if (isVideo) {
      // Staged and stripped of its metadata natively (sanitised first where there is no staging).
      const answer = await uploadProfileVideo(file, { onProgress: (p) => onProgress?.(p.percent / 100) });
      const hash = typeof answer.hash === "string" ? answer.hash : typeof answer.mediaHash === "string" ? answer.mediaHash : "";
      if (hash === "") throw new Error("the upload answered without a media hash");
      return { hash, type: "video" };
    }
    const keep = chosen && !isWhole(chosen.crop, chosen.size) ? chosen.crop : null;
    // The picked file itself goes to the sanitiser, unread by the page.
    const clean = await sanitizeBytes(keep ? await cropped(file, keep) : file);
    const thumbnail = await squareOf(clean.body, chosen ? { square: chosen.thumbnail, on: { width: chosen.crop.width, height: chosen.crop.height } } : undefined);
    const hash = await api.uploadProfilePhoto(clean.body, { contentType: clean.contentType, thumbnail, takenInApp, onUploadProgress: onProgress });
    return { hash, type: "image" };
  } catch (error) {
    throw new SlotUploadError("profile_editor.upload_failed", error);
  }
}
