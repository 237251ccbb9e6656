import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Checkbox, Dialog, RadioGroup } from "../../../kit";
import { unlimitedViewsSentinel } from "../../../domain/chat/messages";
import type { AttachmentOptions } from "../../../domain/chat/media/attachments";
import type { QueuedFile } from "../../../domain/chat/media/useChatMedia";

// The options of each attached file in turn ("Next" between them); the last "Send" hands
// the whole queue over.

export interface AttachmentSheetProps {
  queue: QueuedFile[];
  onCancel(): void;
  onSend(queue: QueuedFile[]): void;
}

function viewsValue(maxViews: number): string {
  return maxViews >= unlimitedViewsSentinel ? "unlimited" : maxViews === 2 ? "repeat" : "once";
}

export function AttachmentSheet({ queue, onCancel, onSend }: AttachmentSheetProps) {
  const { t } = useTranslation();
  const [index, setIndex] = useState(0);
  // A new queue mounts a new sheet (the caller keys it), so the queue is read once.
  const [chosen, setChosen] = useState<QueuedFile[]>(queue);
  const current = chosen[index];
  const file = current?.file;
  const isImage = current?.kind === "image";
  const preview = useMemo(() => (isImage && file ? URL.createObjectURL(file) : null), [isImage, file]);
  useEffect(() => () => (preview ? URL.revokeObjectURL(preview) : undefined), [preview]);
  if (!current) return null;

  const change = (patch: Partial<AttachmentOptions>) =>
    setChosen((list) => list.map((q, i) => (i === index ? { ...q, options: { ...q.options, ...patch } } : q)));
  const last = index === chosen.length - 1;
  const o = current.options;

  return (
    <Dialog
      open
      onOpenChange={(open) => !open && onCancel()}
      title={t("chat.photo_or_video")}
      description={chosen.length > 1 ? t("chat.media_side.file_of", { index: index + 1, count: chosen.length }) : undefined}
      footer={
        <>
          <Button variant="ghost" onClick={onCancel}>
            {t("chat.cancel")}
          </Button>
          {last ? (
            <Button variant="primary" onClick={() => onSend(chosen)}>
              {t("chat.send")}
            </Button>
          ) : (
            <Button variant="primary" onClick={() => setIndex(index + 1)}>
              {t("chat.next")}
            </Button>
          )}
        </>
      }
    >
      <div className="chat-media-sheet">
        <div className="chat-media-sheet-preview">
          {preview ? <img src={preview} alt={current.file.name} /> : <span className="chat-media-sheet-name">{current.file.name}</span>}
        </div>
        {current.kind === "image" ? (
          <Checkbox
            label={t("chat.view_once")}
            description={t("chat.the_image_can_only_be_viewed")}
            checked={o.maxViews === 1}
            onCheckedChange={(v) => change({ maxViews: v === true ? 1 : unlimitedViewsSentinel })}
          />
        ) : (
          <>
            <RadioGroup
              label={t("chat.video_views")}
              value={viewsValue(o.maxViews)}
              onValueChange={(v) => change({ maxViews: v === "unlimited" ? unlimitedViewsSentinel : v === "repeat" ? 2 : 1 })}
              options={[
                { value: "unlimited", label: t("chat.unlimited"), description: t("chat.can_be_watched_as_often_as") },
                { value: "once", label: t("chat.once"), description: t("chat.can_be_watched_one_time") },
                { value: "repeat", label: t("chat.repeat"), description: t("chat.can_be_watched_twice") },
              ]}
            />
            <Checkbox
              label={t("chat.media_side.loop")}
              description={t("chat.the_video_will_play_on_repeat")}
              checked={o.looping}
              onCheckedChange={(v) => change({ looping: v === true })}
            />
          </>
        )}
        {current.fromCamera && (
          <Checkbox
            label={t("chat.appname_camera_watermark", { appName: "Qarvo" })}
            description={t("chat.include_the_timestamp_to_certify_the")}
            checked={o.takenInApp}
            onCheckedChange={(v) => change({ takenInApp: v === true })}
          />
        )}
        <Checkbox
          label={t("chat.also_save_this_to_your_drawer")}
          checked={o.addToDrawer}
          onCheckedChange={(v) => change({ addToDrawer: v === true })}
        />
      </div>
    </Dialog>
  );
}
