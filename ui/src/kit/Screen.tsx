import clsx from "clsx";
import { ArrowLeft } from "lucide-react";
import type { ReactNode } from "react";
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
  return (
    <main className={clsx("k-screen", className)} data-width={width} data-screen={rest["data-screen"]}>
      <header className="k-screen-head">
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
