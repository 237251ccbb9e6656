import clsx from "clsx";
import { useEffect, useLayoutEffect, useRef, type Key, type ReactNode } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";

// A conversation's rows, newest at the bottom, drawing only those in view. It opens at the
// bottom, follows new rows while the reader is at the bottom, asks for older rows near the
// top, and keeps the first visible row where it was when older rows are put above it.

export interface ThreadListProps<T> {
  items: readonly T[];
  getKey: (item: T) => Key;
  renderItem: (item: T, index: number) => ReactNode;
  estimateSize: number;
  // Called when the reader scrolls within `topThreshold` pixels of the top.
  onNearTop?: () => void;
  topThreshold?: number;
  className?: string;
  "aria-label"?: string;
  footer?: ReactNode;
  // A row brought into view (centred) whenever this names another one.
  scrollToKey?: Key | null;
}

const stickSlackPx = 48;

export function ThreadList<T>({ items, getKey, renderItem, estimateSize, onNearTop, topThreshold = 150, className, footer, scrollToKey, ...rest }: ThreadListProps<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  // eslint-disable-next-line react-hooks/incompatible-library -- the virtualizer keeps its own state; the compiler leaves this component alone
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => estimateSize,
    getItemKey: (i) => getKey(items[i]),
    overscan: 8,
  });
  const atBottom = useRef(true);
  // The first visible row and how far above the view's top it starts.
  const anchor = useRef<{ key: Key; offset: number } | null>(null);
  const firstKey = items.length > 0 ? getKey(items[0]) : null;
  const previousFirst = useRef<Key | null>(null);
  const askedAt = useRef(-1);

  const remember = () => {
    const el = scroller.current;
    if (!el) return;
    atBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight <= stickSlackPx;
    const first = virtualizer.getVirtualItems().find((row) => row.end > el.scrollTop);
    anchor.current = first ? { key: first.key, offset: el.scrollTop - first.start } : null;
  };

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || items.length === 0) return;
    const prepended = previousFirst.current !== null && previousFirst.current !== firstKey;
    previousFirst.current = firstKey;
    if (atBottom.current) {
      virtualizer.scrollToIndex(items.length - 1, { align: "end" });
      return;
    }
    if (prepended && anchor.current) {
      const index = items.findIndex((item) => getKey(item) === anchor.current?.key);
      if (index >= 0) {
        const start = virtualizer.getOffsetForIndex(index, "start")?.[0];
        if (start !== undefined) virtualizer.scrollToOffset(start + anchor.current.offset);
      }
    }
  }, [items, firstKey, getKey, virtualizer]);

  useEffect(() => {
    if (scrollToKey === null || scrollToKey === undefined) return;
    const index = items.findIndex((item) => getKey(item) === scrollToKey);
    if (index < 0) return;
    atBottom.current = false;
    virtualizer.scrollToIndex(index, { align: "center" });
    // Only a new key moves the view: the reader may scroll away from it afterwards.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [scrollToKey]);

  useEffect(() => {
    const el = scroller.current;
    if (!el || !onNearTop) return;
    const check = () => {
      remember();
      if (el.scrollTop <= topThreshold && askedAt.current !== items.length && el.scrollHeight > el.clientHeight) {
        askedAt.current = items.length;
        onNearTop();
      }
    };
    el.addEventListener("scroll", check, { passive: true });
    return () => el.removeEventListener("scroll", check);
  });

  const rows = virtualizer.getVirtualItems();
  return (
    <div ref={scroller} className={clsx("k-virtual k-thread", className)} data-count={items.length} tabIndex={0} aria-label={rest["aria-label"]} role="log">
      <div className="k-virtual-inner" style={{ blockSize: virtualizer.getTotalSize() }}>
        {rows.map((row) => (
          <div
            key={row.key}
            ref={virtualizer.measureElement}
            data-index={row.index}
            className="k-virtual-row"
            style={{ transform: `translateY(${row.start}px)` }}
          >
            {renderItem(items[row.index], row.index)}
          </div>
        ))}
      </div>
      {footer}
    </div>
  );
}
