import { Film, Play } from "lucide-react";
import clsx from "clsx";
import { useState } from "react";
import { blurredClass, usePictureMode, type PictureRule } from "./pictureRules";
import "./pictures.css";

// What a video shows before it plays: its poster picture when there is one, else a frame
// of the video itself (the browser draws the frame at the fragment's time from the
// metadata alone), and only when neither can be had an icon on a plain field. A poster
// that fails to load falls back to the frame, so a tile never stays an empty box.

export interface VideoPosterProps {
  // Addresses the page may load as they are (already through the media proxy).
  poster: string | null | undefined;
  video: string | null | undefined;
  // Draws the play mark over the picture: for tiles that start the video.
  playMark?: boolean;
  className?: string;
  // The media-content rule the picture follows (a video is blurred, never hidden).
  rule?: PictureRule;
}

// The first frames of many videos are black: a tenth of a second in says more.
export const frameFragment = "#t=0.1";

export function frameAddress(video: string): string {
  return video.includes("#") ? video : `${video}${frameFragment}`;
}

export function VideoPoster({ poster, video, playMark = false, className, rule = "off" }: VideoPosterProps) {
  const [failed, setFailed] = useState<string | null>(null);
  const mode = usePictureMode(rule);
  const blurred = mode === "blur" || mode === "hide" ? blurredClass : undefined;
  const posterShown = poster && failed !== poster ? poster : null;
  return (
    <span className={className ? `k-video-poster ${className}` : "k-video-poster"} data-poster={posterShown ? "image" : video ? "frame" : "none"}>
      {posterShown ? (
        <img className={blurred} src={posterShown} alt="" loading="lazy" draggable={false} onError={() => setFailed(posterShown)} data-picture={mode} />
      ) : video ? (
        <video className={clsx(blurred)} src={frameAddress(video)} preload="metadata" muted playsInline tabIndex={-1} aria-hidden="true" data-picture={mode} />
      ) : (
        <Film size={24} aria-hidden="true" />
      )}
      {playMark && (
        <span className="k-video-poster-play" aria-hidden="true">
          <Play size={18} fill="currentColor" />
        </span>
      )}
    </span>
  );
}
