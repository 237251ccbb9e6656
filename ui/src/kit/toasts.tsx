import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { createStore, useStore } from "../lib/store";
import { Toaster, toast, TOAST_GAP_PX } from "./toast";

// Short notices at the bottom of the window, shown by the kit's one toaster; any module
// may raise one, whether or not a screen is mounted.

export type ToastKind = "info" | "success" | "error";

export function showToast(text: string, kind: ToastKind = "info", durationMs = 4000): void {
  const options = { duration: durationMs };
  if (kind === "error") toast.error(text, options);
  else if (kind === "success") toast.success(text, options);
  else toast(text, options);
}

// Toasts stand at the bottom, or at the top while a full-window layer keeps its own
// controls there (a call's decline button must never sit under an old notice).
export const toastEdge = createStore<"bottom" | "top">("bottom");

// What toasts keep clear of: content at the bottom that a person reads or clicks while a
// notice shows (a banner with its buttons, the legal links under a form).
const clearOf = createStore<readonly HTMLElement[]>([]);

// A callback ref: the toasts stay above the element while it is mounted.
export function toastClearance(el: HTMLElement | null): (() => void) | undefined {
  if (!el) return undefined;
  clearOf.set([...clearOf.get(), el]);
  return () => clearOf.set(clearOf.get().filter((e) => e !== el));
}

// How far above the window's bottom edge the toasts must start so that none of `elements`
// lies under them; null when none reaches into the band the toasts take at `base`.
export function clearanceOf(elements: readonly { top: number; bottom: number; height: number }[], viewport: number, base: number, band: number): number | null {
  let lift: number | null = null;
  for (const r of elements) {
    if (r.height === 0 || r.top >= viewport || r.bottom <= viewport - base - band) continue;
    const needed = viewport - r.top + TOAST_GAP_PX;
    if (needed > base) lift = Math.max(lift ?? 0, needed);
  }
  return lift;
}

// The band a stack of toasts takes above its edge, enough for two short ones.
const TOAST_BAND_PX = 140;

function useBottomLift(edge: "bottom" | "top"): number | null {
  const elements = useStore(clearOf);
  const [lift, setLift] = useState<number | null>(null);
  const active = edge === "bottom" && elements.length > 0;
  useEffect(() => {
    if (!active) return;
    let frame = 0;
    const measure = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        const nav = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--nav-height")) || 0;
        const rects = elements.map((e) => e.getBoundingClientRect());
        setLift(clearanceOf(rects, window.innerHeight, nav + TOAST_GAP_PX * 2, TOAST_BAND_PX));
      });
    };
    measure();
    const resized = new ResizeObserver(measure);
    for (const e of elements) resized.observe(e);
    window.addEventListener("resize", measure);
    window.addEventListener("scroll", measure, { capture: true, passive: true });
    return () => {
      cancelAnimationFrame(frame);
      resized.disconnect();
      window.removeEventListener("resize", measure);
      window.removeEventListener("scroll", measure, { capture: true });
    };
  }, [active, elements]);
  return active ? lift : null;
}

// Mounted once beside the routes; it turns with the language's direction (left to right
// until the texts are set up).
export function ToastHost() {
  const { i18n } = useTranslation();
  const rtl = typeof i18n.dir === "function" && i18n.dir() === "rtl";
  const edge = useStore(toastEdge);
  const lift = useBottomLift(edge);
  return <Toaster dir={rtl ? "rtl" : "ltr"} edge={edge} bottomOffset={lift === null ? undefined : `${Math.round(lift)}px`} />;
}
