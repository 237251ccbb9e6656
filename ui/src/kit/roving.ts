import { useEffect, useRef, type FocusEvent, type KeyboardEvent, type RefObject } from "react";
import { typingIn } from "./PhotoViewer";

// A list or grid that is one stop in the tab order, moved through with the arrow keys
// (the roving tab index). Its items carry `data-roving="<index>"`; an item's focusable
// parts (a row's main button and its menu button) are its columns, left to right.
// Items may come and go as a long list draws only what is near the view: the stop stays
// on the item last focused while it is drawn, else on the drawn item nearest to it.

export interface RovingOptions {
  // Items in a row: 1 for a list, whose Left and Right keys step through an item's parts.
  columns: number;
  count: number;
  // Brings an item that is not drawn into view, so that it is drawn and can take the focus.
  reveal?: (index: number) => void;
}

const partSelector = "button:not([disabled]), a[href], input:not([disabled]), [tabindex]:not([data-roving])";

const partsOf = (item: Element): HTMLElement[] => [...item.querySelectorAll<HTMLElement>(partSelector)];
const itemsOf = (container: HTMLElement): HTMLElement[] => [...container.querySelectorAll<HTMLElement>("[data-roving]")];
const indexOf = (item: HTMLElement) => Number(item.dataset.roving);

// Where a key moves the focus from item `index`, part `part`; null for a key the pattern
// does not use.
export function rovingStep(
  key: string,
  ctrl: boolean,
  rtl: boolean,
  columns: number,
  count: number,
  index: number,
  part: number,
  parts: number,
): { index: number; part: number } | null {
  const forward = rtl ? "ArrowLeft" : "ArrowRight";
  const back = rtl ? "ArrowRight" : "ArrowLeft";
  const last = count - 1;
  const clamp = (i: number) => Math.max(0, Math.min(last, i));
  if (columns <= 1) {
    if (key === "ArrowDown") return { index: clamp(index + 1), part: 0 };
    if (key === "ArrowUp") return { index: clamp(index - 1), part: 0 };
    if (key === "Home") return { index: 0, part: 0 };
    if (key === "End") return { index: last, part: 0 };
    if (key === forward) return { index, part: Math.min(parts - 1, part + 1) };
    if (key === back) return { index, part: Math.max(0, part - 1) };
    return null;
  }
  const rowStart = index - (index % columns);
  if (key === forward) return { index: clamp(index + 1), part: 0 };
  if (key === back) return { index: clamp(index - 1), part: 0 };
  // A column that the last row does not reach stays where it is.
  if (key === "ArrowDown") return { index: index + columns <= last ? index + columns : index, part: 0 };
  if (key === "ArrowUp") return { index: index - columns >= 0 ? index - columns : index, part: 0 };
  if (key === "Home") return { index: ctrl ? 0 : rowStart, part: 0 };
  if (key === "End") return { index: ctrl ? last : Math.min(last, rowStart + columns - 1), part: 0 };
  return null;
}

type Place = { index: number; part: number };

// One part of one item is in the tab order; the others wait for the arrow keys.
function settle(el: HTMLElement | null, current: Place) {
  if (!el) return;
  const items = itemsOf(el);
  if (items.length === 0) return;
  let stop = items.find((item) => indexOf(item) === current.index);
  let part = current.part;
  if (!stop) {
    stop = items.reduce((best, item) => (Math.abs(indexOf(item) - current.index) < Math.abs(indexOf(best) - current.index) ? item : best));
    part = 0;
  }
  for (const item of items) {
    const parts = partsOf(item);
    parts.forEach((p, i) => {
      const tab = item === stop && i === Math.min(part, parts.length - 1) ? "0" : "-1";
      if (p.getAttribute("tabindex") !== tab) p.setAttribute("tabindex", tab);
    });
  }
}

export function useRovingFocus<T extends HTMLElement>(container: RefObject<T | null>, { columns, count, reveal }: RovingOptions) {
  const current = useRef<Place>({ index: 0, part: 0 });

  // Drawn items come and go under the list's own rendering: each change is settled again.
  useEffect(() => {
    const el = container.current;
    if (!el || typeof MutationObserver !== "function") return;
    settle(el, current.current);
    const observer = new MutationObserver(() => settle(el, current.current));
    observer.observe(el, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, [container]);

  const focusItem = (el: HTMLElement, index: number, part: number) => {
    current.current = { index, part };
    const find = () => {
      const item = itemsOf(el).find((i) => indexOf(i) === index);
      const parts = item ? partsOf(item) : [];
      return parts[Math.min(part, parts.length - 1)];
    };
    const found = find();
    if (found) {
      settle(el, current.current);
      found.focus();
      return;
    }
    // Not drawn: brought into view, then focused once drawn.
    reveal?.(index);
    let frames = 0;
    const look = () => {
      const shown = find();
      if (shown) {
        settle(el, current.current);
        shown.focus();
      } else if (++frames < 60) requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    const el = container.current;
    if (!el || e.defaultPrevented || e.altKey || e.metaKey || e.shiftKey || typingIn(e.target)) return;
    if (e.ctrlKey && e.key !== "Home" && e.key !== "End") return;
    const target = e.target as HTMLElement;
    const item = target.closest<HTMLElement>("[data-roving]");
    if (!item || !el.contains(item)) return;
    const parts = partsOf(item);
    const part = parts.indexOf(target);
    if (part < 0) return;
    const rtl = getComputedStyle(el).direction === "rtl";
    const next = rovingStep(e.key, e.ctrlKey, rtl, columns, count, indexOf(item), part, parts.length);
    if (!next) return;
    e.preventDefault();
    if (next.index !== indexOf(item) || next.part !== part) focusItem(el, next.index, next.part);
  };

  const onFocus = (e: FocusEvent<HTMLElement>) => {
    const item = (e.target as HTMLElement).closest<HTMLElement>("[data-roving]");
    if (!item) return;
    const part = partsOf(item).indexOf(e.target as HTMLElement);
    if (part < 0) return;
    current.current = { index: indexOf(item), part };
    settle(container.current, current.current);
  };

  return { onKeyDown, onFocus };
}
