import clsx from "clsx";
import { memo, startTransition, useCallback, useEffect, useLayoutEffect, useRef, useState, type Key, type ReactNode } from "react";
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
// Rows drawn beyond each end of the view, so that a scroll finds its next rows drawn.
const overscanRows = 8;

// A row's content drawn again only when its item or the owner's drawing changed: a scroll
// renders the list, and every row in view drawn again each frame was most of it.
const RowContent = memo(function RowContent<T>({ item, render }: { item: T; render: (item: T) => ReactNode }) {
  return render(item);
}) as <T>(props: { item: T; render: (item: T) => ReactNode }) => ReactNode;

export function ThreadList<T>({ items, getKey, renderItem, estimateSize, onNearTop, topThreshold = 150, className, footer, scrollToKey, ...rest }: ThreadListProps<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  // The opening draws only the rows that fill the view: the rows beyond it wait until
  // those are on screen, and no one scrolls before seeing something to scroll.
  const [overscan, setOverscan] = useState(0);
  const hasRows = items.length > 0;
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
    overscan,
    // The list opens at its bottom, so its first drawing holds the newest rows rather
    // than the oldest, which the view would leave at once (an offset past the end is
    // taken as the end until the element reports its own).
    initialOffset: (instance) => instance.getTotalSize(),
    // A scroll or a row's measured size renders with React's own scheduling, not inside
    // flushSync: a sync render per event made every scroll frame and the opening's
    // measurements each pay for a full pass over the rows in view.
    useFlushSync: false,
  });
  // Whether the reader is at the bottom is judged against the content as it was last
  // seen, never from a flag kept up by scroll events: a render can run inside the
  // virtualizer's own scroll handler, before any listener of ours has seen that scroll.
  // `total` is the virtualizer's size of the rows, `extra` what the element adds to it
  // (its padding and the footer) when it was last read.
  const seen = useRef<{ total: number; extra: number } | null>(null);
  // Where this list last put the view itself, until a scroll event tells the virtualizer.
  const written = useRef<number | null>(null);
  // The first visible row and how far above the view's top it starts.
  const anchor = useRef<{ key: Key; offset: number } | null>(null);
  const firstKey = items.length > 0 ? getKey(items[0]) : null;
  const previousFirst = useRef<Key | null>(null);
  const askedAt = useRef(-1);

  // The view's top as last known without asking the browser: reading the element's
  // position after a render lays the whole list out there and then, and a scroll frame
  // paid for that layout twice.
  const knownTop = () => written.current ?? virtualizer.scrollOffset ?? 0;

  const remember = (top: number) => {
    const first = virtualizer.getVirtualItems().find((row) => row.end > top);
    anchor.current = first ? { key: first.key, offset: top - first.start } : null;
  };

  // Runs after every render but moves the view only when the content's height changed
  // under it: a render from scrolling, a typing frame or a read receipt leaves it alone.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || items.length === 0) return;
    const prepended = previousFirst.current !== null && previousFirst.current !== firstKey;
    previousFirst.current = firstKey;
    const before = seen.current;
    const total = virtualizer.getTotalSize();
    // Far above the bottom by the virtualizer's own numbers (which leave out the padding
    // and footer, so they can only understate the distance): nothing to follow and, unless
    // rows were put above, nothing to keep in place, so the element is not read at all.
    // Right after a write of our own the element is read: its scroll event is not in yet.
    const view = virtualizer.scrollRect?.height ?? 0;
    if (before !== null && written.current === null && view > 0 && before.total - knownTop() - view > stickSlackPx) {
      seen.current = { total, extra: before.extra };
      if (prepended && anchor.current) keep(el, anchor.current);
      remember(knownTop());
      return;
    }
    const top = el.scrollTop;
    const height = before === null ? null : before.total + before.extra;
    const wasAtBottom = height === null || height - top - el.clientHeight <= stickSlackPx;
    if (wasAtBottom) {
      if (height !== el.scrollHeight) put(el, el.scrollHeight, top);
    } else if (prepended && anchor.current) keep(el, anchor.current);
    seen.current = { total, extra: el.scrollHeight - total };
    remember(written.current ?? el.scrollTop);
  });

  // The view's top set by this list. The element clamps it, and a write that leaves it
  // where it was brings no scroll event, so only a move is remembered as unreported.
  function put(el: HTMLElement, to: number, from: number) {
    el.scrollTop = to;
    const now = el.scrollTop;
    written.current = now === from ? written.current : now;
  }

  // The first visible row back where it was after older rows were put above it.
  function keep(el: HTMLElement, held: { key: Key; offset: number }) {
    const index = items.findIndex((item) => getKey(item) === held.key);
    const start = index >= 0 ? virtualizer.getOffsetForIndex(index, "start")?.[0] : undefined;
    if (start !== undefined) {
      el.scrollTop = start + held.offset;
      written.current = start + held.offset;
    }
  }

  // After the frame that shows the first rows (a task posted from the frame's callbacks
  // runs once it has been painted), and drawn in slices that leave the next frames free.
  useEffect(() => {
    if (overscan > 0 || !hasRows) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => startTransition(() => setOverscan(overscanRows)));
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [overscan, hasRows]);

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
    // The virtualizer's own scroll listener was added first, so its offset is this
    // event's.
    const check = () => {
      const { remember, onNearTop, topThreshold, count } = latest.current;
      written.current = null;
      const top = virtualizer.scrollOffset ?? el.scrollTop;
      remember(top);
      if (onNearTop && top <= topThreshold && askedAt.current !== count && el.scrollHeight > el.clientHeight) {
        askedAt.current = count;
        onNearTop();
      }
    };
    el.addEventListener("scroll", check, { passive: true });
    return () => el.removeEventListener("scroll", check);
  }, [virtualizer]);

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
