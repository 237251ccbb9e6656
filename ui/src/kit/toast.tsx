import type { CSSProperties } from "react";
import { Toaster as SonnerToaster, toast } from "sonner";
import { useKitTexts } from "./texts";

export { toast };

export interface ToasterProps {
  dir?: "ltr" | "rtl";
  edge?: "bottom" | "top";
  // Where the bottom edge's toasts start instead, to keep clear of content below them.
  bottomOffset?: string;
}

export const TOAST_GAP_PX = 8;

// Colours come from the tokens, so toasts follow the scheme without being told it.
const toasterStyle = {
  "--normal-bg": "var(--surface-raised)",
  "--normal-border": "var(--border)",
  "--normal-text": "var(--text)",
  "--success-bg": "var(--surface-raised)",
  "--success-border": "var(--border)",
  "--success-text": "var(--text)",
  "--error-bg": "var(--surface-raised)",
  "--error-border": "var(--danger)",
  "--error-text": "var(--text)",
  "--border-radius": "var(--radius-lg)",
} as CSSProperties;

// The one place toasts appear: bottom centre, above the navigation bar (or top centre).
export function Toaster({ dir = "ltr", edge = "bottom", bottomOffset }: ToasterProps) {
  const texts = useKitTexts();
  return (
    <SonnerToaster
      position={edge === "top" ? "top-center" : "bottom-center"}
      dir={dir}
      offset={edge === "top" ? { top: "16px" } : { bottom: bottomOffset ?? "calc(var(--nav-height) + 16px)" }}
      gap={TOAST_GAP_PX}
      visibleToasts={4}
      containerAriaLabel={texts.notifications}
      style={toasterStyle}
      toastOptions={{ className: "k-toast" }}
    />
  );
}
