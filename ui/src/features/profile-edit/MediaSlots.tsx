import { Camera, ImagePlus, Star, Trash2, X } from "lucide-react";
import { ArrowLeft, ArrowRight } from "../../kit/icons";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button, Checkbox, ConfirmDialog, IconButton, VideoPoster, showToast, Picture } from "../../kit";
import { proxiedAddress, thumbnailAddress } from "../../media/addresses";
import { posterFrame } from "../../media/posters";
import { CameraDialog } from "../../kit";
import { Sortable, SortableList } from "../../kit/Sortable";
import { Group } from "./EditorSections";
import { PhotoCropDialog, type PhotoCrop } from "./PhotoCropDialog";
import { addToSlots, makePrimary, maxSlots, moveSlot, type OwnMedium } from "../../domain/profile-edit/slots";
import { SlotUploadError, uploadSlotMedia } from "./slotUpload";
import { VideoTrimDialog } from "../../domain/media-upload/VideoTrimDialog";
import type { ProfileEditorState } from "./useProfileEditor";

// The five photo and video slots, the media list beside them with each medium's review
// state, and adding from the device. Slot changes wait for "Save changes"; uploads and
// deleting for good happen at once.

// `frame`: a video uploaded from this device is shown by the frame taken from the picked
// file, which the service's own picture of it cannot yet be.
function Thumb({ medium, hash, label, frame }: { medium?: OwnMedium; hash: string; label: string; frame?: string }) {
  const { t } = useTranslation();
  return (
    <div className="pe-thumb" data-state={medium?.state ?? "ready"}>
      {frame ? (
        <span role="img" aria-label={label} data-frame="local">
          <VideoPoster poster={frame} video={null} playMark />
        </span>
      ) : (
        <Picture src={String(proxiedAddress(thumbnailAddress(hash)))} alt={label} loading="lazy" />
      )}
      {medium && medium.state !== "ready" && (
        <span className="pe-thumb-state">
          {medium.state === "processing" ? t("profile_editor.media_processing") : t("profile_editor.media_rejected")}
        </span>
      )}
    </div>
  );
}

