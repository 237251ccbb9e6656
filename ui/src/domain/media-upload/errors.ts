import type { MediaErrorReason } from "@qarvo/contract";
import { asAppError } from "../../bridge/errors";
import { errorText, type Translate } from "../../net/errors";

// Failures of the upload pipeline as the person reads them: a native Media error's
// reason has its own message; anything else keeps its own text.

export const mediaReasons = [
  "not_media",
  "unreadable",
  "too_large",
  "heic_unsupported",
  "video_unstrippable",
  "upload_too_large",
  "video_too_long",
  "video_untrimmable",
  "web_video_unsupported",
] as const;
export type MediaReason = (typeof mediaReasons)[number];

const englishReasons: Record<MediaReason | "app_outdated", string> = {
  not_media: "Only photos and videos can be uploaded.",
  unreadable: "This photo can't be read. It may be damaged or in an unsupported format.",
  too_large: "This photo is too large to upload (max. 120 MB).",
  heic_unsupported: "HEIC photos aren't supported on this device. Please convert it to JPEG first.",
  video_unstrippable: "This video's metadata can't be removed safely, so it wasn't uploaded.",
  upload_too_large: "This file is too large to upload.",
  video_too_long: "This video is too long for chat. Share it through an album instead.",
  video_untrimmable: "This video can't be shortened or turned upright. Try a different one.",
  web_video_unsupported: "Videos can't be uploaded in the web version yet. Please use the app.",
  app_outdated: "This app installation is too old to upload photos and videos. Please install the latest version.",
};

// A reason the native side may answer must have a message here.
const _everyNativeReasonKnown: MediaErrorReason extends MediaReason ? true : never = true;
void _everyNativeReasonKnown;

export class MediaUploadError extends Error {
  readonly reason: string | undefined;
  readonly status: number | undefined;
  constructor(message: string, reason?: string, status?: number) {
    super(message);
    this.name = "MediaUploadError";
    this.reason = reason;
    this.status = status;
  }
}

// A video the page would have to convert but cannot.
export class VideoNotSendableError extends MediaUploadError {
  constructor(message: string) {
    super(message, "video_not_sendable");
    this.name = "VideoNotSendableError";
  }
}

function isReason(value: unknown): value is MediaReason {
  return typeof value === "string" && (mediaReasons as readonly string[]).includes(value);
}

// The native reason of a Media error, when the error is one.
export function mediaReasonOf(error: unknown): string | undefined {
  const e = error as { kind?: unknown; message?: unknown } | null;
  if (e && typeof e === "object" && e.kind === "Media" && typeof e.message === "string") return e.message;
  return undefined;
}

export function isMissingCommand(error: unknown, command: string): boolean {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : undefined;
  return text !== undefined && text.startsWith(`Command ${command}`) && text.includes("not found");
}

// Any failure of a media call as a MediaUploadError with the message to show.
export function toMediaError(error: unknown, t: Translate, command?: string): MediaUploadError {
  if (error instanceof MediaUploadError) return error;
  if (command && isMissingCommand(error, command))
    return new MediaUploadError(t("api.errors.media_app_outdated", { defaultValue: englishReasons.app_outdated }), "app_outdated");
  const reason = mediaReasonOf(error);
  if (isReason(reason)) return new MediaUploadError(t(`api.errors.media_${reason}`, { defaultValue: englishReasons[reason] }), reason);
  if (reason !== undefined) return new MediaUploadError(reason, undefined);
  const known = asAppError(error) ?? alreadyPretty(error);
  if (known) return new MediaUploadError(known.prettyMessage, known.kind);
  // Anything else without words of its own (an object would read "[object Object]") gets the upload failure.
  return new MediaUploadError(errorText(error, t("api.errors.upload_content", { defaultValue: "Couldn't upload content." })));
}

// A native error the REST layer has already given its text to, as `fetchRest` rethrows it.
function alreadyPretty(error: unknown): { kind: string; prettyMessage: string } | null {
  if (typeof error !== "object" || error === null) return null;
  const { kind, prettyMessage } = error as { kind?: unknown; prettyMessage?: unknown };
  return typeof kind === "string" && typeof prettyMessage === "string" && prettyMessage !== "" ? { kind, prettyMessage } : null;
}
