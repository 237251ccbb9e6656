import clsx from "clsx";
import { memo } from "react";
import { UserRound } from "lucide-react";
import { Avatar as AvatarPrimitive } from "radix-ui";
import { usePictureMode, type PictureMode, type PictureRule } from "./pictureRules";
import "./pictures.css";

// Up to two letters from a name: the first of its first and last words, whole characters
// (an accented letter or an emoji is one), upper-cased in the name's own script.
export function initialsOf(name: string): string {
  const words = name
    .trim()
    .split(/\s+/)
    .filter((w) => /[\p{L}\p{N}\p{Extended_Pictographic}]/u.test(w));
  if (words.length === 0) return "";
  const first = (word: string) => {
    const start = word.search(/[\p{L}\p{N}\p{Extended_Pictographic}]/u);
    const [grapheme] = new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(word.slice(start));
    return grapheme ? grapheme.segment.toLocaleUpperCase() : "";
  };
  const picked = words.length === 1 ? [words[0]] : [words[0], words[words.length - 1]];
  return picked.map(first).join("");
}

// The fallback's background: a hue picked from the name, dark enough that white initials
// read on it at every hue.
export function tintForHue(hue: number): string {
  const s = 0.4;
  const l = 0.3;
  const k = (n: number) => (n + hue / 30) % 12;
  const a = s * Math.min(l, 1 - l);
  const channel = (n: number) => l - a * Math.max(-1, Math.min(k(n) - 3, 9 - k(n), 1));
  return `#${[0, 8, 4].map((n) => Math.round(channel(n) * 255).toString(16).padStart(2, "0")).join("")}`;
}

export function avatarTint(name: string): string {
  let hash = 0;
  for (const ch of name) hash = (hash * 31 + (ch.codePointAt(0) ?? 0)) >>> 0;
  return tintForHue(hash % 360);
}

// What a hidden picture shows instead: the name's first two characters, upper-cased
// (empty without a name, where a person icon stands in).
export function hiddenAvatarText(name: string | null | undefined): string {
  return [...(name ?? "").trim()].slice(0, 2).join("").toUpperCase();
}

export type AvatarSize = "xs" | "sm" | "md" | "lg" | "xl";

export interface AvatarProps {
  name: string;
  src?: string | null;
  size?: AvatarSize;
  // Beside the name in text already: hidden from screen readers so the name is not read twice.
  decorative?: boolean;
  shape?: "circle" | "rounded";
  className?: string;
  // The media-content rule the picture follows: "app" for a person's picture anywhere,
  // "grid" on a browse card, "off" for the user's own picture while editing it.
  rule?: PictureRule;
  // Overrides the rule's answer (a screen that has worked it out already).
  mode?: PictureMode;
}

// A picture with the name's initials behind it until (or unless) the picture loads.
// Memoised: its props are plain values, and working out the initials (a grapheme
// segmenter each time) cost the open conversation's header up to a millisecond on every
// message sent.
export const Avatar = memo(function Avatar({ name, src, size = "md", decorative, shape = "circle", className, rule = "app", mode: given }: AvatarProps) {
  const ruled = usePictureMode(rule);
  const mode = given ?? ruled;
  const hidden = mode === "hide";
  const hiddenText = hidden ? hiddenAvatarText(name) : "";
  return (
    <AvatarPrimitive.Root
      className={clsx("k-avatar", className)}
      data-size={size}
      data-shape={shape}
      data-picture={hidden ? "hidden" : undefined}
      {...(decorative ? { "aria-hidden": true } : { role: "img", "aria-label": name })}
    >
      {src && !hidden && <AvatarPrimitive.Image className={clsx("k-avatar-image", mode === "blur" && "k-blurred")} src={src} alt="" data-picture={mode} />}
      <AvatarPrimitive.Fallback className="k-avatar-fallback" style={{ background: avatarTint(name) }} aria-hidden="true">
        {!hidden ? initialsOf(name) : hiddenText || <UserRound size="60%" />}
      </AvatarPrimitive.Fallback>
    </AvatarPrimitive.Root>
  );
});
