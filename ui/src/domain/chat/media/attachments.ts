import { photoSizeLimit, type UploadProgress } from "../../media-upload";
import { newLocalId, unlimitedViews, unlimitedViewsSentinel, type SendInput, type ThreadMessage, type UploadedMedia } from "../messages";

// Files attached to the open conversation: which are taken, the options each starts with,
// and the one road every attachment takes from placeholder to sent message (upload with
// its progress, the drawer, the send), keeping what a retry needs when a step fails.

export interface AttachmentOptions {
  // 1 or unlimited for photos; 1, 2 or unlimited for videos.
  maxViews: number;
  looping: boolean;
  takenInApp: boolean;
  addToDrawer: boolean;
}

export type AttachmentKind = "image" | "video";

export function kindOf(file: { type: string }): AttachmentKind | null {
  if (file.type.startsWith("image/")) return "image";
  if (file.type.startsWith("video/")) return "video";
  return null;
}

// Only pictures and videos are kept; the rest is dropped without a word unless nothing is left.
export function acceptedFiles<F extends { type: string }>(files: readonly F[]): F[] {
  return files.filter((f) => kindOf(f) !== null);
}

export function defaultOptions(kind: AttachmentKind, expiringPhotos: boolean): AttachmentOptions {
  const once = kind === "video" || expiringPhotos;
  return { maxViews: once ? 1 : unlimitedViewsSentinel, looping: false, takenInApp: false, addToDrawer: false };
}

// A photo over the limit never starts an upload.
export function photoTooLarge(file: { type: string; size: number }): boolean {
  return kindOf(file) === "image" && file.size > photoSizeLimit;
}

export function uploadPlaceholderId(now = Date.now(), random = Math.random()): string {
  return `local-upload:${now}:${Math.floor(random * 1e9)}`;
}

// Photos report nothing until their one request is under way: the bar starts at 5 and
// creeps up by 8 every 260 ms, never past 92, until the upload speaks for itself.
export const photoTick = { start: 5, step: 8, everyMs: 260, ceiling: 92 } as const;
export function nextPhotoTick(percent: number): number {
  return Math.min(photoTick.ceiling, percent + photoTick.step);
}

// What a message of the chosen options is sent as.
export function sendInputFor(kind: AttachmentKind, options: AttachmentOptions, media: UploadedMedia): SendInput {
  if (kind === "video") {
    const views = options.maxViews >= unlimitedViewsSentinel ? unlimitedViews : options.maxViews;
    return { kind: "Video", media, views, looping: options.looping, nonExpiringFlag: false };
  }
  return { kind: options.maxViews === 1 ? "ExpiringImage" : "Image", media };
}

export interface UploadAnswerShape {
  mediaId?: unknown;
  hash?: unknown;
  mediaHash?: unknown;
  url?: unknown;
  expiresAt?: unknown;
}

export function uploadedMedia(answer: UploadAnswerShape, contentType: string): UploadedMedia {
  const id = answer.mediaId;
  if (typeof id !== "string" && typeof id !== "number") throw new Error("The upload answered without a media id");
  const hash = typeof answer.hash === "string" ? answer.hash : typeof answer.mediaHash === "string" ? answer.mediaHash : null;
  return {
    mediaId: id,
    hash,
    url: typeof answer.url === "string" ? answer.url : null,
    contentType,
    expiresAt: typeof answer.expiresAt === "number" ? answer.expiresAt : null,
  };
}

// One attachment on its way; the parts already done survive a failure for "Retry".
export interface Attachment {
  localId: string;
  file: File;
  kind: AttachmentKind;
  options: AttachmentOptions;
  preview: string | null;
  replyTo: ThreadMessage | null;
  uploaded?: UploadedMedia;
  drawerDone?: boolean;
}

export interface AttachmentSteps {
  upload(file: File, kind: AttachmentKind, options: AttachmentOptions, onProgress: (p: UploadProgress) => void): Promise<UploadedMedia>;
  addToDrawer(mediaId: string): Promise<void>;
  send(input: SendInput, localId: string, replyTo: string | null): Promise<ThreadMessage | null>;
  progress(localId: string, p: UploadProgress): void;
  // A drawer failure is told and sending goes on.
  drawerFailed(error: unknown): void;
  // For photos, the creeping bar: called with a stop function.
  startTicker?(localId: string): () => void;
}

// Runs the steps still missing. Throws the failing step's error; what was done stays on `a`.
export async function deliverAttachment(a: Attachment, steps: AttachmentSteps): Promise<ThreadMessage | null> {
  if (!a.uploaded) {
    const stop = a.kind === "image" && steps.startTicker ? steps.startTicker(a.localId) : () => {};
    try {
      a.uploaded = await steps.upload(a.file, a.kind, a.options, (p) => {
        stop();
        steps.progress(a.localId, p);
      });
    } finally {
      stop();
    }
  }
  steps.progress(a.localId, { phase: "finishing", percent: 96 });
  if (a.options.addToDrawer && !a.drawerDone) {
    try {
      await steps.addToDrawer(String(a.uploaded.mediaId));
      a.drawerDone = true;
    } catch (error) {
      steps.drawerFailed(error);
    }
  }
  return steps.send(sendInputFor(a.kind, a.options, a.uploaded), a.localId, a.replyTo?.id ?? null);
}

export function placeholderFor(a: Attachment, conversationId: string, me: string, now = Date.now()): ThreadMessage {
  return {
    id: a.localId,
    conversationId,
    senderId: me,
    sentAt: now,
    editedAt: null,
    unsent: false,
    type: a.kind === "video" ? "Video" : "Image",
    // A video's preview is the frame taken from the picked file, shown as its poster.
    body: a.kind === "video" ? { url: "", localPreview: true, localPoster: a.preview } : { url: a.preview ?? "", localPreview: true },
    reactions: [],
    replyTo: a.replyTo ? { ...a.replyTo, replyTo: null } : null,
    clientState: "pending",
    upload: { phase: "preparing", percent: a.kind === "image" ? photoTick.start : 0 },
  };
}

export { newLocalId };
