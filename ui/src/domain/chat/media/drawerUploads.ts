import { pageUploadDeps, photoSizeLimit, sanitizeFile, uploadChatPhoto, uploadChatVideo, type UploadProgress } from "../../media-upload";
import type { ChatApi } from "../api";
import { kindOf, uploadedMedia } from "./attachments";

// A file added to the drawer from the drawer itself: uploaded as chat media are (a photo
// without its location and camera data), then kept in the drawer. Answers the new item's id.

export class DrawerUploadRefused extends Error {
  // The catalogue key the drawer shows.
  constructor(readonly key: string) {
    super(key);
    this.name = "DrawerUploadRefused";
  }
}

export async function uploadToDrawer(
  api: Pick<ChatApi, "addMediaToDrawer">,
  file: File,
  onProgress: (p: UploadProgress) => void,
): Promise<string> {
  const kind = kindOf(file);
  if (kind === null) throw new DrawerUploadRefused("chat.only_image_and_video_attachments_are");
  if (kind === "image" && file.size > photoSizeLimit) throw new DrawerUploadRefused("chat.attachment_is_too_large_limit_is");
  const answer =
    kind === "video"
      ? await uploadChatVideo(file, { onProgress })
      : await uploadChatPhoto(await sanitizeFile(file, pageUploadDeps.t), { onProgress });
  const mediaId = String(uploadedMedia(answer, file.type).mediaId);
  await api.addMediaToDrawer(mediaId);
  return mediaId;
}
