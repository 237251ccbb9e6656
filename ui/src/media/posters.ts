import { proxiedAddress } from "./addresses";

// What a video is shown by before it plays. A video on its way up has a frame taken here
// from the picked file; a video of the service is shown by the thumbnail the service
// names, through the media proxy; with neither, the tile draws a frame of the video itself.

export const posterWaitMs = 3000;

export interface VideoPictures {
  // Both already loadable by the page.
  poster: string | null;
  video: string | null;
}

const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

// A video message's body: a local upload's frame first, else the service's thumbnail.
export function videoPicturesOf(body: Record<string, unknown> | null | undefined): VideoPictures {
  const local = text(body?.localPoster);
  const thumbnail = text(body?.thumbnailUrl);
  const url = body?.localPreview === true ? null : text(body?.url);
  return {
    poster: local ?? (thumbnail ? proxiedAddress(thumbnail) : null),
    video: url ? proxiedAddress(url, { as: "video" }) : null,
  };
}

// A drawer item or a listed medium: the thumbnail the service names for it, if any.
export function listedVideoPictures(item: { url: string | null; thumbnailUrl?: string | null }): VideoPictures {
  const thumbnail = item.thumbnailUrl || null;
  return {
    poster: thumbnail ? proxiedAddress(thumbnail) : null,
    video: item.url ? proxiedAddress(item.url, { as: "video" }) : null,
  };
}

function waitFor(target: HTMLVideoElement, event: "loadeddata" | "seeked", ms: number): Promise<void> {
  return new Promise((resolve, reject) => {
    const done = (fail: boolean) => {
      clearTimeout(timer);
      target.removeEventListener(event, ok);
      target.removeEventListener("error", bad);
      if (fail) reject(new Error(`no ${event}`));
      else resolve();
    };
    const ok = () => done(false);
    const bad = () => done(true);
    const timer = setTimeout(bad, ms);
    target.addEventListener(event, ok);
    target.addEventListener("error", bad);
  });
}

// A JPEG of the picked video's frame just after `startMs`, as an object address the caller
// revokes; null when the video can't be read here (an upload never waits on it failing).
export async function posterFrame(file: Blob, startMs = 0, waitMs = posterWaitMs): Promise<string | null> {
  const source = URL.createObjectURL(file);
  const video = document.createElement("video");
  video.muted = true;
  video.playsInline = true;
  video.preload = "auto";
  try {
    video.src = source;
    await waitFor(video, "loadeddata", waitMs);
    const seeked = waitFor(video, "seeked", waitMs);
    video.currentTime = (startMs + 1) / 1000;
    await seeked;
    const { videoWidth: width, videoHeight: height } = video;
    if (!width || !height) return null;
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d");
    if (!context) return null;
    context.drawImage(video, 0, 0, width, height);
    const jpeg = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", 0.8));
    return jpeg ? URL.createObjectURL(jpeg) : null;
  } catch {
    return null;
  } finally {
    video.removeAttribute("src");
    video.load();
    URL.revokeObjectURL(source);
  }
}
