import { Mic } from "lucide-react";
import { useTranslation } from "react-i18next";
import { proxiedAddress } from "../../../../media/addresses";
import type { ThreadMessage } from "../../../../domain/chat/messages";
import { clockText } from "./useVoiceMessage";

// A voice message in the thread: a player for its address (through the media proxy), or
// for the local recording while it is still being sent.
export function AudioMessage({ m }: { m: ThreadMessage }) {
  const { t } = useTranslation();
  const b = m.body ?? {};
  const ms = typeof b.length === "number" ? b.length : typeof b.durationMs === "number" ? b.durationMs : 0;
  const remote = typeof b.url === "string" && b.url !== "" ? b.url : null;
  const src = typeof b.localUrl === "string" ? b.localUrl : remote ? String(proxiedAddress(remote, { as: "video" })) : null;
  return (
    <span className="thread-tile thread-audio">
      <span className="thread-tile-icon" aria-hidden>
        <Mic size={18} />
      </span>
      <span className="thread-audio-main">
        <span>
          {t("chat.preview.sent_audio")}
          <span className="thread-sub">{clockText(ms)}</span>
        </span>
        {src && (
          <audio
            className="thread-audio-player"
            controls
            preload="metadata"
            src={src}
            aria-label={t("chat.voice.player")}
            onClick={(e) => e.stopPropagation()}
          />
        )}
      </span>
    </span>
  );
}
