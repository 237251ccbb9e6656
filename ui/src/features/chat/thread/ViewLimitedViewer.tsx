import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Dialog, Picture, blurredClass, usePictureMode } from "../../../kit";
import { proxiedAddress } from "../../../media/addresses";

// A view-limited picture or video, opened once: a picture closes by itself after 10 s with
// a countdown; a video loops when it was sent to, else closes when it ends.

export const imageShownSeconds = 10;

export interface OpenedMedia {
  kind: "image" | "video";
  url: string;
  looping: boolean;
}

export function ViewLimitedViewer({ media, onClose }: { media: OpenedMedia; onClose(): void }) {
  const { t } = useTranslation();
  const [left, setLeft] = useState(imageShownSeconds);

  useEffect(() => {
    if (media.kind !== "image") return;
    const started = Date.now();
    const tick = setInterval(() => setLeft(Math.max(0, imageShownSeconds - Math.floor((Date.now() - started) / 1000))), 250);
    const close = setTimeout(onClose, imageShownSeconds * 1000);
    return () => {
      clearInterval(tick);
      clearTimeout(close);
    };
  }, [media, onClose]);

  // Only what others send is opened here: received chat media.
  const blurred = usePictureMode("chat") === "blur";
  return (
    <Dialog
      open
      onOpenChange={(open) => !open && onClose()}
      title={t(media.kind === "image" ? "chat.view_once" : "chat.video_views")}
      description={media.kind === "image" ? `${t("chat.closes_automatically")} · ${left}` : undefined}
      size="lg"
      className="thread-viewer"
    >
      {media.kind === "image" ? (
        <Picture rule="chat" src={proxiedAddress(media.url)} alt={t("chat.preview.sent_image")} className="thread-viewer-media" />
      ) : (
        <video src={proxiedAddress(media.url, { as: "video" })} className={blurred ? `thread-viewer-media ${blurredClass}` : "thread-viewer-media"} autoPlay loop={media.looping} onEnded={onClose} controls={false} />
      )}
    </Dialog>
  );
}
