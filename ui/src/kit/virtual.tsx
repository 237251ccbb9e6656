import clsx from "clsx";
import { memo, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState, type Key, type ReactNode } from "react";
import { useVirtualizer, type VirtualItem } from "@tanstack/react-virtual";
import { useRovingFocus } from "./roving";

// How many columns of at least minWidth fit in width with gap between them, 1 to max.
export function gridColumns(width: number, minWidth: number, gap: number, max = Infinity): number {
  if (!(width > 0) || !(minWidth > 0)) return 1;
  return Math.max(1, Math.min(max, Math.floor((width + gap) / (minWidth + gap))));
}

// Whether to ask for more: the last drawn item is within `threshold` of the end, and the
// list has a length it has not asked at yet (a page that brought nothing does not ask
// again until the list grows, or is replaced by one of another length).
export function shouldAskForMore(lastIndex: number | undefined, count: number, threshold: number, askedAtCount: number): boolean {
  if (lastIndex === undefined || count === 0) return false;
  return lastIndex >= count - 1 - threshold && askedAtCount !== count;
}

function useEndReached(lastIndex: number | undefined, count: number, threshold: number, onEndReached?: () => void) {
  const askedAt = useRef(-1);
  useEffect(() => {
    if (onEndReached && shouldAskForMore(lastIndex, count, threshold, askedAt.current)) {
      askedAt.current = count;
      onEndReached();
    }
  }, [lastIndex, count, threshold, onEndReached]);
}

interface VirtualBase<T> {
  items: readonly T[];
  renderItem: (item: T, index: number) => ReactNode;
  getKey?: (item: T, index: number) => Key;
  overscan?: number;
  onEndReached?: () => void;
  endThreshold?: number;
  className?: string;
  "aria-label"?: string;
}

export interface VirtualListProps<T> extends VirtualBase<T> {
  // A first guess of a row's height; rows are measured once drawn.
  estimateSize: number;
  gap?: number;
}

// A long list that draws only the rows in view. It scrolls itself: give it a height
// (it fills its parent).
export function VirtualList<T>({ items, renderItem, getKey, estimateSize, gap = 0, overscan = 6, onEndReached, endThreshold = 5, className, ...rest }: VirtualListProps<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  // eslint-disable-next-line react-hooks/incompatible-library -- the virtualizer keeps its own state; the compiler leaves this component alone
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => estimateSize,
    getItemKey: getKey ? (i) => getKey(items[i], i) : undefined,
    overscan,
    gap,
  });
  const rows = virtualizer.getVirtualItems();
  useEndReached(rows.at(-1)?.index, items.length, endThreshold, onEndReached);
  return (
    // Focusable so the keyboard can scroll it even when its rows hold nothing focusable.
    <div ref={scroller} className={clsx("k-virtual", className)} role="list" aria-label={rest["aria-label"]} tabIndex={0}>
      <div className="k-virtual-inner" style={{ blockSize: virtualizer.getTotalSize() }}>
        {rows.map((row) => (
          <div
            key={row.key}
            ref={virtualizer.measureElement}
            data-index={row.index}
            role="listitem"
            aria-setsize={items.length}
            aria-posinset={row.index + 1}
            className="k-virtual-row"
            style={{ transform: `translateY(${row.start}px)` }}
          >
            {renderItem(items[row.index], row.index)}
          </div>
        ))}
      </div>
    </div>
  );
}

export interface VirtualGridProps<T> extends VirtualBase<T> {
  // A fixed number of columns, or as many of at least minColumnWidth as fit (up to maxColumns).
  columns?: number;
  minColumnWidth?: number;
  maxColumns?: number;
  // Width over height of a tile; 1 makes square tiles.
  aspectRatio?: number;
  // Extra height under each tile (a caption), in pixels.
  footerHeight?: number;
  gap?: number;
  // A full-width row put before some rows of tiles (numbered from 0), e.g. an ad; its
  // height may change as its content arrives, 0 leaving no trace.
  insertBefore?: (row: number) => boolean;
  insertHeight?: (row: number) => number;
  renderInsert?: (row: number) => ReactNode;
  // One stop in the tab order, the arrow keys moving between the tiles (a tile's first
  // focusable part takes the focus). Off for grids whose tiles hold several controls.
  roving?: boolean;
}

type GridEntry = { kind: "tiles"; row: number } | { kind: "insert"; row: number };

// The grid's rows top to bottom with the inserts in their places.
export function gridEntries(rowCount: number, insertBefore?: (row: number) => boolean): GridEntry[] {
  const out: GridEntry[] = [];
  for (let row = 0; row < rowCount; row++) {
    if (insertBefore?.(row)) out.push({ kind: "insert", row });
    out.push({ kind: "tiles", row });
  }
  return out;
}

// The width inside an element's padding, as its resize observer reports it.
function contentWidth(el: HTMLElement): number {
  const style = getComputedStyle(el);
  return Math.max(0, el.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0));
}

