import { useCallback, useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { showToast } from "../../../kit";
import { isOffline } from "../../../net/connectivity";
import { errorText } from "../../../net/errors";
import { chatMedia, chatMediaKey } from "../../../media/chatMedia";
import { posterFrame } from "../../../media/posters";
import { pageUploadDeps, sanitizeFile, uploadChatPhoto, uploadChatVideo, type UploadProgress } from "../../media-upload";
import type { ChatApi } from "../api";
import type { SendInput, ThreadMessage } from "../messages";
import { keepFile, keptAttachmentOf, readKeptFile, type KeptAttachment } from "../unsent";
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
    // Writes the placeholder down until the service has it; forgets it once sent.
    remember(m: ThreadMessage, kept?: KeptAttachment): void;
    forget(localId: string, kept?: KeptAttachment | null): void;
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
  // The picked file of each photo on its way, kept on disk until its message is sent.
  const onDisk = useRef(new Map<string, Promise<KeptAttachment | null>>());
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
        const file = onDisk.current.get(a.localId);
        onDisk.current.delete(a.localId);
        local.forget(a.localId, await file);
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

  // A photo is written down with its file; a video only as its placeholder (its file may be
  // far larger than a page should copy), and is picked again after a restart.
  const remember = useCallback(
    (a: Attachment, shown: ThreadMessage) => {
      if (a.kind !== "image") {
        thread.local.remember(shown);
        return;
      }
      const written = keepFile(a.file, a.kind, a.options).then(
        (k) => {
          // Sent before the file was written: nothing is left to keep.
          if (!onDisk.current.has(a.localId)) thread.local.forget(a.localId, k);
          else thread.local.remember(shown, k);
          return k;
        },
        (e: unknown) => {
          console.warn("[chat] picked file not kept", e);
          thread.local.remember(shown);
          return null;
        },
      );
      onDisk.current.set(a.localId, written);
    },
    [thread],
  );

  // After a restart the file comes back from disk and the attachment starts again.
  const revive = useCallback(async (m: ThreadMessage): Promise<Attachment | null> => {
    const k = keptAttachmentOf(m);
    if (!k) return null;
    const file = await readKeptFile(k);
    const preview = URL.createObjectURL(file);
    previews.current.add(preview);
    const a: Attachment = { localId: m.id, file, kind: k.kind, options: k.options, preview, replyTo: m.replyTo ? ({ ...m.replyTo, replyTo: null } as ThreadMessage) : null };
    kept.current.set(a.localId, a);
    onDisk.current.set(a.localId, Promise.resolve(k));
    return a;
  }, []);

  // The queue after the sheet: one after another, in the order they were chosen.
  const sendFiles = useCallback(
    async (queue: QueuedFile[], replyTo: ThreadMessage | null) => {
      if (isOffline()) {
        showToast(t("offline.cannot_send"), "error");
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
        const shown = placeholderFor(a, thread.conversationId, thread.me);
        thread.local.place([shown]);
        remember(a, shown);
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
    [run, thread, remember, t],
  );

  const canRetry = useCallback((m: ThreadMessage) => kept.current.has(m.id) || keptAttachmentOf(m) !== null, []);
  const retry = useCallback(
    async (m: ThreadMessage) => {
      let a = kept.current.get(m.id) ?? null;
      if (!a) {
        try {
          a = await revive(m);
        } catch (e) {
          console.warn("[chat] kept file unreadable", e);
          showToast(t("chat.please_re_upload_this_image"), "error");
          return;
        }
      }
      if (!a) return;
      thread.local.patch(a.localId, {
        clientState: "pending",
        error: undefined,
        upload: a.uploaded ? { phase: "finishing", percent: 96 } : { phase: "preparing", percent: 0 },
      });
      void run(a);
    },
    [run, thread, revive, t],
  );

  return { sendFiles, retry, canRetry };
}
