import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import Cropper, { type Area, type MediaSize, type Point } from "react-easy-crop";
import "react-easy-crop/react-easy-crop.css";
import { useTranslation } from "react-i18next";
import { Button, Dialog, Skeleton, Slider } from "../../kit";
import { cropped } from "./slotUpload";
import { centredSquare, fitRect, keyedRect, minCropSide, moveRect, resizeRect, wholeRect, type Rect, type Size } from "./crop";

// The two steps a picked photo goes through before it is uploaded: the part of the picture
// to keep, then the square of that part the grid shows. The part to keep is a frame of any
// shape, moved with the arrow keys or by dragging and resized with "+"/"-" or the sliders:
// react-easy-crop's frame keeps one aspect ratio, so it cannot cut a free rectangle and
// this frame is our own. The square is react-easy-crop's: the kept part moves under it
// (by dragging or the arrow keys) and zooms (the wheel, a pinch or the size slider).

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
  label: string;
  hint: string;
  onChange: (frame: Rect) => void;
}

const percent = (part: number, whole: number) => `${(part / Math.max(1, whole)) * 100}%`;

function CropStage({ src, picture, view, frame, label, hint, onChange }: StageProps) {
  const stage = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; y: number; from: Rect } | null>(null);
  const bounds = { width: view.width, height: view.height };
  const hintId = `${label.replace(/\W+/g, "-").toLowerCase()}-hint`;

  const onKeyDown = (e: KeyboardEvent) => {
    const next = keyedRect(e.key, e.shiftKey, frame, bounds, false);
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

// The kept part as a picture of its own, for the square to be chosen on.
function useKeptPicture(file: File, crop: Rect | null, wanted: boolean): string | null {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    if (!wanted || !crop) return;
    let live = true;
    let made: string | null = null;
    cropped(file, crop).then(
      (blob) => {
        if (!live) return;
        made = URL.createObjectURL(blob);
        setSrc(made);
      },
      (error: unknown) => console.warn("[profile editor] kept part not drawn", error),
    );
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
      setSrc(null);
    };
  }, [file, crop, wanted]);
  return src;
}

interface SquareStageProps {
  src: string;
  // The kept part, in the picture's pixels; the square is on it, in its own pixels.
  kept: Size;
  square: Rect;
  label: string;
  sizeLabel: string;
  hint: string;
  onChange: (square: Rect) => void;
}

function SquareStage({ src, kept, square, label, sizeLabel, hint, onChange }: SquareStageProps) {
  const hintId = `${label.replace(/\W+/g, "-").toLowerCase()}-hint`;
  const shorter = Math.min(kept.width, kept.height);
  const least = Math.min(minCropSide, shorter);
  const [position, setPosition] = useState<Point>({ x: 0, y: 0 });
  const [zoom, setZoom] = useState(() => shorter / Math.max(1, square.width));
  const [shown, setShown] = useState<MediaSize | null>(null);
  // An arrow key moves the square by a hundredth of the shorter side of the kept part, as
  // the frame of the step before does; the cropper counts its steps in screen pixels.
  const step = Math.max(1, Math.round(shorter / 100));
  const keyboardStep = shown ? step * (shown.width / Math.max(1, shown.naturalWidth)) * zoom : 1;
  const picked = (area: Area) => {
    const side = Math.min(area.width, area.height);
    onChange(fitRect({ x: area.x, y: area.y, width: side, height: side }, kept));
  };
  return (
    <>
      <div
        className="pe-crop-stage"
        style={{ aspectRatio: `${kept.width} / ${kept.height}`, inlineSize: `min(100%, calc(50vh * ${kept.width / Math.max(1, kept.height)}))` }}
      >
        <Cropper
          image={src}
          crop={position}
          zoom={zoom}
          aspect={1}
          minZoom={1}
          maxZoom={shorter / least}
          showGrid={false}
          keyboardStep={keyboardStep}
          disableAutomaticStylesInjection
          classes={{ cropAreaClassName: "pe-crop-frame" }}
          cropperProps={{
            role: "group",
            "aria-label": label,
            "aria-describedby": hintId,
            ...{ "data-rect": `${square.x},${square.y},${square.width},${square.height}`, "data-square": true },
          }}
          onCropChange={setPosition}
          onZoomChange={setZoom}
          onCropAreaChange={(_, area) => picked(area)}
          setMediaSize={setShown}
        />
      </div>
      <p id={hintId} className="pe-crop-hint">
        {hint}
      </p>
      <Slider
        label={sizeLabel}
        min={least}
        max={shorter}
        step={1}
        value={[square.width]}
        onValueChange={([side]) => setZoom(shorter / Math.max(least, side ?? square.width))}
        formatValue={(v) => `${v} px`}
        showValue
      />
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
  const kept = useKeptPicture(file, crop, step === "thumbnail");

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
        {kept ? (
          <SquareStage
            key={kept}
            src={kept}
            kept={crop}
            square={thumbnail}
            label={t("profile_editor.crop.thumbnail_frame")}
            sizeLabel={t("profile_editor.crop.size")}
            hint={t("profile_editor.crop.thumbnail_keys")}
            onChange={setThumbnail}
          />
        ) : (
          <Skeleton shape="block" height={240} />
        )}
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
