// The arithmetic of the crop and grid-thumbnail steps: rectangles in the pixels of the
// picture they lie on, moved and resized without ever leaving it.

export interface Size {
  width: number;
  height: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// Nothing smaller is offered: a thumbnail of a few pixels shows nothing.
export const minCropSide = 32;

export function wholeRect(size: Size): Rect {
  return { x: 0, y: 0, width: size.width, height: size.height };
}

export function centredSquare(size: Size): Rect {
  const side = Math.min(size.width, size.height);
  return { x: Math.floor((size.width - side) / 2), y: Math.floor((size.height - side) / 2), width: side, height: side };
}

export function isWhole(rect: Rect, size: Size): boolean {
  return rect.x === 0 && rect.y === 0 && rect.width === size.width && rect.height === size.height;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

// Whole pixels, at least the smallest side (or the picture, when that is smaller), inside it.
export function fitRect(rect: Rect, bounds: Size): Rect {
  const least = (side: number) => Math.min(side, minCropSide);
  const width = Math.round(clamp(rect.width, least(bounds.width), bounds.width));
  const height = Math.round(clamp(rect.height, least(bounds.height), bounds.height));
  return {
    x: Math.round(clamp(rect.x, 0, bounds.width - width)),
    y: Math.round(clamp(rect.y, 0, bounds.height - height)),
    width,
    height,
  };
}

export function moveRect(rect: Rect, dx: number, dy: number, bounds: Size): Rect {
  return fitRect({ ...rect, x: rect.x + dx, y: rect.y + dy }, bounds);
}

// Grows or shrinks about its centre; a square stays square (its side held by the shorter side of the picture).
export function resizeRect(rect: Rect, width: number, height: number, bounds: Size, square: boolean): Rect {
  let w = width;
  let h = height;
  if (square) {
    const side = clamp(Math.min(w, h), Math.min(minCropSide, bounds.width, bounds.height), Math.min(bounds.width, bounds.height));
    w = side;
    h = side;
  }
  const cx = rect.x + rect.width / 2;
  const cy = rect.y + rect.height / 2;
  return fitRect({ x: cx - w / 2, y: cy - h / 2, width: w, height: h }, bounds);
}

// A rectangle on a picture of size `from` as it lies on the same picture stored at size `to`.
export function scaleRect(rect: Rect, from: Size, to: Size): Rect {
  if (from.width === to.width && from.height === to.height) return rect;
  const sx = to.width / Math.max(1, from.width);
  const sy = to.height / Math.max(1, from.height);
  return fitRect({ x: rect.x * sx, y: rect.y * sy, width: rect.width * sx, height: rect.height * sy }, to);
}

// The square the service makes the grid thumbnail from, as it wants it: "bottom,left,right,top".
export function thumbnailBox(square: Rect): string {
  return [square.y + square.height, square.x, square.x + square.width, square.y].map((n) => Math.round(n)).join(",");
}

// One key press on a crop frame: arrows move it (ten times as far with Shift), "+" and "-"
// resize it. Null for any other key.
export function keyedRect(key: string, shift: boolean, rect: Rect, bounds: Size, square: boolean): Rect | null {
  const step = Math.max(1, Math.round(Math.min(bounds.width, bounds.height) / 100)) * (shift ? 10 : 1);
  switch (key) {
    case "ArrowLeft":
      return moveRect(rect, -step, 0, bounds);
    case "ArrowRight":
      return moveRect(rect, step, 0, bounds);
    case "ArrowUp":
      return moveRect(rect, 0, -step, bounds);
    case "ArrowDown":
      return moveRect(rect, 0, step, bounds);
    case "+":
    case "=":
      return resizeRect(rect, rect.width + 2 * step, rect.height + 2 * step, bounds, square);
    case "-":
    case "_":
      return resizeRect(rect, rect.width - 2 * step, rect.height - 2 * step, bounds, square);
    default:
      return null;
  }
}