export function MediaSlots({ editor }: { editor: ProfileEditorState }) {
  const { t } = useTranslation();
  const { slots, setSlots, media } = editor;
  const file = useRef<HTMLInputElement>(null);
  const [progress, setProgress] = useState<number | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // A picked photo waits here while its crop and thumbnail are chosen. One taken with the
  // in-app camera may carry the camera watermark (on unless turned off), which makes its
  // upload a signed one.
  const [cropping, setCropping] = useState<File | null>(null);
  // A picked video waits here while the part to keep is chosen.
  const [trimming, setTrimming] = useState<File | null>(null);
  const [camera, setCamera] = useState(false);
  const [fromCamera, setFromCamera] = useState(false);
  const [watermark, setWatermark] = useState(true);
  // A video on its way up is shown first in the list by a frame of the picked file (null
  // while it is taken, or when the file cannot be read here); once up, its frame stays
  // with its hash.
  const [pendingFrame, setPendingFrame] = useState<string | null | undefined>(undefined);
  const [frames, setFrames] = useState<Record<string, string>>({});
  const madeFrames = useRef<string[]>([]);
  useEffect(() => () => madeFrames.current.forEach((address) => URL.revokeObjectURL(address)), []);
  const byHash = new Map(media.map((m) => [m.hash, m]));
  const spare = media.filter((m) => !slots.includes(m.hash));
  const slotLabel = (i: number) => (i === 0 ? t("profile_editor.primary_photo") : t("profile_editor.photo_n", { n: i + 1 }));

  const add = (hashes: string[]) => {
    const next = addToSlots(slots, hashes);
    if (next === null) showToast(t("profile_editor.remove_a_photo_before_adding_another"), "error");
    else setSlots(next);
  };

  const upload = async (picked: File, crop?: PhotoCrop | null, takenInApp = false) => {
    setProgress(0);
    const video = picked.type.startsWith("video/");
    let frame: Promise<string | null> = Promise.resolve(null);
    if (video) {
      setPendingFrame(null);
      frame = posterFrame(picked).then((address) => {
        if (address) madeFrames.current.push(address);
        setPendingFrame((shown) => (shown === undefined ? shown : address));
        return address;
      });
    }
    try {
      const uploaded = await uploadSlotMedia(picked, setProgress, crop, takenInApp);
      if (uploaded.type === "video")
        void frame.then((address) => address && setFrames((kept) => ({ ...kept, [uploaded.hash]: address })));
      await editor.refreshMedia();
    } catch (error) {
      showToast(t(error instanceof SlotUploadError ? error.key : "profile_editor.upload_failed"), "error");
    } finally {
      setProgress(null);
      setPendingFrame(undefined);
    }
  };

  // A medium in a slot is taken out of the saved slots before it goes.
  const deleteForGood = async (hash: string) => {
    setBusy(true);
    try {
      if (slots.includes(hash)) await editor.api.setProfileMedia(slots.filter((h) => h !== hash));
      await editor.api.deleteProfileMedia([hash]);
      setSlots(slots.filter((h) => h !== hash));
      await editor.refreshMedia();
    } catch (error) {
      console.warn("[profile-edit] delete failed", error);
      showToast(t("profile_editor.failed_to_update_your_profile_photos"), "error");
    } finally {
      setBusy(false);
      setDeleting(null);
    }
  };

  return (
    <Group id="photos" title={t("profile_editor.photos")}>
      {/* The filled slots are dragged into order by their pictures, by pointer or keyboard. */}
      <SortableList ids={slots} layout="grid" onMove={(from, to) => setSlots(moveSlot(slots, from, to))} nameOf={(hash) => slotLabel(slots.indexOf(hash))}>
        <ol className="pe-slots" aria-label={t("profile_editor.photo_slots")}>
          {Array.from({ length: maxSlots }, (_, i) => {
            const hash = slots[i];
            if (!hash)
              return (
                <li key={`free-${i}`} className="pe-slot" data-free="true">
                  <span className="pe-slot-free">{t("profile_editor.free_slot")}</span>
                </li>
              );
            const label = slotLabel(i);
            return (
              <Sortable key={hash} id={hash}>
                {(row) => (
                  <li ref={row.ref} style={row.style} className="pe-slot" data-hash={hash} data-dragging={row.dragging || undefined}>
                    <button {...row.handle} className="pe-slot-handle" aria-label={t("profile_editor.drag_to_reorder", { name: label })}>
                      <Thumb hash={hash} medium={byHash.get(hash)} label={label} frame={frames[hash]} />
                    </button>
                    <div className="pe-slot-actions">
                      {i > 0 && <IconButton size="sm" label={t("profile_editor.make_primary")} icon={<Star />} onClick={() => setSlots(makePrimary(slots, hash))} />}
                      {i > 0 && (
                        <IconButton size="sm" label={t("profile_editor.move_earlier")} icon={<ArrowLeft />} onClick={() => setSlots(moveSlot(slots, i, i - 1))} />
                      )}
                      {i < slots.length - 1 && (
                        <IconButton size="sm" label={t("profile_editor.move_later")} icon={<ArrowRight />} onClick={() => setSlots(moveSlot(slots, i, i + 1))} />
                      )}
                      <IconButton size="sm" label={t("profile_editor.remove_from_profile")} icon={<X />} onClick={() => setSlots(slots.filter((h) => h !== hash))} />
                    </div>
                  </li>
                )}
              </Sortable>
            );
          })}
        </ol>
      </SortableList>
      <div className="pe-row">
        <input
          ref={file}
          type="file"
          accept="image/*,video/*"
          hidden
          aria-label={t("profile_editor.add_from_device")}
          onChange={(e) => {
            const picked = e.target.files?.[0];
            e.target.value = "";
            if (picked?.type.startsWith("image/")) {
              setFromCamera(false);
              setCropping(picked);
            }
            else if (picked) setTrimming(picked);
          }}
        />
        <Button onClick={() => file.current?.click()} loading={progress !== null}>
          <ImagePlus aria-hidden="true" /> {t("profile_editor.add_from_device")}
        </Button>
        <Button onClick={() => setCamera(true)} disabled={progress !== null}>
          <Camera aria-hidden="true" /> {t("chat.take_photo")}
        </Button>
        {progress !== null && (
          <progress className="pe-progress" max={1} value={progress} aria-label={t("profile_editor.uploading")} />
        )}
      </div>
      {(spare.length > 0 || pendingFrame !== undefined) && (
        <>
          <h3 className="pe-subtitle">{t("profile_editor.your_media")}</h3>
          <ul className="pe-media-list">
            {pendingFrame !== undefined && (
              <li className="pe-media-item" data-pending="true">
                <div className="pe-thumb" data-state="processing">
                  <span role="img" aria-label={t("profile_editor.uploading")} data-frame={pendingFrame ? "local" : "none"}>
                    <VideoPoster poster={pendingFrame} video={null} playMark />
                  </span>
                  <span className="pe-thumb-state">{t("profile_editor.uploading")}</span>
                </div>
              </li>
            )}
            {spare.map((m) => (
              <li key={m.hash} className="pe-media-item">
                <Thumb hash={m.hash} medium={m} label={t("profile_editor.uploaded_medium")} frame={frames[m.hash]} />
                <div className="pe-slot-actions">
                  <Button size="sm" onClick={() => add([m.hash])} disabled={m.state === "rejected"}>
                    {t("profile_editor.add_to_profile")}
                  </Button>
                  <IconButton size="sm" label={t("profile_editor.delete_for_good_action")} icon={<Trash2 />} onClick={() => setDeleting(m.hash)} />
                </div>
                {m.state === "rejected" && m.rejectionReason && <p className="pe-note">{m.rejectionReason}</p>}
              </li>
            ))}
          </ul>
        </>
      )}
      {cropping && (
        <PhotoCropDialog
          file={cropping}
          onCancel={() => setCropping(null)}
          onDone={(crop) => {
            setCropping(null);
            void upload(cropping, crop, fromCamera && watermark);
          }}
        >
          {fromCamera && (
            <Checkbox
              label={t("chat.appname_camera_watermark", { appName: "Qarvo" })}
              description={t("chat.include_the_timestamp_to_certify_the")}
              checked={watermark}
              onCheckedChange={(v) => setWatermark(v === true)}
            />
          )}
        </PhotoCropDialog>
      )}
      {trimming && (
        <VideoTrimDialog
          file={trimming}
          onCancel={() => setTrimming(null)}
          onConfirm={(kept) => {
            setTrimming(null);
            void upload(kept);
          }}
        />
      )}
      {camera && (
        <CameraDialog
          onCancel={() => setCamera(false)}
          onTaken={(taken) => {
            setCamera(false);
            setFromCamera(true);
            setWatermark(true);
            setCropping(taken);
          }}
        />
      )}
      <ConfirmDialog
        open={deleting !== null}
        onOpenChange={(open) => !open && setDeleting(null)}
        title={t("profile_editor.delete_for_good")}
        confirmLabel={t("profile_editor.delete_for_good_action")}
        cancelLabel={t("common.cancel")}
        danger
        confirming={busy}
        closeOnConfirm={false}
        onConfirm={() => deleting && void deleteForGood(deleting)}
      />
    </Group>
  );
}
