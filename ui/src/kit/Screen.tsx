import clsx from "clsx";
import { ArrowLeft } from "./icons";
import { useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { IconButton } from "./Button";
import { useKitTexts } from "./texts";

export interface ScreenProps {
  title: ReactNode;
  // Shows the back button at the start of the header.
  onBack?: () => void;
  backLabel?: string;
  // Buttons at the end of the header.
  actions?: ReactNode;
  // Under the title, e.g. tabs or a search field.
  toolbar?: ReactNode;
  // Pinned under the body, e.g. the main action of a form.
  footer?: ReactNode;
  // narrow: forms and sign-in (440px); regular: settings and text (720px); full: lists and grids.
  width?: "narrow" | "regular" | "full";
  // Hide the header's title visually when a larger heading in the body says it.
  hideTitle?: boolean;
  className?: string;
  children: ReactNode;
  "data-screen"?: string;
}

// The frame of a screen: a header with back, title and actions over a scrolling body.
export function Screen({ title, onBack, backLabel, actions, toolbar, footer, width = "regular", hideTitle, className, children, ...rest }: ScreenProps) {
  const texts = useKitTexts();
  const top = useRef<HTMLDivElement>(null);
  const scrolled = useScrolled(top);
  return (
    <main className={clsx("k-screen", className)} data-width={width} data-screen={rest["data-screen"]}>
      <div ref={top} className="k-screen-top" aria-hidden />
      <header className="k-screen-head" data-scrolled={scrolled || undefined}>
        <div className="k-screen-bar">
          {onBack && <IconButton className="k-screen-back" label={backLabel ?? texts.back} icon={<ArrowLeft />} onClick={onBack} />}
          <h1 className={clsx("k-screen-title", hideTitle && "k-visually-hidden")}>{title}</h1>
          {actions && <div className="k-screen-actions">{actions}</div>}
        </div>
        {toolbar && <div className="k-screen-toolbar">{toolbar}</div>}
      </header>
      <div className="k-screen-body">{children}</div>
      {footer && <footer className="k-screen-footer">{footer}</footer>}
    </main>
  );
}

// Whether the screen has scrolled from its top, so that its body passes under the header.
// The header frosts what lies under it only then: at the top there is nothing under it but
// the screen's own plain background, whose blur is that same colour, and in software
// drawing the blur was redrawn for every change inside or under the header.
// Until the first report it frosts as ever, so a screen that opens scrolled is never
// drawn once with its content sharp under the header.
function useScrolled(top: RefObject<HTMLDivElement | null>): boolean {
  const [scrolled, setScrolled] = useState(true);
  useEffect(() => {
    const mark = top.current;
    if (!mark || typeof IntersectionObserver !== "function") return;
    // The mark has no height and sits at the screen's very top: it touches the view's
    // edge while the screen is at its top and leaves the view at the first pixel scrolled.
    const observer = new IntersectionObserver((entries) => {
      const last = entries.at(-1);
      if (last) setScrolled(!last.isIntersecting);
    });
    observer.observe(mark);
    return () => observer.disconnect();
  }, [top]);
  return scrolled;
}
