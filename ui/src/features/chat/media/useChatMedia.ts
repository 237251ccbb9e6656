import { useCallback, useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { showToast } from "../../../kit";
import { isOffline } from "../../../net/connectivity";
import { errorText } from "../../../net/errors";
import { chatMedia, chatMediaKey } from "../../../media/chatMedia";
import { posterFrame } from "../../../media/posters";
import { pageUploadDeps, sanitizeFile, uploadChatPhoto, uploadChatVideo, type UploadProgress } from "../../media-upload";
import type { ChatApi } from "../api";
import type { SendInput, ThreadMessage } from "../thread/messages";
import {
  deliverAttachment,
  nextPhotoTick,
  photoTick,
  photoTooLarge,
  placeholderFor,
  uploadedMedia,
  uploadPlaceholderId,
  type Attachment,
  type AttachmentKind,
  type AttachmentOptions,
} from "./attachments";

// The attachments of one open conversation: placeholders in the thread with their
// progress, the uploads, and the kept state that lets a failed one be tried again.

export interface ThreadSide {
  conversationId: string;
  me: string;
  sendInput(input: SendInput, localId: string, replyTo: string | null): Promise<ThreadMessage | null>;
  local: {
    place(items: ThreadMessage[]): void;
    settle(localId: string, sent: ThreadMessage | null): void;
    patch(localId: string, change: Partial<ThreadMessage>): void;
    drop(localIds: string[]): void;
  };
}

export interface QueuedFile {
  file: File;
  kind: AttachmentKind;
  options: AttachmentOptions;
  // Taken with the in-app camera: only such a photo may carry the camera watermark.
  fromCamera?: boolean;
}

async function upload(file: File, kind: AttachmentKind, options: AttachmentOptions, onProgress: (p: UploadProgress) => void) {
  if (kind === "video") {
    const answer = await uploadChatVideo(file, { looping: options.looping, takenInApp: options.takenInApp, onProgress });
    return uploadedMedia(answer, file.type);
  }
  // Photos leave without their location and camera data, like every other photo upload.
  const clean = await sanitizeFile(file, pageUploadDeps.t);
  const answer = await uploadChatPhoto(clean, { takenInApp: options.takenInApp, onProgress });
  return uploadedMedia(answer, clean.type);
}

export function useChatMedia(api: ChatApi, thread: ThreadSide) {
  const { t } = useTranslation();
  const kept = useRef(new Map<string, Attachment>());
  const previews = useRef(new Set<string>());

  useEffect(() => {
    const urls = previews.current;
    return () => {
      for (const u of urls) URL.revokeObjectURL(u);
      urls.clear();
    };
  }, []);

  const run = useCallback(
    async (a: Attachment) => {
      const { local } = thread;
      try {
        const sent = await deliverAttachment(a, {
          upload,
          addToDrawer: (mediaId) => api.addMediaToDrawer(mediaId),
          send: (input, localId, replyTo) => thread.sendInput(input, localId, replyTo),
          progress: (localId, p) => local.patch(localId, { upload: p }),
          drawerFailed: (error) => showToast(errorText(error, t("chat.failed_to_upload_media")), "error"),
          startTicker: (localId) => {
            let percent: number = photoTick.start;
            const timer = setInterval(() => {
              percent = nextPhotoTick(percent);
              local.patch(localId, { upload: { phase: "uploading", percent } });
            }, photoTick.everyMs);
            return () => clearInterval(timer);
          },
        });
        kept.current.delete(a.localId);
        local.settle(a.localId, sent);
        // What the user sent is kept on this device like what they receive, so the chat shows
        // it later and a backup made now carries it; view-once media are never kept.
        if (sent && a.uploaded) {
          const bodyUrl = typeof sent.body?.url === "string" ? sent.body.url : null;
          void chatMedia().capture({
            key: chatMediaKey(a.kind, a.uploaded.hash, a.uploaded.mediaId),
            kind: a.kind,
            address: a.uploaded.url ?? bodyUrl,
            conversationId: sent.conversationId,
            messageId: sent.id,
            viewOnce: a.options.maxViews === 1,
          });
        }
      } catch (error) {
        const message = errorText(error, t("chat.attachment_upload_send_failed"));
        local.patch(a.localId, { clientState: "failed", upload: undefined, error: message });
        showToast(message, "error");
      }
    },
    [api, thread, t],
  );

  // The queue after the sheet: one after another, in the order they were chosen.
  const sendFiles = useCallback(
    async (queue: QueuedFile[], replyTo: ThreadMessage | null) => {
      if (isOffline()) {
        showToast(t("chat.errors.send_failed"), "error");
        return;
      }
      for (const [index, q] of queue.entries()) {
        if (photoTooLarge(q.file)) {
          showToast(t("chat.attachment_is_too_large_limit_is"), "error");
          continue;
        }
        const preview = q.kind === "image" ? URL.createObjectURL(q.file) : null;
        if (preview) previews.current.add(preview);
        const a: Attachment = {
          localId: uploadPlaceholderId(),
          file: q.file,
          kind: q.kind,
          options: q.options,
          preview,
          replyTo: index === 0 ? replyTo : null,
        };
        kept.current.set(a.localId, a);
        thread.local.place([placeholderFor(a, thread.conversationId, thread.me)]);
        if (q.kind === "video")
          void posterFrame(q.file).then((poster) => {
            if (!poster) return;
            previews.current.add(poster);
            a.preview = poster;
            // Only while it is still the placeholder: a sent message shows the service's thumbnail.
            if (kept.current.has(a.localId)) thread.local.patch(a.localId, { body: placeholderFor(a, thread.conversationId, thread.me).body });
          });
        await run(a);
      }
    },
    [run, thread, t],
  );

  const canRetry = useCallback((m: ThreadMessage) => kept.current.has(m.id), []);
  const retry = useCallback(
    (m: ThreadMessage) => {
      const a = kept.current.get(m.id);
      if (!a) return;
      thread.local.patch(a.localId, {
        clientState: "pending",
        error: undefined,
        upload: a.uploaded ? { phase: "finishing", percent: 96 } : { phase: "preparing", percent: 0 },
      });
      void run(a);
    },
    [run, thread],
  );

  return { sendFiles, retry, canRetry };
}
