import { useEffect, useRef, type ReactNode } from "react";
import { useLocation } from "react-router";

// Smooth page scrolling is left to the engine; a new route starts at its top, except
// the grid and the inbox (back from one of its conversations), which keep their own places. Whether the page is away from its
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
  const previous = useRef(pathname);
  useEffect(() => {
    const from = previous.current;
    previous.current = pathname;
    // The inbox keeps its place only when one of its conversations closes; arriving from
    // another screen it opened at that screen's scroll, its first rows under the header.
    const keeps = pathname === "/" || (pathname === "/chat" && from.startsWith("/chat"));
    if (scrolled.current && !keeps) window.scrollTo({ top: 0, behavior: "instant" });
  }, [pathname]);
  return children;
}
