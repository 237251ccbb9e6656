import type { ArgsOf } from "@qarvo/contract";
import { callNative, createChannel, type Call } from "../../bridge/shell";
import { pageServiceDeps, type FetchRest } from "../../net/domain";
import type { Translate } from "../../net/errors";
import { api } from "../../net/service";
import { MediaUploadError, VideoNotSendableError, toMediaError } from "./errors";
import { chatBodyLimit, defaultPlan, estimateUploadSize, willReencode, type EditPlan, type TrimPoints } from "./plan";
import { browserDurationMs, chosenPlan, neededRanges, probeVideo } from "./probe";
import { photoProgress, videoProgress, type ProgressListener } from "./progress";
import { ReencodeError, hasWebCodecs, reencodeVideo, type Reencoded } from "./reencode";
import { sanitizeFile } from "./sanitize";
import { stageRanges, stageWhole } from "./staging";

// The uploads of photos and videos. Photos go through `request` as raw bodies; videos are
// staged and sent by the native upload commands, which cut and strip them, with a plain
// `request` upload where this installation has no staging.

export interface UploadDeps {
  call: Call;
  fetchRest: FetchRest;
  t: Translate;
  // Whether the page can convert videos itself; asked of the page when left out.
  hasWebCodecs?: boolean;
  reencode?: typeof reencodeVideo;
}

export const pageUploadDeps: UploadDeps = { call: callNative, fetchRest: pageServiceDeps.fetchRest, t: pageServiceDeps.t };

const webCodecsOf = (deps: UploadDeps) => deps.hasWebCodecs ?? hasWebCodecs();

export type UploadAnswer = Record<string, unknown>;

function tooLarge(deps: UploadDeps, messageKey: string): MediaUploadError {
  return new MediaUploadError(deps.t(messageKey, { defaultValue: "This file is too large to send." }), "too_large", 413);
}

// Refuses before any byte moves when the estimate (or the file, without a plan) is over the limit.
export function checkSize(
  points: TrimPoints | null,
  plan: EditPlan | null,
  file: Blob,
  limit: number,
  deps: UploadDeps,
  messageKey: string,
): void {
  const reencoded = plan ? willReencode(plan, points, file.size, webCodecsOf(deps)) : false;
  if (estimateUploadSize(points, plan, file.size, reencoded) > limit) throw tooLarge(deps, messageKey);
}

type EditArgument = { startMs: number; maxMs: number; reencoded: Reencoded | null } | null;

function notSendable(deps: UploadDeps): VideoNotSendableError {
  return new VideoNotSendableError(deps.t("chat.errors.video_not_sendable", { defaultValue: "Video not sendable." }));
}

// Refuses before anything is staged what cannot be sent at all: a Matroska video that needs
// converting on a page that cannot convert.
function checkSendable(plan: EditPlan | null, deps: UploadDeps): void {
  if (plan?.transcode && plan.matroska && !webCodecsOf(deps)) throw notSendable(deps);
}

// The edit the native upload applies; the page converts first where the plan needs it.
async function editArgument(
  stagedId: string,
  plan: EditPlan | null,
  points: TrimPoints | null,
  file: Blob,
  converting: (fraction: number) => void,
  deps: UploadDeps,
): Promise<EditArgument> {
  if (!plan) return null;
  checkSendable(plan, deps);
  let reencoded: Reencoded | null = null;
  if (willReencode(plan, points, file.size, webCodecsOf(deps))) {
    try {
      reencoded = await (deps.reencode ?? reencodeVideo)(stagedId, file, plan, converting, deps.call);
    } catch (error) {
      if (!(error instanceof ReencodeError)) throw error;
      if (plan.matroska) {
        console.warn("[videoReencode] not sendable", error);
        throw notSendable(deps);
      }
      console.info("[videoReencode] video sent as it is", error);
    }
  }
  return plan.trim || reencoded ? { startMs: Math.round(plan.startMs), maxMs: Math.round(plan.maxMs), reencoded } : null;
}

type StagedCommand = "upload_staged_chat_video" | "upload_staged_album_video" | "upload_staged_profile_video";

// Stage, then upload by the native command; null when there is no staging (the caller
// falls back). A failure discards what was staged.
export async function stagedUpload(
  command: StagedCommand,
  file: Blob,
  plan: EditPlan | null,
  points: TrimPoints | null,
  args: Record<string, unknown>,
  onProgress: ProgressListener | undefined,
  deps: UploadDeps,
): Promise<unknown> {
  checkSendable(plan, deps);
  const progress = videoProgress(onProgress, plan !== null && willReencode(plan, points, file.size, webCodecsOf(deps)));
  const ranges = await neededRanges(file, plan, deps.call);
  const preparing = (f: number) => progress.report("preparing", f);
  let id: string | null;
  try {
    id = ranges ? await stageRanges(file, ranges, preparing, deps.call) : await stageWhole(file, preparing, deps.call);
  } catch (error) {
    throw toMediaError(error, deps.t);
  }
  if (id === null) return null;
  try {
    const edit = await editArgument(id, plan, points, file, (f) => progress.report("converting", f), deps);
    const channel = createChannel(progress.fromChannel);
    const answer = await deps.call(command, { ...args, stagedId: id, edit, onProgress: channel } as ArgsOf<StagedCommand>);
    progress.report("uploading", 1);
    return answer;
  } catch (error) {
    await deps.call("discard_staged_media", { id }).catch(() => {});
    throw toMediaError(error, deps.t);
  }
}

export interface ChatVideoOptions {
  looping?: boolean;
  takenInApp?: boolean;
  onProgress?: ProgressListener;
}

