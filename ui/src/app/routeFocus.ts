import { useEffect, useRef } from "react";

// How long after a route change a screen may take to come (a lazily loaded one, a
// gate's check) and still be given the focus.
const settleMs = 3000;

// Moves the focus to the new screen's heading, else its main region, after a route change
// that left it nowhere: the control that was used went with the old screen, and a keyboard
// or screen reader user was left on the page body, at the top of the tab order. Focus that
// the screen or the user put somewhere (a field, a tab that stayed) is left alone.
export function useRouteFocus(pathname: string): void {
  const shown = useRef(pathname);
  useEffect(() => {
    if (shown.current === pathname) return;
    shown.current = pathname;
    const until = performance.now() + settleMs;
    let frame = 0;
    const look = () => {
      const active = document.activeElement;
      if (!active || active === document.body) {
        const screen = document.querySelector<HTMLElement>("main[data-screen]");
        const target = screen?.querySelector<HTMLElement>("h1") ?? screen;
        if (target) {
          if (!target.hasAttribute("tabindex")) target.tabIndex = -1;
          target.focus({ preventScroll: true });
        }
      }
      if (performance.now() < until) frame = requestAnimationFrame(look);
    };
    frame = requestAnimationFrame(look);
    return () => cancelAnimationFrame(frame);
  }, [pathname]);
}
