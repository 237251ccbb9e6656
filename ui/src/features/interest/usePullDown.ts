import { useEffect, useRef } from "react";

// Pulling the list down past its top refreshes it: a wheel or trackpad scrolled on upwards
// once nothing is left above, or a touch dragged down from the top.
const wheelDistance = 160;
const touchDistance = 90;
const wheelRestMs = 400;

function atTop(element: HTMLElement | null): boolean {
  for (let at = element; at; at = at.parentElement) if (at.scrollTop > 0) return false;
  return window.scrollY <= 0;
}

export function usePullDown<T extends HTMLElement>(onPull: () => void) {
  const target = useRef<T>(null);
  const pull = useRef(onPull);
  useEffect(() => {
    pull.current = onPull;
  }, [onPull]);

  useEffect(() => {
    const element = target.current;
    if (!element) return;
    let wheeled = 0;
    let rest = 0;
    let touchStart: number | null = null;
    const onWheel = (e: WheelEvent) => {
      window.clearTimeout(rest);
      if (e.deltaY >= 0 || !atTop(element)) {
        wheeled = 0;
        return;
      }
      wheeled -= e.deltaY;
      rest = window.setTimeout(() => (wheeled = 0), wheelRestMs);
      if (wheeled >= wheelDistance) {
        wheeled = 0;
        pull.current();
      }
    };
    const onTouchStart = (e: TouchEvent) => (touchStart = atTop(element) ? (e.touches[0]?.clientY ?? null) : null);
    const onTouchEnd = (e: TouchEvent) => {
      const end = e.changedTouches[0]?.clientY;
      if (touchStart !== null && end !== undefined && end - touchStart >= touchDistance) pull.current();
      touchStart = null;
    };
    element.addEventListener("wheel", onWheel, { passive: true });
    element.addEventListener("touchstart", onTouchStart, { passive: true });
    element.addEventListener("touchend", onTouchEnd, { passive: true });
    return () => {
      window.clearTimeout(rest);
      element.removeEventListener("wheel", onWheel);
      element.removeEventListener("touchstart", onTouchStart);
      element.removeEventListener("touchend", onTouchEnd);
    };
  }, []);

  return target;
}