export async function uploadChatVideo(file: File, options: ChatVideoOptions = {}, deps: UploadDeps = pageUploadDeps): Promise<UploadAnswer> {
  const lengthMs = (await browserDurationMs(file)) || null;
  const points = await probeVideo(file, deps.call);
  const chosen = chosenPlan(file);
  const plan = chosen !== undefined ? chosen : defaultPlan(points);
  checkSize(points, plan, file, chatBodyLimit, deps, "chat.attachments.too_large");
  const staged = await stagedUpload(
    "upload_staged_chat_video",
    file,
    plan,
    points,
    { looping: options.looping ?? false, takenInApp: options.takenInApp === true, lengthMs },
    options.onProgress,
    deps,
  );
  if (staged !== null) return (staged ?? {}) as UploadAnswer;
  // No staging here: the whole file through `request`.
  const progress = videoProgress(options.onProgress, false);
  const trims = plan?.trim === true;
  const answer = await api<UploadAnswer>(
    "POST /media/chat",
    {
      body: file,
      contentType: file.type || "application/octet-stream",
      takenInApp: options.takenInApp,
      // Taken in the app is said by signing the upload; looping only when it loops.
      query: {
        looping: options.looping ? "true" : undefined,
        durationMs: trims && plan ? Math.round(plan.maxMs) : (lengthMs ?? 0),
        startMs: trims && plan ? Math.round(plan.startMs) : undefined,
      },
      onUploadProgress: (f) => options.onProgress?.({ phase: "uploading", percent: Math.max(0, Math.round(f * 95)) }),
    },
    deps.fetchRest,
  ).catch((error: unknown) => {
    throw toMediaError(error, deps.t);
  });
  progress.report("finishing", 1);
  options.onProgress?.({ phase: "finishing", percent: 95 });
  return answer ?? {};
}

export async function uploadProfileVideo(
  file: File,
  options: { maxBodySize?: number; onProgress?: ProgressListener } = {},
  deps: UploadDeps = pageUploadDeps,
): Promise<UploadAnswer> {
  // Cut only where the person chose a part (the trim dialog); otherwise the whole video.
  const plan = chosenPlan(file) ?? null;
  const points = plan ? await probeVideo(file, deps.call) : null;
  const staged = await stagedUpload(
    "upload_staged_profile_video",
    file,
    plan,
    points,
    { maxBodySize: options.maxBodySize ?? null },
    options.onProgress,
    deps,
  );
  if (staged !== null) return (staged ?? {}) as UploadAnswer;
  const clean = await sanitizeFile(file, deps.t, deps.call);
  const report = photoProgress(options.onProgress);
  const answer = await api<UploadAnswer>(
    "POST /media/profile",
    { body: clean, contentType: clean.type, onUploadProgress: report },
    deps.fetchRest,
  ).catch((error: unknown) => {
    throw toMediaError(error, deps.t);
  });
  report(1);
  return answer ?? {};
}

export interface SquareCrop {
  left: number;
  top: number;
  size: number;
}

// The largest centred square of a picture, as the service's thumbnail rectangle
// "bottom,left,right,top".
export function thumbnailQuery(width: number, height: number, crop?: SquareCrop): string {
  const side = crop ? crop.size : Math.min(width, height);
  const left = crop ? crop.left : Math.floor((width - side) / 2);
  const top = crop ? crop.top : Math.floor((height - side) / 2);
  return [top + side, left, left + side, top].map((n) => Math.round(n)).join(",");
}

export async function imageSize(file: Blob): Promise<{ width: number; height: number } | null> {
  try {
    const bitmap = await createImageBitmap(file);
    const size = { width: bitmap.width, height: bitmap.height };
    bitmap.close();
    return size;
  } catch {
    return null;
  }
}

export interface PhotoOptions {
  takenInApp?: boolean;
  crop?: SquareCrop;
  onProgress?: ProgressListener;
}

// A profile photo leaves without its metadata: the native side re-encodes it first.
export async function uploadProfilePhoto(file: File, options: PhotoOptions = {}, deps: UploadDeps = pageUploadDeps): Promise<UploadAnswer> {
  const clean = await sanitizeFile(file, deps.t, deps.call);
  const size = await imageSize(clean);
  const report = photoProgress(options.onProgress);
  const answer = await api<UploadAnswer>(
    "POST /media/profile",
    {
      body: clean,
      contentType: clean.type,
      takenInApp: options.takenInApp,
      // Taken in the app is said by signing the upload, not in the address.
      query: { thumbnail: size ? thumbnailQuery(size.width, size.height, options.crop) : undefined },
      onUploadProgress: report,
    },
    deps.fetchRest,
  ).catch((error: unknown) => {
    throw toMediaError(error, deps.t);
  });
  report(1);
  return answer ?? {};
}

// Chat and drawer photos go as they are; the drawer refuses what the service would.
export async function uploadChatPhoto(
  file: File,
  options: { takenInApp?: boolean; onProgress?: ProgressListener } = {},
  deps: UploadDeps = pageUploadDeps,
): Promise<UploadAnswer> {
  if (file.size > chatBodyLimit) throw tooLarge(deps, "chat.attachments.too_large");
  const report = photoProgress(options.onProgress);
  const answer = await api<UploadAnswer>(
    "POST /media/chat",
    {
      body: file,
      contentType: file.type || "application/octet-stream",
      // Taken in the app is said by signing the upload, not in the address.
      takenInApp: options.takenInApp,
      onUploadProgress: report,
    },
    deps.fetchRest,
  ).catch((error: unknown) => {
    throw toMediaError(error, deps.t);
  });
  report(1);
  return answer ?? {};
}
