import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Checkbox, Dialog, RadioGroup, Select, showToast } from "../../../kit";
import { applyPhotoEdit, isEdited, noPhotoEdit, type PhotoEdit } from "../../../media/photoEdit";
import { choosePlan, probeVideo, splitSelection, type Selection, type TrimPoints } from "../../../domain/media-upload";
import { VideoCutter } from "../../../domain/media-upload/VideoCutter";
import { unlimitedViewsSentinel } from "../../../domain/chat/messages";
import type { AttachmentOptions } from "../../../domain/chat/media/attachments";
import { PhotoEditor } from "./PhotoEditor";
import type { QueuedFile } from "../../../domain/chat/media/useChatMedia";

// The options of each attached file in turn ("Next" between them); the last "Send" hands
// the whole queue over. A photo can be turned, mirrored and cropped here, a video cut to
// the part to send or split into parts of a chosen length, each sent as its own video.

// The part lengths a video can be split into, in seconds.
export const splitChoices = [15, 30, 60] as const;

interface VideoEdit {
  points: TrimPoints | null;
  selection: Selection | null;
  // Seconds of each part; 0 keeps the cut whole.
  splitSeconds: number;
}

// The queue as it leaves the sheet: edited photos made anew, split videos as their parts,
// each part a copy of the file carrying its own cut.
export async function editedQueue(queue: QueuedFile[], photos: ReadonlyMap<number, PhotoEdit>, videos: ReadonlyMap<number, VideoEdit>): Promise<QueuedFile[]> {
  const out: QueuedFile[] = [];
  for (const [i, q] of queue.entries()) {
    const photo = photos.get(i);
    const video = videos.get(i);
    if (q.kind === "image" && photo && isEdited(photo)) out.push({ ...q, file: await applyPhotoEdit(q.file, photo) });
    else if (q.kind === "video" && video?.points && video.selection && video.splitSeconds > 0) {
      for (const part of splitSelection(video.points, video.selection, video.splitSeconds * 1000, q.file.name)) {
        const file = new File([q.file], part.name, { type: q.file.type, lastModified: q.file.lastModified });
        choosePlan(file, part.plan);
        out.push({ ...q, file });
      }
    } else out.push(q);
  }
  return out;
}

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
  const [photos, setPhotos] = useState<ReadonlyMap<number, PhotoEdit>>(new Map());
  const [videos, setVideos] = useState<ReadonlyMap<number, VideoEdit>>(new Map());
  const [busy, setBusy] = useState(false);
  const current = chosen[index];
  const isVideo = current?.kind === "video";
  const file = current?.file;

  // A video's key frames and length, for the cutter; none found leaves it uncut.
  useEffect(() => {
    if (!isVideo || !file || videos.has(index)) return;
    let live = true;
    void probeVideo(file).then(
      (points) => live && setVideos((m) => new Map(m).set(index, { points, selection: null, splitSeconds: 0 })),
      () => live && setVideos((m) => new Map(m).set(index, { points: null, selection: null, splitSeconds: 0 })),
    );
    return () => {
      live = false;
    };
  }, [isVideo, file, index, videos]);
  const video = videos.get(index);
  const onPlan = useCallback((plan: Parameters<typeof choosePlan>[1]) => file && choosePlan(file, plan), [file]);
  const onSelection = useCallback(
    (selection: Selection) => setVideos((m) => {
      const held = m.get(index);
      return held && held.selection !== selection ? new Map(m).set(index, { ...held, selection }) : m;
    }),
    [index],
  );
  if (!current) return null;

  const send = async () => {
    setBusy(true);
    try {
      onSend(await editedQueue(chosen, photos, videos));
    } catch (error) {
      console.warn("[attachments] edited photo not made", error);
      showToast(t("chat.media_edit.edit_failed"), "error");
      setBusy(false);
    }
  };
  const splitSeconds = video?.splitSeconds ?? 0;
  const parts = video?.points && video.selection && splitSeconds > 0 ? splitSelection(video.points, video.selection, splitSeconds * 1000, current.file.name).length : 1;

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
            <Button variant="primary" loading={busy} onClick={() => void send()}>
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
        {current.kind === "image" ? (
          <PhotoEditor key={index} file={current.file} edit={photos.get(index) ?? noPhotoEdit} onChange={(edit) => setPhotos((m) => new Map(m).set(index, edit))} />
        ) : video?.points ? (
          <>
            <VideoCutter
              key={index}
              file={current.file}
              points={video.points}
              maxMs={splitSeconds > 0 ? splitSeconds * 1000 : Infinity}
              split={splitSeconds > 0}
              onChange={onPlan}
              onSelection={onSelection}
            />
            <Select
              label={t("chat.media_edit.split")}
              value={String(splitSeconds)}
              onValueChange={(v) => setVideos((m) => new Map(m).set(index, { ...video, splitSeconds: Number(v) }))}
              options={[
                { value: "0", label: t("chat.media_edit.split_off") },
                ...splitChoices.map((s) => ({ value: String(s), label: t(`chat.media_edit.split_${s}`) })),
              ]}
            />
            {splitSeconds > 0 && <p className="chat-media-sheet-parts">{t("chat.media_edit.parts", { number: parts })}</p>}
          </>
        ) : (
          <div className="chat-media-sheet-preview">
            <span className="chat-media-sheet-name">{current.file.name}</span>
          </div>
        )}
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
