import { api } from "../../net/service";
import { toMediaError } from "./errors";
import { chatBodyLimit, defaultPlan } from "./plan";
import { chosenPlan, probeVideo } from "./probe";
import { photoProgress, type ProgressListener } from "./progress";
import { checkSize, imageSize, pageUploadDeps, stagedUpload, type UploadDeps } from "./uploads";

// Items added to one of the user's own albums: videos staged and sent by the native album
// command, photos (and videos where this installation has no staging) as raw bodies.

export interface AlbumUploadOptions {
  // Whether the people the album is shared with hear about the new item.
  announce: boolean;
  maxBodySize?: number | null;
  onProgress?: ProgressListener;
}

// The new item's id; an answer without one is no upload.
function itemId(answer: unknown, deps: UploadDeps): string {
  const record = typeof answer === "object" && answer !== null ? (answer as Record<string, unknown>) : {};
  const id = record.id ?? record.contentId;
  if (typeof id === "number" && Number.isInteger(id)) return String(id);
  if (typeof id === "string" && /^\d+$/.test(id)) return id;
  throw new Error(deps.t("api.errors.invalid_upload_response", { defaultValue: "Invalid upload response." }));
}

async function rawAlbumUpload(
  albumId: string,
  file: Blob,
  query: Record<string, string | number | boolean | undefined>,
  onProgress: ProgressListener | undefined,
  deps: UploadDeps,
): Promise<string> {
  const report = photoProgress(onProgress);
  const answer = await api<unknown>(
    "POST /albums/{id}/items",
    { params: { id: albumId }, body: file, contentType: file.type || "application/octet-stream", query, onUploadProgress: report, failure: deps.t("api.errors.upload_content") },
    deps.fetchRest,
  ).catch((error: unknown) => {
    throw toMediaError(error, deps.t);
  });
  report(1);
  return itemId(answer, deps);
}

export async function uploadAlbumPhoto(albumId: string, file: File, options: AlbumUploadOptions, deps: UploadDeps = pageUploadDeps): Promise<string> {
  const size = await imageSize(file);
  return rawAlbumUpload(albumId, file, { width: size?.width ?? 0, height: size?.height ?? 0, announce: options.announce }, options.onProgress, deps);
}

export async function uploadAlbumVideo(albumId: string, file: File, options: AlbumUploadOptions, deps: UploadDeps = pageUploadDeps): Promise<string> {
  const points = await probeVideo(file, deps.call);
  const chosen = chosenPlan(file);
  const plan = chosen !== undefined ? chosen : defaultPlan(points);
  const limit = Math.min(chatBodyLimit, options.maxBodySize ?? chatBodyLimit);
  checkSize(points, plan, file, limit, deps, "chat.attachments.too_large");
  const staged = await stagedUpload(
    "upload_staged_album_video",
    file,
    plan,
    points,
    { albumId: Number(albumId), announce: options.announce, maxBodySize: options.maxBodySize ?? null },
    options.onProgress,
    deps,
  );
  if (staged !== null) return itemId(staged, deps);
  // No staging here: the whole file as it is.
  const trims = plan?.trim === true;
  return rawAlbumUpload(
    albumId,
    file,
    {
      width: 0,
      height: 0,
      announce: options.announce,
      startMs: trims && plan ? Math.max(0, Math.round(plan.startMs)) : undefined,
      durationMs: trims && plan ? Math.round(plan.maxMs) : undefined,
    },
    options.onProgress,
    deps,
  );
}
