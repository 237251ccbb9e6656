// What other screens use of the upload pipeline.
export { MediaUploadError, VideoNotSendableError, toMediaError } from "./errors";
export { defaultPlan, estimateUploadSize, photoSizeLimit, selectionPlan, splitSelection, type EditPlan, type Selection, type TrimPoints } from "./plan";
export { choosePlan, chosenPlan, probeVideo } from "./probe";
export type { UploadPhase, UploadProgress } from "./progress";
export { sanitizeBytes, sanitizeFile } from "./sanitize";
export {
  pageUploadDeps,
  thumbnailQuery,
  uploadChatPhoto,
  uploadChatVideo,
  uploadProfilePhoto,
  uploadProfileVideo,
  type UploadAnswer,
  type UploadDeps,
} from "./uploads";
export { uploadAlbumPhoto, uploadAlbumVideo, type AlbumUploadOptions } from "./albumUploads";
export { useUpload, type UploadState } from "./useUpload";
