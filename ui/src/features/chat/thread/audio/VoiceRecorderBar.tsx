import { Square, Trash2 } from "lucide-react";
import { Send } from "../../../../kit/icons";
import { useTranslation } from "react-i18next";
import { Button, IconButton } from "../../../../kit";
import { clockText } from "./useVoiceMessage";

// Stands in for the text field while the microphone records.
export function VoiceRecorderBar({ elapsedMs, onCancel, onSend }: { elapsedMs: number; onCancel(): void; onSend(): void }) {
  const { t } = useTranslation();
  return (
    <div className="thread-voice" role="group" aria-label={t("chat.record_audio")}>
      <span className="thread-voice-dot" aria-hidden>
        <Square size={10} fill="currentColor" />
      </span>
      <span className="thread-voice-time" role="timer" aria-label={t("chat.voice.recording_time")}>
        {clockText(elapsedMs)}
      </span>
      <span className="thread-voice-label">{t("chat.voice.recording")}</span>
      <IconButton label={t("chat.voice.cancel")} icon={<Trash2 />} onClick={onCancel} />
      <Button variant="primary" onClick={onSend}>
        <Send size={16} aria-hidden />
        {t("chat.voice.send")}
      </Button>
    </div>
  );
}
