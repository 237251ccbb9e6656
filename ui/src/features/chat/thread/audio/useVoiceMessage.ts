import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { showToast } from "../../../../kit";
import { errorText } from "../../../../net/errors";
import { uploadPlaceholderId } from "../../../../domain/chat/media/attachments";
import type { ThreadSide } from "../../../../domain/chat/media/useChatMedia";
import type { ThreadMessage } from "../../../../domain/chat/messages";
import { Recorder, RecordingError, uploadRecording, type Recording } from "./recording";

// The composer's voice message: recording, then a placeholder that plays the local
// recording while it is uploaded and sent; a failure takes the placeholder away again.

export type VoiceState = "idle" | "starting" | "recording";

export function useVoiceMessage(thread: ThreadSide, deps: { upload?: (r: Recording) => ReturnType<typeof uploadRecording> } = {}) {
  const { t } = useTranslation();
  const [state, setState] = useState<VoiceState>("idle");
  const [startedAt, setStartedAt] = useState(0);
  const [elapsedMs, setElapsedMs] = useState(0);
  const recorder = useRef<Recorder | null>(null);
  const upload = deps.upload ?? uploadRecording;

  useEffect(() => {
    if (state !== "recording") return;
    const timer = setInterval(() => setElapsedMs(performance.now() - startedAt), 250);
    return () => clearInterval(timer);
  }, [state, startedAt]);

  // Leaving the conversation mid-recording lets go of the microphone.
  useEffect(() => () => recorder.current?.cancel(), []);

  const fail = useCallback((error: unknown) => {
    showToast(error instanceof RecordingError ? t(error.key) : errorText(error, t("chat.errors.send_failed")), "error");
  }, [t]);

  const start = useCallback(async () => {
    if (recorder.current) return;
    const r = new Recorder();
    recorder.current = r;
    setState("starting");
    try {
      await r.start();
      setStartedAt(performance.now());
      setElapsedMs(0);
      setState("recording");
    } catch (error) {
      recorder.current = null;
      setState("idle");
      fail(error);
    }
  }, [fail]);

  const cancel = useCallback(() => {
    recorder.current?.cancel();
    recorder.current = null;
    setState("idle");
  }, []);

  const send = useCallback(
    async (replyTo: ThreadMessage | null) => {
      const r = recorder.current;
      if (!r) return;
      recorder.current = null;
      setState("idle");
      let recording: Recording;
      try {
        recording = await r.stop();
      } catch (error) {
        fail(error);
        return;
      }
      const localId = uploadPlaceholderId();
      const localUrl = URL.createObjectURL(recording.blob);
      const placeholder: ThreadMessage = {
        id: localId,
        conversationId: thread.conversationId,
        senderId: thread.me,
        sentAt: Date.now(),
        editedAt: null,
        unsent: false,
        type: "Audio",
        body: { localUrl, length: recording.durationMs, contentType: recording.contentType },
        reactions: [],
        replyTo: replyTo ? { ...replyTo, replyTo: null } : null,
        clientState: "pending",
      };
      thread.local.place([placeholder]);
      try {
        const media = await upload(recording);
        const sent = await thread.sendInput({ kind: "Audio", media }, localId, replyTo?.id ?? null);
        thread.local.settle(localId, sent);
      } catch (error) {
        thread.local.drop([localId]);
        fail(error);
      } finally {
        URL.revokeObjectURL(localUrl);
      }
    },
    [thread, upload, fail],
  );

  return { state, elapsedMs, start, cancel, send };
}

export function clockText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
