import clsx from "clsx";
import { UserRound } from "lucide-react";
import type { ImgHTMLAttributes } from "react";
import { hiddenAvatarText } from "./Avatar";
import { blurredClass, usePictureMode, type PictureRule } from "./pictureRules";
import "./pictures.css";

export interface PictureProps extends Omit<ImgHTMLAttributes<HTMLImageElement>, "src"> {
  src: string | null | undefined;
  // The media-content rule the picture follows (see pictureRules.tsx).
  rule: PictureRule;
  // Whose picture it is: a hidden picture shows the name's first two characters instead.
  name?: string | null;
}

// A person's picture or a medium, drawn as the media-content switches say: as it is,
// blurred until pointed at, or (a person's picture in Safe for Work mode) not at all, its
// place kept by the name's first characters or a person icon.
export function Picture({ src, rule, name, className, alt, ...rest }: PictureProps) {
  const mode = usePictureMode(rule);
  if (mode === "hide") {
    const text = hiddenAvatarText(name);
    return (
      <span className={clsx("k-picture-hidden", className)} data-picture="hidden" role={alt ? "img" : undefined} aria-label={alt || undefined}>
        {text ? <span aria-hidden="true">{text}</span> : <UserRound aria-hidden="true" />}
      </span>
    );
  }
  if (!src) return null;
  return <img {...rest} className={clsx(className, mode === "blur" && blurredClass)} src={src} alt={alt ?? ""} data-picture={mode} />;
}
