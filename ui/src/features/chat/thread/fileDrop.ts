import { useState, type DragEvent } from "react";
import { useTranslation } from "react-i18next";
import { showToast } from "../../../kit";
import { acceptedFiles, defaultOptions, kindOf } from "../media/attachments";
import type { QueuedFile } from "../media/useChatMedia";

// The files a person is about to send: picked, pasted, dropped or taken with the camera,
// they wait in the attachment sheet for their options.
export function useAttachQueue(defaultExpiringPhotos: boolean) {
  const { t } = useTranslation();
  const [attaching, setAttaching] = useState<QueuedFile[] | null>(null);
  const attach = (files: readonly File[]) => {
    if (files.length === 0) return;
    const kept = acceptedFiles(files);
    if (kept.length === 0) {
      showToast(t("chat.only_image_and_video_attachments_are"), "error");
      return;
    }
    setAttaching(kept.map((file) => ({ file, kind: kindOf(file) ?? "image", options: defaultOptions(kindOf(file) ?? "image", defaultExpiringPhotos) })));
  };
  // A photo of the in-app camera starts with the watermark on.
  const attachTaken = (file: File) =>
    setAttaching([{ file, kind: "image", fromCamera: true, options: { ...defaultOptions("image", defaultExpiringPhotos), takenInApp: true } }]);
  return { attaching, setAttaching, attach, attachTaken };
}

// Files dragged over the pane: it shows that they can be dropped, and a drop attaches
// them. An archived conversation takes none.
export function useFileDrop(archived: boolean, attach: (files: readonly File[]) => void) {
  const [dropping, setDropping] = useState(false);
  const handlers = {
    onDragOver: (e: DragEvent<HTMLElement>) => {
      if (archived || !e.dataTransfer.types.includes("Files")) return;
      e.preventDefault();
      setDropping(true);
    },
    onDragLeave: (e: DragEvent<HTMLElement>) => {
      if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDropping(false);
    },
    onDrop: (e: DragEvent<HTMLElement>) => {
      if (archived) return;
      e.preventDefault();
      setDropping(false);
      attach(Array.from(e.dataTransfer.files));
    },
  };
  return { dropping, handlers };
}
