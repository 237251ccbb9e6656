import { useState } from "react";
import { useTranslation } from "react-i18next";
import { VideoPoster } from "../../../kit";
import { videoPicturesOf } from "../../../media/posters";
import type { ThreadMessage } from "../../../domain/chat/messages";
import { MediaViewer } from "../../../domain/chat/media/MediaViewer";
import "./media.css";

// A video message in the thread: its poster (the upload's own frame while it goes up, the
// service's thumbnail after, else a frame of the video) and, once sent, a tap plays it
// full screen.

export interface VideoMessageProps {
  message: ThreadMessage;
  me: string;
  // The other side's name, for the viewer's description of their video.
  senderName: string;
}

export function VideoMessage({ message: m, me, senderName }: VideoMessageProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const { poster, video } = videoPicturesOf(m.body);
  const pending = m.body?.localPreview === true;
  const rule = m.senderId === me ? "off" : "chat";
  const alt = m.senderId === me ? t("photo_viewer.my_video") : t("photo_viewer.video_from_name", { name: senderName });
  if (pending || !video)
    return (
      <span className="chat-video-message" data-pending={pending ? "true" : undefined}>
        <VideoPoster poster={poster} video={video} rule={rule} />
      </span>
    );
  return (
    <>
      <button
        type="button"
        className="chat-video-message"
        aria-label={t("photo_viewer.play_video")}
        onClick={(e) => {
          e.stopPropagation();
          setOpen(true);
        }}
      >
        <VideoPoster poster={poster} video={video} playMark rule={rule} />
      </button>
      {open && (
        <MediaViewer
          title={alt}
          me={me}
          items={[{ key: m.id, src: video, alt, video: true, poster, rule }]}
          onClose={() => setOpen(false)}
        />
      )}
    </>
  );
}
