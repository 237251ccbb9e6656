import clsx from "clsx";
import { memo, startTransition, useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState, type Key, type ReactNode } from "react";
import { flushSync } from "react-dom";
import {
  Virtualizer,
  elementScroll,
  observeElementOffset,
  observeElementRect,
  type Range,
  type VirtualItem,
  type VirtualizerOptions,
} from "@tanstack/react-virtual";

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
// How near the view may come to the edge of the drawn rows before they are drawn anew
// around it: until then a scroll changes nothing React draws.
const keepAheadRows = 2;

// The rows drawn around the view, kept while the view moves within them. Drawn anew around
// the view once it comes within `keepAheadRows` of their edge, or when the rows or the
// overscan change (an older page shifts every index).
function useHeldRange() {
  const held = useRef<{ start: number; end: number; count: number; overscan: number } | null>(null);
  return useCallback((range: Range) => {
    const last = range.count - 1;
    const low = Math.max(range.startIndex - keepAheadRows, 0);
    const high = Math.min(range.endIndex + keepAheadRows, last);
    let kept = held.current;
    if (!kept || kept.count !== range.count || kept.overscan !== range.overscan || kept.start > low || kept.end < high) {
      kept = { start: Math.max(range.startIndex - range.overscan, 0), end: Math.min(range.endIndex + range.overscan, last), count: range.count, overscan: range.overscan };
      held.current = kept;
    }
    return Array.from({ length: kept.end - kept.start + 1 }, (_, i) => kept.start + i);
  }, []);
}

// What a drawing of the list depends on: the rows drawn, where each is and the total height.
const drawingOf = (rows: readonly VirtualItem[], total: number) => [total, ...rows.flatMap((row) => [row.index, row.start, row.size])];
const sameDrawing = (a: readonly number[], b: readonly number[]) => a.length === b.length && a.every((n, i) => n === b[i]);

type ListOptions = Omit<VirtualizerOptions<HTMLDivElement, Element>, "observeElementRect" | "observeElementOffset" | "scrollToFn" | "onChange">;

// The virtualizer tells of every change of the view's range, of its scrolling flag and of
// each measurement; the list is drawn again only when what it draws changed. Rows that come
// into view during a scroll are drawn in the scroll event's own task, so that the frame it
// belongs to lays them out and paints them, not the one after.
function useListVirtualizer(options: ListOptions) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const drawn = useRef<readonly number[] | null>(null);
  const inScrollEvent = useRef(false);
  const inCommit = useRef(false);
  const resolved: VirtualizerOptions<HTMLDivElement, Element> = {
    ...options,
    observeElementRect,
    scrollToFn: elementScroll,
    observeElementOffset: (instance, report) =>
      observeElementOffset(instance, (offset, isScrolling) => {
        inScrollEvent.current = isScrolling && !inCommit.current;
        try {
          report(offset, isScrolling);
        } finally {
          inScrollEvent.current = false;
        }
      }),
    onChange: (instance) => {
      if (drawn.current && sameDrawing(drawn.current, drawingOf(instance.getVirtualItems(), instance.getTotalSize()))) return;
      if (inScrollEvent.current) {
        // A measurement made while this drawing commits is drawn after it, not inside it.
        inScrollEvent.current = false;
        flushSync(redraw);
      } else redraw();
    },
  };
  // The options' callbacks read refs only when the virtualizer calls them, never during render.
  // eslint-disable-next-line react-hooks/refs
  const [instance] = useState(() => new Virtualizer(resolved));
  // eslint-disable-next-line react-hooks/refs
  instance.setOptions(resolved);
  useLayoutEffect(() => instance._didMount(), [instance]);
  // The virtualizer may move the view here, in React's commit, where nothing can be drawn at
  // once (a browser tells of the move later anyway).
  useLayoutEffect(() => {
    inCommit.current = true;
    try {
      instance._willUpdate();
    } finally {
      inCommit.current = false;
    }
  });
  // Called with what a render drew, once it is committed. A change told while it was being
  // committed was compared with the drawing before it, so it is checked here again.
  const commit = (rows: readonly VirtualItem[], total: number) => {
    drawn.current = drawingOf(rows, total);
    if (!sameDrawing(drawn.current, drawingOf(instance.getVirtualItems(), instance.getTotalSize()))) redraw();
  };
  return { virtualizer: instance, commit };
}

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
  const rangeExtractor = useHeldRange();
  const { virtualizer, commit } = useListVirtualizer({
    count: items.length,
    getScrollElement: () => scroller.current,
    estimateSize: itemSize,
    getItemKey: itemKey,
    overscan,
    rangeExtractor,
    // The list opens at its bottom, so its first drawing holds the newest rows rather
    // than the oldest, which the view would leave at once (an offset past the end is
    // taken as the end until the element reports its own).
    initialOffset: (instance) => instance.getTotalSize(),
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
  // Until the reader first scrolls, the list holds to its bottom whatever the rows do: a
  // conversation opens with what the device holds, then the service's page, the composer
  // under the list and the rows' measured sizes come in, and a judgement of "at the bottom"
  // from those numbers while they were still settling once left the list where its first
  // short drawing had it, above the newest messages.
  const opening = useRef(true);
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

  // Runs after every render but moves the view only when the content's height changed
  // under it, or while the list opens and is not at its bottom: a render from scrolling, a
  // typing frame or a read receipt leaves it alone.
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
    if (!opening.current && before !== null && written.current === null && view > 0 && before.total - knownTop() - view > stickSlackPx) {
      seen.current = { total, extra: before.extra };
      if (prepended && anchor.current) keep(el, anchor.current);
      remember(knownTop());
      return;
    }
    const top = el.scrollTop;
    const height = before === null ? null : before.total + before.extra;
    const wasAtBottom = height === null || height - top - el.clientHeight <= stickSlackPx;
    if (opening.current) {
      if (el.scrollHeight - top - el.clientHeight > 0) put(el, el.scrollHeight, top);
    } else if (wasAtBottom) {
      if (height !== el.scrollHeight) put(el, el.scrollHeight, top);
    } else if (prepended && anchor.current) keep(el, anchor.current);
    seen.current = { total, extra: el.scrollHeight - total };
    remember(written.current ?? el.scrollTop);
  });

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
  // jump to a row until the row's size is known), and over the opening's hold on the bottom.
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const letGo = () => {
      opening.current = false;
      virtualizer.cancelScroll();
    };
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
    opening.current = false;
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
  const total = virtualizer.getTotalSize();
  useLayoutEffect(() => commit(rows, total));
  return (
    <div ref={scroller} className={clsx("k-virtual k-thread", className)} data-count={items.length} tabIndex={0} aria-label={rest["aria-label"]} role="log">
      <div className="k-virtual-inner" style={{ blockSize: total }}>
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
