import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button, Dialog, Skeleton, Slider } from "../../kit";
import { centredSquare, keyedRect, moveRect, resizeRect, wholeRect, type Rect, type Size } from "./crop";

// The two steps a picked photo goes through before it is uploaded: the part of the picture
// to keep, then the square of that part the grid shows. Both frames move with the arrow
// keys or by dragging, and resize with "+"/"-" or the sliders.

export interface PhotoCrop {
  // On the picked picture, in its pixels.
  crop: Rect;
  // On the kept part, in its pixels.
  thumbnail: Rect;
  size: Size;
}

interface StageProps {
  src: string;
  picture: Size;
  // The part of the picture shown, and the frame over it (in the picture's pixels, relative to `view`).
  view: Rect;
  frame: Rect;
  square: boolean;
  label: string;
  hint: string;
  onChange: (frame: Rect) => void;
}

const percent = (part: number, whole: number) => `${(part / Math.max(1, whole)) * 100}%`;

function CropStage({ src, picture, view, frame, square, label, hint, onChange }: StageProps) {
  const stage = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; y: number; from: Rect } | null>(null);
  const bounds = { width: view.width, height: view.height };
  const hintId = `${label.replace(/\W+/g, "-").toLowerCase()}-hint`;

  const onKeyDown = (e: KeyboardEvent) => {
    const next = keyedRect(e.key, e.shiftKey, frame, bounds, square);
    if (!next) return;
    e.preventDefault();
    onChange(next);
  };
  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { x: e.clientX, y: e.clientY, from: frame };
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const at = drag.current;
    const box = stage.current?.getBoundingClientRect();
    if (!at || !box || box.width === 0) return;
    const scale = view.width / box.width;
    onChange(moveRect(at.from, (e.clientX - at.x) * scale, (e.clientY - at.y) * scale, bounds));
  };

  return (
    <>
      <div
        className="pe-crop-stage"
        ref={stage}
        style={{ aspectRatio: `${view.width} / ${view.height}`, inlineSize: `min(100%, calc(50vh * ${view.width / Math.max(1, view.height)}))` }}
      >
        <img
          src={src}
          alt=""
          draggable={false}
          style={{
            width: percent(picture.width, view.width),
            left: `-${percent(view.x, view.width)}`,
            top: `-${percent(view.y, view.height)}`,
          }}
        />
        <div
          className="pe-crop-frame"
          role="group"
          tabIndex={0}
          aria-label={label}
          aria-describedby={hintId}
          data-rect={`${frame.x},${frame.y},${frame.width},${frame.height}`}
          data-square={square || undefined}
          style={{
            left: percent(frame.x, view.width),
            top: percent(frame.y, view.height),
            width: percent(frame.width, view.width),
            height: percent(frame.height, view.height),
          }}
          onKeyDown={onKeyDown}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={() => (drag.current = null)}
          onPointerCancel={() => (drag.current = null)}
        />
      </div>
      <p id={hintId} className="pe-crop-hint">
        {hint}
      </p>
    </>
  );
}

export interface PhotoCropDialogProps {
  file: File;
  onCancel: () => void;
  // Null when the page cannot draw the picture: it goes up as it is.
  onDone: (crop: PhotoCrop | null) => void;
  // Choices shown with the last step, beside the square (a camera photo's watermark).
  children?: ReactNode;
}

export function PhotoCropDialog({ file, onCancel, onDone, children }: PhotoCropDialogProps) {
  const { t } = useTranslation();
  const src = useMemo(() => URL.createObjectURL(file), [file]);
  useEffect(() => () => URL.revokeObjectURL(src), [src]);
  const [size, setSize] = useState<Size | null>(null);
  const [failed, setFailed] = useState(false);
  const [step, setStep] = useState<"crop" | "thumbnail">("crop");
  const [crop, setCrop] = useState<Rect | null>(null);
  const [thumbnail, setThumbnail] = useState<Rect | null>(null);

  useEffect(() => {
    let live = true;
    createImageBitmap(file).then(
      (bitmap) => {
        const found = { width: bitmap.width, height: bitmap.height };
        bitmap.close();
        if (!live) return;
        setSize(found);
        setCrop(wholeRect(found));
      },
      () => live && setFailed(true),
    );
    return () => {
      live = false;
    };
  }, [file]);

  // A picture the page cannot draw still goes up; the service makes its own square.
  const told = useRef(false);
  useEffect(() => {
    if (!failed || told.current) return;
    told.current = true;
    onDone(null);
  }, [failed, onDone]);

  const toThumbnail = () => {
    if (!crop) return;
    setThumbnail(centredSquare(crop));
    setStep("thumbnail");
  };

  let body = <Skeleton shape="block" height={240} />;
  // Each step: the picture with its frame, the keys, then the sliders.
  if (size && crop && step === "crop")
    body = (
      <div className="pe-crop">
        <CropStage
          src={src}
          picture={size}
          view={wholeRect(size)}
          frame={crop}
          square={false}
          label={t("profile_editor.crop.frame")}
          hint={t("profile_editor.crop.keys")}
          onChange={setCrop}
        />
        <div className="pe-pair">
          <Slider
            label={t("profile_editor.crop.width")}
            min={1}
            max={size.width}
            step={1}
            value={[crop.width]}
            onValueChange={([w]) => setCrop(resizeRect(crop, w ?? crop.width, crop.height, size, false))}
            formatValue={(v) => `${v} px`}
            showValue
          />
          <Slider
            label={t("profile_editor.crop.height")}
            min={1}
            max={size.height}
            step={1}
            value={[crop.height]}
            onValueChange={([h]) => setCrop(resizeRect(crop, crop.width, h ?? crop.height, size, false))}
            formatValue={(v) => `${v} px`}
            showValue
          />
        </div>
      </div>
    );
  else if (size && crop && thumbnail)
    body = (
      <div className="pe-crop">
        <CropStage
          src={src}
          picture={size}
          view={crop}
          frame={thumbnail}
          square
          label={t("profile_editor.crop.thumbnail_frame")}
          hint={t("profile_editor.crop.keys")}
          onChange={setThumbnail}
        />
        <Slider
          label={t("profile_editor.crop.size")}
          min={1}
          max={Math.min(crop.width, crop.height)}
          step={1}
          value={[thumbnail.width]}
          onValueChange={([s]) => setThumbnail(resizeRect(thumbnail, s ?? thumbnail.width, s ?? thumbnail.width, crop, true))}
          formatValue={(v) => `${v} px`}
          showValue
        />
        {children}
      </div>
    );

  return (
    <Dialog
      open
      size="md"
      className="pe-crop-dialog"
      onOpenChange={(open) => !open && onCancel()}
      title={t(step === "crop" ? "profile_editor.crop.title" : "profile_editor.crop.thumbnail_title")}
      description={t(step === "crop" ? "profile_editor.crop.lead" : "profile_editor.crop.thumbnail_lead")}
      footer={
        step === "crop" ? (
          <>
            <Button variant="ghost" onClick={onCancel}>
              {t("common.cancel")}
            </Button>
            <Button variant="primary" disabled={!crop} onClick={toThumbnail}>
              {t("profile_editor.crop.next")}
            </Button>
          </>
        ) : (
          <>
            <Button variant="ghost" onClick={() => setStep("crop")}>
              {t("profile_editor.crop.back")}
            </Button>
            <Button variant="primary" disabled={!thumbnail} onClick={() => size && crop && thumbnail && onDone({ crop, thumbnail, size })}>
              {t("profile_editor.crop.upload")}
            </Button>
          </>
        )
      }
    >
      {body}
    </Dialog>
  );
}
