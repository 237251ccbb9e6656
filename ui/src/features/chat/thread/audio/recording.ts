import { pageServiceDeps } from "../../../../net/domain";
import { api } from "../../../../net/service";
import type { UploadedMedia } from "../../../../domain/chat/messages";
import { audioContentType, patchWebmDuration } from "./webm";

// A voice message from the microphone to the service: recorded in the page, its length
// written into the file, uploaded as chat media.

// Shorter than this is taken for a slip of the hand.
export const shortestRecordingMs = 1000;

export type RecordingFailure =
  | "chat.could_not_access_microphone"
  | "chat.microphone_access_denied"
  | "chat.no_microphone_found"
  | "chat.recording_too_short"
  | "chat.no_audio_data_captured";

export class RecordingError extends Error {
  constructor(readonly key: RecordingFailure) {
    super(key);
  }
}

// What the browser's refusal of the microphone means to the user.
export function microphoneFailure(error: unknown): RecordingFailure {
  const name = error instanceof DOMException || error instanceof Error ? error.name : "";
  if (name === "NotAllowedError" || name === "SecurityError" || name === "PermissionDeniedError") return "chat.microphone_access_denied";
  if (name === "NotFoundError" || name === "OverconstrainedError" || name === "DevicesNotFoundError") return "chat.no_microphone_found";
  return "chat.could_not_access_microphone";
}

export interface Recording {
  blob: Blob;
  contentType: string;
  durationMs: number;
}

// Checks what came out of the recorder and makes it the file that is uploaded.
export async function finishRecording(chunks: Blob[], recordedType: string, durationMs: number): Promise<Recording> {
  if (durationMs < shortestRecordingMs) throw new RecordingError("chat.recording_too_short");
  const whole = new Blob(chunks, { type: recordedType });
  if (whole.size === 0) throw new RecordingError("chat.no_audio_data_captured");
  const contentType = audioContentType(recordedType);
  const rounded = Math.round(durationMs);
  const bytes = contentType === "audio/webm" ? patchWebmDuration(new Uint8Array(await whole.arrayBuffer()), rounded) : null;
  return { blob: bytes ? new Blob([bytes as BlobPart], { type: contentType }) : new Blob([whole], { type: contentType }), contentType, durationMs: rounded };
}

export class Recorder {
  private recorder: MediaRecorder | null = null;
  private stream: MediaStream | null = null;
  private chunks: Blob[] = [];
  private startedAt = 0;

  async start(): Promise<void> {
    try {
      this.stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    } catch (error) {
      throw new RecordingError(microphoneFailure(error));
    }
    try {
      this.recorder = new MediaRecorder(this.stream);
      this.recorder.ondataavailable = (e) => {
        if (e.data.size > 0) this.chunks.push(e.data);
      };
      this.recorder.start();
      this.startedAt = performance.now();
    } catch {
      this.release();
      throw new RecordingError("chat.could_not_access_microphone");
    }
  }

  // Ends the recording and hands back its file.
  async stop(): Promise<Recording> {
    const recorder = this.recorder;
    if (!recorder) throw new RecordingError("chat.no_audio_data_captured");
    const durationMs = performance.now() - this.startedAt;
    await new Promise<void>((resolve) => {
      recorder.onstop = () => resolve();
      if (recorder.state === "inactive") resolve();
      else recorder.stop();
    });
    const chunks = this.chunks;
    this.release();
    return finishRecording(chunks, recorder.mimeType, durationMs);
  }

  cancel(): void {
    if (this.recorder && this.recorder.state !== "inactive") this.recorder.stop();
    this.release();
  }

  private release(): void {
    for (const track of this.stream?.getTracks() ?? []) track.stop();
    this.stream = null;
    this.recorder = null;
    this.chunks = [];
  }
}

// The upload: the file as its body, its content type and length beside it.
export async function uploadRecording(recording: Recording, fetcher = pageServiceDeps.fetchRest): Promise<UploadedMedia> {
  const answer = await api<Record<string, unknown>>(
    "POST /media/chat",
    { body: recording.blob, contentType: recording.contentType, query: { durationMs: recording.durationMs } },
    fetcher,
  );
  const mediaId = answer?.mediaId;
  if (typeof mediaId !== "number" && typeof mediaId !== "string") throw new Error("The upload answered no media id");
  return {
    mediaId,
    url: typeof answer.url === "string" ? answer.url : null,
    hash: typeof answer.hash === "string" ? answer.hash : null,
    contentType: recording.contentType,
    durationMs: recording.durationMs,
    expiresAt: typeof answer.expiresAt === "number" ? answer.expiresAt : null,
  };
}
