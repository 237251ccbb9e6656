import { X } from "lucide-react";
import { ChevronLeft, ChevronRight } from "./icons";
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Dialog as DialogPrimitive, Direction } from "radix-ui";
import { useKitTexts } from "./texts";
import { blurredClass, ruleMode, usePictureSwitches, type PictureRule } from "./pictureRules";
import { keyStep, stepTo, swipeStep } from "./viewerSteps";
import "./viewer.css";

// Pictures full screen, one at a time: previous and next by the buttons, the arrow keys
// and a swipe; Escape, the close button and the mouse's or keyboard's Back close it. Focus
// stays inside while it is open and goes back to the opener after.

export interface ViewerPicture {
  key: string;
  // No address: the picture can't be shown (rejected, still processing); `note` says why.
  src: string | null;
  alt: string;
  note?: string;
  // A video plays in place of the picture, with its controls, showing `poster` until it does.
  video?: boolean;
  poster?: string | null;
  // The media-content rule of this picture, where it differs from the viewer's.
  rule?: PictureRule;
}

export interface PhotoViewerProps {
  title: string;
  pictures: readonly ViewerPicture[];
  index: number;
  onIndexChange(index: number): void;
  onClose(): void;
  labels: { previous: string; next: string; position: string };
  // What may be done with the picture shown, under it.
  actions?: ReactNode;
  className?: string;
  // The media-content rule the pictures follow: "app" for profile photos, "chat" or
  // "album" for media; the user's own media are "off".
  rule?: PictureRule;
}

// The mouse's fourth button is its Back button.
const mouseBack = 3;

// Whether a key went to a field the user types in (keys there are the text's, not shortcuts).
export function typingIn(target: EventTarget | null): boolean {
  return target instanceof HTMLElement && (target.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(target.tagName));
}

export function PhotoViewer({ title, pictures, index, onIndexChange, onClose, labels, actions, className, rule = "off" }: PhotoViewerProps) {
  const switches = usePictureSwitches();
  const texts = useKitTexts();
  const dir = Direction.useDirection() === "rtl" ? "rtl" : "ltr";
  const start = useRef<{ x: number; y: number } | null>(null);
  // Opened without a trigger: focus goes back to whatever had it when the viewer opened.
  const [opener] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));
  const count = pictures.length;
  const at = stepTo(index, 0, count);
  const picture = pictures[at];
  const mode = ruleMode(switches, picture?.rule ?? rule);
  // Full screen, a hidden picture keeps only its note: nothing of it is drawn.
  const pictureClass = mode === "blur" ? `k-viewer-picture ${blurredClass}` : "k-viewer-picture";

  const go = (delta: number) => {
    const next = stepTo(at, delta, count);
    if (next !== at) onIndexChange(next);
  };

  // The mouse's Back button never reaches the page as a key: listen for it on the window.
  useEffect(() => {
    const onMouse = (e: MouseEvent) => {
      if (e.button !== mouseBack) return;
      e.preventDefault();
      onClose();
    };
    window.addEventListener("mouseup", onMouse);
    return () => window.removeEventListener("mouseup", onMouse);
  }, [onClose]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "BrowserBack") {
      e.preventDefault();
      onClose();
      return;
    }
    if (typingIn(e.target)) return;
    const step = keyStep(e.key, dir);
    if (step !== 0) {
      e.preventDefault();
      go(step);
    }
  };

  return (
    <DialogPrimitive.Root open onOpenChange={(open) => !open && onClose()}>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="k-overlay k-viewer-overlay" />
        <DialogPrimitive.Content className={className ? `k-viewer ${className}` : "k-viewer"} aria-describedby={undefined}
          onKeyDown={onKeyDown}
          onCloseAutoFocus={(e) => {
            if (!opener?.isConnected) return;
            e.preventDefault();
            opener.focus();
          }}
        >
          <div className="k-viewer-head">
            <DialogPrimitive.Title className="k-viewer-title">{title}</DialogPrimitive.Title>
            {count > 1 && (
              <span className="k-viewer-position" aria-live="polite">
                {labels.position}
              </span>
            )}
            <DialogPrimitive.Close className="k-viewer-close" aria-label={texts.close}>
              <X size={20} aria-hidden="true" />
            </DialogPrimitive.Close>
          </div>
          <div
            className="k-viewer-stage"
            onPointerDown={(e) => {
              start.current = { x: e.clientX, y: e.clientY };
            }}
            onPointerUp={(e) => {
              const from = start.current;
              start.current = null;
              if (from) go(swipeStep(e.clientX - from.x, e.clientY - from.y, dir));
            }}
            onPointerCancel={() => {
              start.current = null;
            }}
          >
            <button type="button" className="k-viewer-step" data-edge="start" aria-label={labels.previous} disabled={at <= 0} onClick={() => go(-1)}>
              <ChevronLeft size={28} aria-hidden="true" />
            </button>
            {picture &&
              (picture.src && mode !== "hide" && picture.video ? (
                <video key={picture.key} className={pictureClass} data-picture={mode} src={picture.src} poster={picture.poster ?? undefined} aria-label={picture.alt} controls autoPlay />
              ) : picture.src && mode !== "hide" ? (
                <img key={picture.key} className={pictureClass} data-picture={mode} src={picture.src} alt={picture.alt} draggable={false} decoding="async" />
              ) : (
                <p className="k-viewer-note" role="img" aria-label={picture.alt} data-picture={mode === "hide" ? "hidden" : undefined}>
                  {picture.note}
                </p>
              ))}
            <button type="button" className="k-viewer-step" data-edge="end" aria-label={labels.next} disabled={at >= count - 1} onClick={() => go(1)}>
              <ChevronRight size={28} aria-hidden="true" />
            </button>
          </div>
          {actions && <div className="k-viewer-actions">{actions}</div>}
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
