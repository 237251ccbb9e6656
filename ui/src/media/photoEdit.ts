// A photo turned, mirrored and cropped before it is sent. The turn comes first, the mirror
// is of the turned picture (as the person sees it), and the crop is of what both made; a
// preview draws a small copy the same way, so each step redraws only that copy.

export type Turn = 0 | 90 | 180 | 270;

// The crop as the share cut from each side of the turned and mirrored picture.
export interface CropInsets {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface PhotoEdit {
  turn: Turn;
  mirrorX: boolean;
  mirrorY: boolean;
  crop: CropInsets;
}

export interface Size {
  width: number;
  height: number;
}

export interface Rect extends Size {
  x: number;
  y: number;
}

export const noCrop: CropInsets = { left: 0, top: 0, right: 0, bottom: 0 };
export const noPhotoEdit: PhotoEdit = { turn: 0, mirrorX: false, mirrorY: false, crop: noCrop };
// At least a tenth of each side stays.
export const maxInsets = 0.9;

export function isEdited(edit: PhotoEdit): boolean {
  const c = edit.crop;
  return edit.turn !== 0 || edit.mirrorX || edit.mirrorY || c.left > 0 || c.top > 0 || c.right > 0 || c.bottom > 0;
}

// A quarter turn clockwise (or back) turns the crop with the picture; a mirror turned a
// quarter is the other mirror, so one set alone changes sides.
export function turned(edit: PhotoEdit, clockwise: boolean): PhotoEdit {
  const c = edit.crop;
  const crop = clockwise
    ? { left: c.bottom, top: c.left, right: c.top, bottom: c.right }
    : { left: c.top, top: c.right, right: c.bottom, bottom: c.left };
  const swap = edit.mirrorX !== edit.mirrorY;
  return {
    turn: (((edit.turn + (clockwise ? 90 : 270)) % 360) as Turn),
    mirrorX: swap ? edit.mirrorY : edit.mirrorX,
    mirrorY: swap ? edit.mirrorX : edit.mirrorY,
    crop,
  };
}

export function mirrored(edit: PhotoEdit, axis: "x" | "y"): PhotoEdit {
  const c = edit.crop;
  return axis === "x"
    ? { ...edit, mirrorX: !edit.mirrorX, crop: { ...c, left: c.right, right: c.left } }
    : { ...edit, mirrorY: !edit.mirrorY, crop: { ...c, top: c.bottom, bottom: c.top } };
}

// One side's inset changed, held so that the opposite side still leaves a tenth.
export function withInset(edit: PhotoEdit, side: keyof CropInsets, value: number): PhotoEdit {
  const opposite: Record<keyof CropInsets, keyof CropInsets> = { left: "right", right: "left", top: "bottom", bottom: "top" };
  const room = maxInsets - edit.crop[opposite[side]];
  return { ...edit, crop: { ...edit.crop, [side]: Math.max(0, Math.min(room, value)) } };
}

export function turnedSize(size: Size, turn: Turn): Size {
  return turn === 90 || turn === 270 ? { width: size.height, height: size.width } : size;
}

// The kept part of the turned picture, in its whole pixels, never empty.
export function cropRect(size: Size, crop: CropInsets): Rect {
  const x = Math.round(size.width * crop.left);
  const y = Math.round(size.height * crop.top);
  const right = Math.round(size.width * (1 - crop.right));
  const bottom = Math.round(size.height * (1 - crop.bottom));
  return { x, y, width: Math.max(1, right - x), height: Math.max(1, bottom - y) };
}

// Draws `source` (of `size`) edited into `ctx`, whose canvas is the kept part scaled by `scale`.
export function drawEdited(ctx: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D, source: CanvasImageSource, size: Size, edit: PhotoEdit, scale = 1): void {
  const whole = turnedSize(size, edit.turn);
  const kept = cropRect(whole, edit.crop);
  ctx.save();
  ctx.scale(scale, scale);
  ctx.translate(-kept.x, -kept.y);
  if (edit.mirrorX) {
    ctx.translate(whole.width, 0);
    ctx.scale(-1, 1);
  }
  if (edit.mirrorY) {
    ctx.translate(0, whole.height);
    ctx.scale(1, -1);
  }
  if (edit.turn === 90) {
    ctx.translate(whole.width, 0);
    ctx.rotate(Math.PI / 2);
  } else if (edit.turn === 180) {
    ctx.translate(whole.width, whole.height);
    ctx.rotate(Math.PI);
  } else if (edit.turn === 270) {
    ctx.translate(0, whole.height);
    ctx.rotate(-Math.PI / 2);
  }
  ctx.drawImage(source, 0, 0, size.width, size.height);
  ctx.restore();
}

function jpegName(name: string): string {
  const dot = name.lastIndexOf(".");
  return `${dot > 0 ? name.slice(0, dot) : name || "photo"}.jpg`;
}

// The edited photo as a JPEG file, at the picture's own resolution. The picture is read
// upright as its camera meant it, so the file needs no orientation of its own.
export async function applyPhotoEdit(file: File, edit: PhotoEdit, quality = 0.92): Promise<File> {
  const bitmap = await createImageBitmap(file, { imageOrientation: "from-image" });
  try {
    const size = { width: bitmap.width, height: bitmap.height };
    const kept = cropRect(turnedSize(size, edit.turn), edit.crop);
    const canvas = new OffscreenCanvas(kept.width, kept.height);
    const ctx = canvas.getContext("2d");
    if (!ctx) throw new Error("no canvas");
    drawEdited(ctx, bitmap, size, edit);
    const blob = await canvas.convertToBlob({ type: "image/jpeg", quality });
    return new File([blob], jpegName(file.name), { type: "image/jpeg", lastModified: Date.now() });
  } finally {
    bitmap.close();
  }
}

// A small copy to preview edits on: its longer side at most `longest` pixels.
export async function previewBitmap(file: Blob, longest = 1024): Promise<{ bitmap: ImageBitmap; size: Size }> {
  const whole = await createImageBitmap(file, { imageOrientation: "from-image" });
  const scale = Math.min(1, longest / Math.max(whole.width, whole.height));
  if (scale === 1) return { bitmap: whole, size: { width: whole.width, height: whole.height } };
  const width = Math.max(1, Math.round(whole.width * scale));
  const height = Math.max(1, Math.round(whole.height * scale));
  const small = await createImageBitmap(whole, { resizeWidth: width, resizeHeight: height, resizeQuality: "medium" });
  whole.close();
  return { bitmap: small, size: { width, height } };
}
