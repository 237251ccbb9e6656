import { useRef, useState, type CSSProperties, type ReactNode } from "react";
import { Reply } from "../../../../kit/icons";
import { swipeReplies, swipeReplyPx, type SwipeDirection } from "./composerState";

// A message that replies when pulled sideways (the direction is the user's preference), or
// when "R" is pressed while it has the focus.
// The message itself is moved while it is pulled, through a variable its own rule reads: a
// wrapper of its own in every row was one more element for each row a scroll draws.
export function SwipeToReply({
  direction,
  mine,
  enabled,
  label,
  onReply,
  searchMatch,
  children,
}: {
  direction: SwipeDirection;
  mine: boolean;
  enabled: boolean;
  label: string;
  onReply(): void;
  // Where the inbox's search matched this message.
  searchMatch?: "current" | "other";
  children: ReactNode;
}) {
  const start = useRef<{ x: number; y: number; id: number } | null>(null);
  const [dx, setDx] = useState(0);
  const end = () => {
    start.current = null;
    setDx(0);
  };
  return (
    <div
      className="thread-swipe"
      data-search-match={searchMatch}
      data-pulled={dx !== 0 || undefined}
      style={dx !== 0 ? ({ "--thread-swipe-dx": `${dx}px` } as CSSProperties) : undefined}
      tabIndex={enabled ? 0 : undefined}
      aria-label={enabled ? label : undefined}
      role={enabled ? "group" : undefined}
      onKeyDown={(e) => {
        if (!enabled || e.target !== e.currentTarget || e.altKey || e.ctrlKey || e.metaKey) return;
        if (e.key === "r" || e.key === "R") {
          e.preventDefault();
          onReply();
        }
      }}
      onPointerDown={(e) => {
        if (!enabled || e.button !== 0 || (e.target as HTMLElement).closest("button, a, audio, input, textarea")) return;
        start.current = { x: e.clientX, y: e.clientY, id: e.pointerId };
      }}
      onPointerMove={(e) => {
        const s = start.current;
        if (!s || s.id !== e.pointerId) return;
        const moved = e.clientX - s.x;
        // A mostly vertical move is a scroll, not a swipe.
        if (Math.abs(e.clientY - s.y) > Math.abs(moved) && Math.abs(moved) < 12) return;
        setDx(Math.max(-swipeReplyPx * 1.5, Math.min(swipeReplyPx * 1.5, moved)));
      }}
      onPointerUp={(e) => {
        const s = start.current;
        if (s && s.id === e.pointerId && swipeReplies(direction, mine, e.clientX - s.x)) onReply();
        end();
      }}
      onPointerCancel={end}
      onPointerLeave={(e) => {
        const s = start.current;
        if (s && s.id === e.pointerId && swipeReplies(direction, mine, e.clientX - s.x)) onReply();
        end();
      }}
    >
      {dx !== 0 && (
        <span className={dx > 0 ? "thread-swipe-hint left" : "thread-swipe-hint right"} aria-hidden>
          <Reply size={16} />
        </span>
      )}
      {children}
    </div>
  );
}
