import { useEffect } from "react";
import { useLocation } from "react-router";

// A screen opened from the settings search scrolls to the control named by the address's
// fragment and plays the highlight on it.
export function useHighlight(): void {
  const { hash } = useLocation();
  useEffect(() => {
    const id = decodeURIComponent(hash.slice(1));
    if (!id) return;
    const frame = requestAnimationFrame(() => {
      const target = document.getElementById(id);
      if (!target) return;
      target.scrollIntoView({ block: "center" });
      target.classList.remove("setting-highlight");
      void target.offsetWidth;
      target.classList.add("setting-highlight");
    });
    return () => cancelAnimationFrame(frame);
  }, [hash]);
}
