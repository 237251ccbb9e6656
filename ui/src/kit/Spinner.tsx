import clsx from "clsx";
import { useKitTexts } from "./texts";

export type SpinnerSize = "sm" | "md" | "lg";

export interface SpinnerProps {
  size?: SpinnerSize;
  // Announced to screen readers; pass null when the spinner sits inside something that already says it is busy.
  label?: string | null;
  className?: string;
}

export function Spinner({ size = "md", label, className }: SpinnerProps) {
  const texts = useKitTexts();
  const name = label === undefined ? texts.loading : label;
  return (
    <span
      className={clsx("k-spinner", className)}
      data-size={size}
      {...(name === null ? { "aria-hidden": true } : { role: "status", "aria-label": name })}
    />
  );
}

export interface SkeletonProps {
  width?: number | string;
  height?: number | string;
  // "text" rounds like a line of text, "circle" for avatars, "block" for media and cards.
  shape?: "text" | "circle" | "block";
  className?: string;
}

// A placeholder in the shape of content that is on its way; hidden from assistive
// technology, whose users hear the busy state of the region around it instead.
export function Skeleton({ width, height, shape = "text", className }: SkeletonProps) {
  return <span className={clsx("k-skeleton", className)} data-shape={shape} aria-hidden="true" style={{ width, height }} />;
}
