import { FlipHorizontal2, FlipVertical2, RotateCcw, RotateCw, Undo2 } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { IconButton, Slider } from "../../../kit";
import {
  cropRect,
  drawEdited,
  isEdited,
  maxInsets,
  mirrored,
  noPhotoEdit,
  previewBitmap,
  turned,
  turnedSize,
  withInset,
  type CropInsets,
  type PhotoEdit,
  type Size,
} from "../../../media/photoEdit";

// The attachment sheet's photo tools: a quarter turn either way, the two mirrors, and how
// much to cut from each side. The preview is a small copy drawn again at each step; the
// photo itself is edited once, when it is sent. Each side is cut on its own, so the kept
// part has any shape; react-easy-crop (the profile photo's square) holds its frame to one
// aspect ratio and cannot, so these cuts stay sliders of our own.

export interface PhotoEditorProps {
  file: File;
  edit: PhotoEdit;
  onChange(edit: PhotoEdit): void;
}

const sides: (keyof CropInsets)[] = ["left", "top", "right", "bottom"];
const sideKeys = {
  left: "chat.media_edit.crop_left",
  top: "chat.media_edit.crop_top",
  right: "chat.media_edit.crop_right",
  bottom: "chat.media_edit.crop_bottom",
} as const;

export function PhotoEditor({ file, edit, onChange }: PhotoEditorProps) {
  const { t } = useTranslation();
  const canvas = useRef<HTMLCanvasElement>(null);
  const [copy, setCopy] = useState<{ bitmap: ImageBitmap; size: Size } | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let live = true;
    let made: ImageBitmap | null = null;
    previewBitmap(file).then(
      (found) => {
        made = found.bitmap;
        if (live) setCopy(found);
        else found.bitmap.close();
      },
      (error: unknown) => {
        console.warn("[attachments] photo not drawn for editing", error);
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
      made?.close();
    };
  }, [file]);

  // The whole turned and mirrored copy; the crop is the frame drawn over it.
  useLayoutEffect(() => {
    const c = canvas.current;
    if (!c || !copy) return;
    const whole = turnedSize(copy.size, edit.turn);
    c.width = whole.width;
    c.height = whole.height;
    const ctx = c.getContext("2d");
    if (!ctx) return;
    ctx.clearRect(0, 0, whole.width, whole.height);
    drawEdited(ctx, copy.bitmap, copy.size, { ...edit, crop: { left: 0, top: 0, right: 0, bottom: 0 } });
  }, [copy, edit]);

  if (failed) return null;
  const whole = copy ? turnedSize(copy.size, edit.turn) : null;
  const kept = whole ? cropRect(whole, edit.crop) : null;
  return (
    <div className="chat-photo-editor" data-turn={edit.turn} data-mirror-x={edit.mirrorX || undefined} data-mirror-y={edit.mirrorY || undefined}>
      {/* The picture's own sides: left is left in every language. */}
      <div
        className="chat-photo-editor-stage"
        dir="ltr"
        style={whole ? { aspectRatio: `${whole.width} / ${whole.height}`, inlineSize: `min(100%, calc(16rem * ${whole.width / whole.height}))` } : undefined}
      >
        <canvas ref={canvas} aria-label={file.name} role="img" />
        {whole && kept && (
          <span
            className="chat-photo-editor-frame"
            aria-hidden="true"
            style={{
              left: `${(kept.x / whole.width) * 100}%`,
              top: `${(kept.y / whole.height) * 100}%`,
              width: `${(kept.width / whole.width) * 100}%`,
              height: `${(kept.height / whole.height) * 100}%`,
            }}
          />
        )}
      </div>
      <div className="chat-photo-editor-tools" role="toolbar" aria-label={t("chat.media_edit.tools")}>
        <IconButton label={t("chat.media_edit.rotate_left")} icon={<RotateCcw />} onClick={() => onChange(turned(edit, false))} />
        <IconButton label={t("chat.media_edit.rotate_right")} icon={<RotateCw />} onClick={() => onChange(turned(edit, true))} />
        <IconButton label={t("chat.media_edit.flip_horizontal")} icon={<FlipHorizontal2 />} aria-pressed={edit.mirrorX} onClick={() => onChange(mirrored(edit, "x"))} />
        <IconButton label={t("chat.media_edit.flip_vertical")} icon={<FlipVertical2 />} aria-pressed={edit.mirrorY} onClick={() => onChange(mirrored(edit, "y"))} />
        <IconButton label={t("chat.media_edit.reset")} icon={<Undo2 />} disabled={!isEdited(edit)} onClick={() => onChange(noPhotoEdit)} />
      </div>
      <div className="chat-photo-editor-crop">
        {sides.map((side) => (
          // The sides are the picture's own: left stays left in every language.
          <Slider
            key={side}
            dir="ltr"
            label={t(sideKeys[side])}
            min={0}
            max={maxInsets * 100}
            step={1}
            value={[Math.round(edit.crop[side] * 100)]}
            onValueChange={([v]) => onChange(withInset(edit, side, (v ?? 0) / 100))}
            formatValue={(v) => `${v} %`}
            showValue
          />
        ))}
      </div>
    </div>
  );
}
