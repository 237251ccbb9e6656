import { useEffect, useRef, type ReactNode } from "react";
import { useLocation } from "react-router";

// Smooth page scrolling is left to the engine; a new route starts at its top, except
// the grid and the inbox, which keep their own places. Whether the page is away from its
// top is followed from its scroll events: asking the window, or jumping to where the page
// already is, lays out the new route's screen in the middle of mounting it, and opening a
// conversation paid for that layout every time.
export function ScrollContainer({ children }: { children: ReactNode }) {
  const { pathname } = useLocation();
  const scrolled = useRef(false);
  useEffect(() => {
    const seen = () => {
      scrolled.current = window.scrollY !== 0;
    };
    window.addEventListener("scroll", seen, { passive: true });
    return () => window.removeEventListener("scroll", seen);
  }, []);
  useEffect(() => {
    if (scrolled.current && pathname !== "/" && pathname !== "/chat") window.scrollTo({ top: 0, behavior: "instant" });
  }, [pathname]);
  return children;
}
