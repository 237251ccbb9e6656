// How the photo viewer moves through its pictures: by one, never past either end, with the
// arrow keys and a horizontal swipe read in the reading direction.

export type Step = -1 | 0 | 1;

export function stepTo(index: number, delta: number, count: number): number {
  if (count <= 0) return 0;
  return Math.min(count - 1, Math.max(0, index + delta));
}

export function keyStep(key: string, dir: "ltr" | "rtl"): Step {
  const forward = dir === "rtl" ? "ArrowLeft" : "ArrowRight";
  const backward = dir === "rtl" ? "ArrowRight" : "ArrowLeft";
  if (key === forward) return 1;
  if (key === backward) return -1;
  return 0;
}

// A swipe counts when it is mostly sideways and long enough; pulling the picture towards the
// reading start shows the next one.
export const swipeMinPx = 48;

export function swipeStep(dx: number, dy: number, dir: "ltr" | "rtl", min = swipeMinPx): Step {
  if (Math.abs(dx) < min || Math.abs(dx) < Math.abs(dy) * 1.5) return 0;
  const towardsStart = dir === "rtl" ? dx > 0 : dx < 0;
  return towardsStart ? 1 : -1;
}
