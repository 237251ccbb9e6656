import clsx from "clsx";
import { memo, useCallback, useEffect, useLayoutEffect, useRef, type Key, type ReactNode } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";

// A conversation's rows, newest at the bottom, drawing only those in view. It opens at the
// bottom, follows new rows while the reader is at the bottom, asks for older rows near the
// top, and keeps the first visible row where it was when older rows are put above it.

export interface ThreadListProps<T> {
  items: readonly T[];
  getKey: (item: T) => Key;
  // Drawn again only when the item or this function changes: a row's place (its index
  // moves with every older page put above it) is not the drawing's business.
  renderItem: (item: T) => ReactNode;
  // A first guess of an item's height before it is drawn and measured; the closer to
  // the real height, the less the view moves once rows are measured.
  estimateSize: (item: T) => number;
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

// A row's content drawn again only when its item or the owner's drawing changed: a scroll
// renders the list, and every row in view drawn again each frame was most of it.
const RowContent = memo(function RowContent<T>({ item, render }: { item: T; render: (item: T) => ReactNode }) {
  return render(item);
}) as <T>(props: { item: T; render: (item: T) => ReactNode }) => ReactNode;

export function ThreadList<T>({ items, getKey, renderItem, estimateSize, onNearTop, topThreshold = 150, className, footer, scrollToKey, ...rest }: ThreadListProps<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  // The same functions while the items are: the virtualizer lays out every row again when
  // they change, and a scroll renders this list once a frame.
  const itemKey = useCallback((i: number) => getKey(items[i]), [items, getKey]);
  const itemSize = useCallback((i: number) => estimateSize(items[i]), [items, estimateSize]);
  // eslint-disable-next-line react-hooks/incompatible-library -- the virtualizer keeps its own state; the compiler leaves this component alone
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller.current,
    estimateSize: itemSize,
    getItemKey: itemKey,
    overscan: 8,
    // A scroll or a row's measured size renders with React's own scheduling, not inside
    // flushSync: a sync render per event made every scroll frame and the opening's
    // measurements each pay for a full pass over the rows in view.
    useFlushSync: false,
  });
  // Whether the reader is at the bottom is judged against the content's height as it was
  // last seen, never from a flag kept up by scroll events: a render can run inside the
  // virtualizer's own scroll handler, before any listener of ours has seen that scroll.
  const seenHeight = useRef<number | null>(null);
  // The first visible row and how far above the view's top it starts.
  const anchor = useRef<{ key: Key; offset: number } | null>(null);
  const firstKey = items.length > 0 ? getKey(items[0]) : null;
  const previousFirst = useRef<Key | null>(null);
  const askedAt = useRef(-1);

  const remember = () => {
    const el = scroller.current;
    if (!el) return;
    const first = virtualizer.getVirtualItems().find((row) => row.end > el.scrollTop);
    anchor.current = first ? { key: first.key, offset: el.scrollTop - first.start } : null;
  };

  // Runs after every render but moves the view only when the content's height changed
  // under it: a render from scrolling, a typing frame or a read receipt leaves it alone.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || items.length === 0) return;
    const prepended = previousFirst.current !== null && previousFirst.current !== firstKey;
    previousFirst.current = firstKey;
    const before = seenHeight.current;
    const wasAtBottom = before === null || before - el.scrollTop - el.clientHeight <= stickSlackPx;
    if (wasAtBottom) {
      if (before !== el.scrollHeight) el.scrollTop = el.scrollHeight;
    } else if (prepended && anchor.current) {
      const held = anchor.current;
      const index = items.findIndex((item) => getKey(item) === held.key);
      const start = index >= 0 ? virtualizer.getOffsetForIndex(index, "start")?.[0] : undefined;
      if (start !== undefined) el.scrollTop = start + held.offset;
    }
    seenHeight.current = el.scrollHeight;
    remember();
  });

  // The reader's own scrolling wins over a jump still settling (the virtualizer retries a
  // jump to a row until the row's size is known).
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const letGo = () => virtualizer.cancelScroll();
    const events = ["wheel", "touchstart", "pointerdown", "keydown"] as const;
    for (const name of events) el.addEventListener(name, letGo, { passive: true });
    return () => {
      for (const name of events) el.removeEventListener(name, letGo);
    };
  }, [virtualizer]);

  useEffect(() => {
    if (scrollToKey === null || scrollToKey === undefined) return;
    const index = items.findIndex((item) => getKey(item) === scrollToKey);
    if (index < 0) return;
    virtualizer.scrollToIndex(index, { align: "center" });
    // Only a new key moves the view: the reader may scroll away from it afterwards.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [scrollToKey]);

  // One scroll listener for the list's life, reading the latest render's values: a
  // listener added and removed on every render made the browser redo its scroll handler
  // bookkeeping each time, a cost every scroll frame and every new message paid.
  const latest = useRef({ remember, onNearTop, topThreshold, count: items.length });
  useLayoutEffect(() => {
    latest.current = { remember, onNearTop, topThreshold, count: items.length };
  });
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const check = () => {
      const { remember, onNearTop, topThreshold, count } = latest.current;
      remember();
      if (onNearTop && el.scrollTop <= topThreshold && askedAt.current !== count && el.scrollHeight > el.clientHeight) {
        askedAt.current = count;
        onNearTop();
      }
    };
    el.addEventListener("scroll", check, { passive: true });
    return () => el.removeEventListener("scroll", check);
  }, []);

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
            <RowContent item={items[row.index]} render={renderItem} />
          </div>
        ))}
      </div>
      {footer}
    </div>
  );
}