// A grid of equal tiles that draws only the rows in view, reflowing its columns to its width.
export function VirtualGrid<T>({
  items,
  renderItem,
  getKey,
  columns,
  minColumnWidth = 160,
  maxColumns,
  aspectRatio = 1,
  footerHeight = 0,
  gap = 8,
  overscan = 3,
  onEndReached,
  endThreshold = 8,
  className,
  insertBefore,
  insertHeight,
  renderInsert,
  roving = false,
  ...rest
}: VirtualGridProps<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  // The width is read before the first paint: the observer's first report comes a frame
  // later, and a grid drawn until then in one column would jump to its real columns.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    setWidth(contentWidth(el));
    if (typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(([entry]) => setWidth(entry.contentRect.width));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const cols = columns ?? gridColumns(width, minColumnWidth, gap, maxColumns);
  const tileWidth = width > 0 ? (width - gap * (cols - 1)) / cols : minColumnWidth;
  const rowHeight = tileWidth / aspectRatio + footerHeight;
  const rowCount = Math.ceil(items.length / cols);
  const withInserts = renderInsert ? insertBefore : undefined;
  const entries = useMemo(() => gridEntries(rowCount, withInserts), [rowCount, withInserts]);
  const heightOf = (i: number) => (entries[i]?.kind === "insert" ? (insertHeight?.(entries[i].row) ?? 0) : rowHeight);
  const insertHeights = entries.map((e, i) => (e.kind === "insert" ? heightOf(i) : "")).join(",");
  // eslint-disable-next-line react-hooks/incompatible-library -- the virtualizer keeps its own state; the compiler leaves this component alone
  const virtualizer = useVirtualizer({
    count: entries.length,
    getScrollElement: () => scroller.current,
    estimateSize: heightOf,
    overscan,
    gap,
    // Rows of fixed height need no drawing inside the scroll event: the overscan covers
    // the frame until the new rows come, and the scroll stays off the long tasks.
    useFlushSync: false,
  });
  useLayoutEffect(() => virtualizer.measure(), [virtualizer, rowHeight, cols, insertHeights]);
  const virtualRows = virtualizer.getVirtualItems();
  const rows = virtualRows.filter((r) => entries[r.index]?.kind === "tiles");
  const lastRow = rows.at(-1) && { index: entries[rows.at(-1)!.index]!.row };
  useEndReached(lastRow === undefined ? undefined : Math.min(items.length - 1, (lastRow.index + 1) * cols - 1), items.length, endThreshold, onEndReached);
  // The rows in view are drawn at once; the overscan's rows come in a later render that
  // yields to the frames, so a first screenful or a row scrolled into the overscan does not
  // hold up the frame. Positions are always the current ones.
  const later = useDeferredValue(virtualRows);
  const offset = virtualizer.scrollOffset ?? 0;
  const viewEnd = offset + (virtualizer.scrollRect?.height ?? 0);
  const inView = virtualRows.filter((r) => r.end > offset && r.start < viewEnd);
  const viewFrom = inView.at(0)?.index ?? -1;
  const viewTo = inView.at(-1)?.index ?? -1;
  const measurements = virtualizer.measurementsCache;
  const keys = useRovingFocus(scroller, {
    columns: cols,
    count: items.length,
    reveal: (index) => {
      const entry = entries.findIndex((e) => e.kind === "tiles" && e.row === Math.floor(index / cols));
      if (entry >= 0) virtualizer.scrollToIndex(entry, { align: "auto" });
    },
  });
  const drawn = useMemo(() => {
    const indexes = new Set(later.map((r) => r.index));
    for (let i = Math.max(0, viewFrom); i <= viewTo; i++) indexes.add(i);
    return [...indexes]
      .sort((a, b) => a - b)
      .map((i) => measurements[i])
      .filter((r): r is VirtualItem => r !== undefined);
  }, [later, viewFrom, viewTo, measurements]);
  return (
    // Focusable so the keyboard can scroll it even when its rows hold nothing focusable; a
    // roving grid scrolls with the tile that has the focus, and is no stop of its own.
    <div
      ref={scroller}
      className={clsx("k-virtual", className)}
      role="list"
      aria-label={rest["aria-label"]}
      tabIndex={roving ? -1 : 0}
      onKeyDown={roving ? keys.onKeyDown : undefined}
      onFocus={roving ? keys.onFocus : undefined}
    >
      <div className="k-virtual-inner" style={{ blockSize: virtualizer.getTotalSize() }}>
        <GridRows
          roving={roving}
          drawn={drawn}
          entries={entries}
          items={items}
          cols={cols}
          rowHeight={rowHeight}
          gap={gap}
          renderItem={renderItem}
          getKey={getKey}
          insertHeight={insertHeight}
          renderInsert={renderInsert}
        />
      </div>
    </div>
  );
}

interface GridRowsProps<T> extends Pick<VirtualGridProps<T>, "items" | "renderItem" | "getKey" | "insertHeight" | "renderInsert"> {
  drawn: VirtualItem[];
  entries: GridEntry[];
  cols: number;
  rowHeight: number;
  gap: number;
  roving: boolean;
}

// The drawn rows, drawn again only when what they show changes, not on every pass of the grid.
const GridRows = memo(function GridRows<T>({ drawn, entries, items, cols, rowHeight, gap, renderItem, getKey, insertHeight, renderInsert, roving }: GridRowsProps<T>) {
  return drawn.map((row) => {
    const entry = entries[row.index];
    if (!entry) return null;
    if (entry.kind === "insert")
      return (
        <div key={`insert-${entry.row}`} className="k-virtual-insert" style={{ transform: `translateY(${row.start}px)`, blockSize: insertHeight?.(entry.row) ?? 0 }}>
          {renderInsert?.(entry.row)}
        </div>
      );
    const first = entry.row * cols;
    const tiles = items.slice(first, first + cols);
    return (
      <div
        key={row.key}
        className="k-virtual-grid-row"
        style={{
          transform: `translateY(${row.start}px)`,
          blockSize: rowHeight,
          gridTemplateColumns: `repeat(${cols}, minmax(0, 1fr))`,
          gap,
        }}
      >
        {tiles.map((item, i) => (
          <div
            key={getKey ? getKey(item, first + i) : first + i}
            role="listitem"
            aria-setsize={items.length}
            aria-posinset={first + i + 1}
            className="k-virtual-tile"
            data-roving={roving ? first + i : undefined}
          >
            {renderItem(item, first + i)}
          </div>
        ))}
      </div>
    );
  });
}) as <T>(props: GridRowsProps<T>) => ReactNode;
