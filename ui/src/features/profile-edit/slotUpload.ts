import { isAssignmentOn } from "../../net/assignments";
import { pageServiceDeps } from "../../net/domain";
import { sanitizeBytes, thumbnailQuery } from "../media-upload";
import { makeProfilesApi } from "../profiles/api";

// The one door the slots upload through: an image is sanitised natively (its location and
// other metadata gone) and sent with its centred square as the grid thumbnail; a video is
// sent as it is when videos are allowed. Anything else is refused before it is read.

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

async function squareOf(bytes: Uint8Array): Promise<string | undefined> {
  try {
    const bitmap = await createImageBitmap(new Blob([bytes as BlobPart]));
    const square = thumbnailQuery(bitmap.width, bitmap.height);
    bitmap.close();
    return square;
  } catch {
    // The service makes its own square when none is given.
    return undefined;
  }
}

export async function uploadSlotMedia(file: File, onProgress?: (fraction: number) => void): Promise<SlotUpload> {
  const api = makeProfilesApi(pageServiceDeps);
  const isImage = file.type.startsWith("image/");
  const isVideo = file.type.startsWith("video/");
  if (!isImage && !(isVideo && isAssignmentOn("profile-videos"))) throw new SlotUploadError("profile_editor.choose_an_image_file_to_upload");
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (isVideo) {
      const hash = await api.uploadProfileVideo({ bytes, contentType: file.type, onProgress: (_phase, f) => onProgress?.(f) });
      return { hash, type: "video" };
    }
    const clean = await sanitizeBytes(bytes);
    const thumbnail = await squareOf(clean.body);
    const hash = await api.uploadProfilePhoto(clean.body, { contentType: clean.contentType, thumbnail, onUploadProgress: onProgress });
    return { hash, type: "image" };
  } catch (error) {
    throw new SlotUploadError("profile_editor.upload_failed", error);
  }
}
