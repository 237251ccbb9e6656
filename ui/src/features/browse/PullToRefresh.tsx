import { RefreshCw } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";

// Pulling the grid down with a finger while it is at its top refreshes it: the pull follows
// the finger at 0.4 of its travel up to 140 px, and letting go at 64 px or more refreshes.
// A drag that is mostly sideways is no pull.
export const PULL_FACTOR = 0.4;
export const PULL_MAX_PX = 140;
export const PULL_REFRESH_PX = 64;

export function pullDistance(dx: number, dy: number): number | null {
  if (Math.abs(dx) > Math.abs(dy)) return null;
  return Math.min(PULL_MAX_PX, Math.max(0, dy * PULL_FACTOR));
}

export function PullToRefresh({ onRefresh, children }: { onRefresh: () => void; children: ReactNode }) {
  const area = useRef<HTMLDivElement>(null);
  const refresh = useRef(onRefresh);
  useEffect(() => {
    refresh.current = onRefresh;
  }, [onRefresh]);
  const [pull, setPull] = useState(0);

  useEffect(() => {
    const element = area.current;
    if (!element) return;
    let start: { x: number; y: number } | null = null;
    let distance = 0;
    // The list's own scroller must be at its top for a pull to begin.
    const atTop = () => (element.querySelector(".k-virtual")?.scrollTop ?? 0) <= 0;
    const onStart = (e: TouchEvent) => {
      const touch = e.touches[0];
      start = touch && e.touches.length === 1 && atTop() ? { x: touch.clientX, y: touch.clientY } : null;
      distance = 0;
    };
    const onMove = (e: TouchEvent) => {
      const touch = e.touches[0];
      if (!start || !touch) return;
      const next = pullDistance(touch.clientX - start.x, touch.clientY - start.y);
      if (next === null) {
        start = null;
        distance = 0;
        setPull(0);
        return;
      }
      distance = next;
      setPull(next);
    };
    const onEnd = () => {
      if (start && distance >= PULL_REFRESH_PX) refresh.current();
      start = null;
      distance = 0;
      setPull(0);
    };
    element.addEventListener("touchstart", onStart, { passive: true });
    element.addEventListener("touchmove", onMove, { passive: true });
    element.addEventListener("touchend", onEnd, { passive: true });
    element.addEventListener("touchcancel", onEnd, { passive: true });
    return () => {
      element.removeEventListener("touchstart", onStart);
      element.removeEventListener("touchmove", onMove);
      element.removeEventListener("touchend", onEnd);
      element.removeEventListener("touchcancel", onEnd);
    };
  }, []);

  return (
    <div ref={area} className="bw-pull">
      {pull > 0 && (
        <div className="bw-pull-mark" style={{ blockSize: pull }} data-armed={pull >= PULL_REFRESH_PX || undefined} aria-hidden="true">
          <RefreshCw style={{ transform: `rotate(${(pull / PULL_MAX_PX) * 360}deg)` }} />
        </div>
      )}
      {children}
    </div>
  );
}
