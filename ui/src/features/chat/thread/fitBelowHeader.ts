import { useLayoutEffect, type RefObject } from "react";

// The inbox list beside the pane scrolls the page, so the pane sticks under the screen's
// header and fills the window below it: sized by a guess at the header's height, its
// composer ended under the window's edge whenever the toolbar was taller than the guess,
// and typing first scrolled the page, putting the list under the frosted header.
// The header's height is handed to the pane's own style, so a change restyles the pane
// only. Observing from a layout effect gets the first size before the first paint.
export function useFitBelowHeader(pane: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const element = pane.current;
    const header = element?.closest(".k-screen")?.querySelector<HTMLElement>(".k-screen-head");
    if (!element || !header || typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver((entries) => {
      const box = entries.at(-1)?.borderBoxSize?.[0];
      const height = box ? box.blockSize : header.getBoundingClientRect().height;
      element.style.setProperty("--thread-head-room", `${Math.ceil(height)}px`);
    });
    observer.observe(header);
    return () => observer.disconnect();
  }, [pane]);
}
