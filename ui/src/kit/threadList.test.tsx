// @vitest-environment jsdom
import { Profiler, act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ThreadList } from "./threadList";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// jsdom lays nothing out: the list's scroller gets a 400 px view (unless a case shrinks it),
// a height taken from the virtual content's size, and a scroll position clamped the way a
// browser clamps it.
let viewPx = 400;
const rowPx = 40;
const positions = new WeakMap<Element, number>();
// Reads of the list's layout: each one makes a browser lay out whatever changed first.
let layoutReads = 0;
const isList = (el: Element) => el.classList.contains("k-thread");
const contentHeight = (el: Element) => Number(/block-size:\s*([\d.]+)px/.exec(el.firstElementChild?.getAttribute("style") ?? "")?.[1] ?? 0);
const saved: PropertyDescriptor[] = [];
const props = ["scrollTop", "scrollHeight", "clientHeight"] as const;
const savedOffset = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetHeight")!;
const savedScrollTo = Object.getOwnPropertyDescriptor(Element.prototype, "scrollTo");

beforeEach(() => {
  viewPx = 400;
  for (const name of props) saved.push(Object.getOwnPropertyDescriptor(Element.prototype, name) ?? { configurable: true, value: undefined });
  Object.defineProperty(Element.prototype, "clientHeight", { configurable: true, get: () => viewPx });
  Object.defineProperty(Element.prototype, "scrollTo", {
    configurable: true,
    value(this: Element, to: ScrollToOptions) {
      if (typeof to.top === "number") this.scrollTop = to.top;
      this.dispatchEvent(new Event("scroll"));
    },
  });
  Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
    configurable: true,
    get(this: Element) {
      return this.classList.contains("k-virtual-row") ? rowPx : isList(this) ? viewPx : 0;
    },
  });
  Object.defineProperty(Element.prototype, "scrollHeight", {
    configurable: true,
    get(this: Element) {
      if (isList(this)) layoutReads++;
      return isList(this) ? Math.max(contentHeight(this), viewPx) : 0;
    },
  });
  Object.defineProperty(Element.prototype, "scrollTop", {
    configurable: true,
    get(this: Element) {
      if (isList(this)) layoutReads++;
      return positions.get(this) ?? 0;
    },
    set(this: Element, v: number) {
      const max = isList(this) ? Math.max(contentHeight(this), viewPx) - viewPx : 0;
      positions.set(this, Math.max(0, Math.min(v, max)));
    },
  });
});

let root: Root | null = null;
// Commits of the list's tree, counted by a profiler around it.
let commits = 0;
let host: HTMLDivElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  host = null;
  props.forEach((name, i) => Object.defineProperty(Element.prototype, name, saved[i]));
  saved.length = 0;
  Object.defineProperty(HTMLElement.prototype, "offsetHeight", savedOffset);
  if (savedScrollTo) Object.defineProperty(Element.prototype, "scrollTo", savedScrollTo);
  else delete (Element.prototype as { scrollTo?: unknown }).scrollTo;
});

interface Row {
  id: number;
}
const rows = (from: number, to: number): Row[] => Array.from({ length: to - from }, (_, i) => ({ id: from + i }));

// Every render passes a fresh key function, as a parent does that re-renders for a typing
// line or a read receipt.
function show(items: Row[], footer: string | null = null) {
  act(() =>
    root!.render(
      <Profiler id="list" onRender={() => commits++}>
        <ThreadList
          items={items}
          getKey={(row) => row.id}
          renderItem={(row) => <span>{row.id}</span>}
          estimateSize={() => rowPx}
          onNearTop={() => {}}
          footer={footer}
          aria-label="Messages"
        />
      </Profiler>,
    ),
  );
}

function open(items: Row[]): HTMLElement {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  show(items);
  return host.querySelector<HTMLElement>(".k-thread")!;
}

// A reader's scroll begins with their input. A browser moves the view at once but tells of
// it only at the next frame: what arrives in between sees the new position without any
// scroll event yet.
function scrollTo(list: HTMLElement, top: number, told = true) {
  act(() => {
    list.dispatchEvent(new WheelEvent("wheel"));
    list.scrollTop = top;
    if (told) list.dispatchEvent(new Event("scroll"));
  });
}

const bottomOf = (list: HTMLElement) => list.scrollHeight - viewPx;
const drawn = (list: HTMLElement) => [...list.querySelectorAll(".k-virtual-row")].map((row) => Number(row.textContent));

describe("ThreadList's scroll position", () => {
  it("opens at the newest row and follows new rows while the reader stays at the bottom", () => {
    const list = open(rows(100, 200));
    expect(list.scrollTop).toBe(bottomOf(list));
    show(rows(100, 201));
    expect(list.scrollTop).toBe(bottomOf(list));
    expect(bottomOf(list)).toBe(101 * rowPx - viewPx);
  });

  // What arrives while the reader is reading older rows must leave the view where it is.
  const arrivals: [string, (shown: Row[]) => void][] = [
    ["a re-render with nothing new", (shown) => show(shown)],
    ["a typing line under the rows", (shown) => show(shown, "Sam is typing…")],
    ["a new message at the bottom", (shown) => show([...shown, { id: 200 }])],
    ["three new messages one by one", (shown) => [200, 201, 202].forEach((id) => show([...shown, ...rows(200, id + 1)]))],
  ];
  it.each(arrivals.flatMap(([what, arrive]) => [true, false].map((told) => [what, told ? "after" : "before", told, arrive] as const)))(
    "stays put when %s comes while scrolled up, %s the scroll event",
    (_what, _when, told, arrive) => {
      const shown = rows(100, 200);
      const list = open(shown);
      scrollTo(list, 1200, told);
      arrive(shown);
      expect(list.scrollTop).toBe(1200);
    },
  );

  it("keeps the first visible row in place when an older page is put above it", () => {
    const list = open(rows(100, 200));
    scrollTo(list, 1210);
    show(rows(80, 200));
    expect(list.scrollTop).toBe(1210 + 20 * rowPx);
  });

  // A conversation opens with what the device holds, often less than a view's worth, and
  // the composer comes in under it as the service's page arrives with the rest.
  it("opens at the newest row when a thread that fitted its view grows as the view shrinks", () => {
    const list = open(rows(100, 102));
    viewPx = 250;
    show(rows(100, 115));
    expect(list.scrollTop).toBe(bottomOf(list));
    expect(bottomOf(list)).toBe(15 * rowPx - 250);
  });

  it("follows again once the reader is back at the bottom", () => {
    const list = open(rows(100, 200));
    scrollTo(list, 1200);
    scrollTo(list, bottomOf(list));
    show(rows(100, 202));
    expect(list.scrollTop).toBe(bottomOf(list));
  });

  // The opening's first frame waits for every row drawn in it: rows above the bottom that
  // the view leaves at once, or rows beyond the view, only make it later.
  it("draws only the newest rows that fill the view first, and the rows beyond it after that frame", async () => {
    const list = open(rows(100, 200));
    expect(drawn(list)).toEqual(rows(190, 200).map((r) => r.id));
    await act(() => new Promise((done) => setTimeout(done, 100)));
    expect(drawn(list)).toEqual(rows(182, 200).map((r) => r.id));
    expect(list.scrollTop).toBe(bottomOf(list));
  });

  // Each render while the reader is far up (every scroll frame, every arrival) would
  // otherwise lay the list out once more than the frame does.
  it("reads nothing of the list's layout when a render comes while the reader is far above the bottom", () => {
    const shown = rows(100, 200);
    const list = open(shown);
    scrollTo(list, 1200);
    layoutReads = 0;
    show([...shown, { id: 200 }]);
    show([...shown, { id: 200 }], "Sam is typing…");
    expect(layoutReads).toBe(0);
    expect(list.scrollTop).toBe(1200);
  });

  // Each scroll frame that React draws costs the whole list's diff; the rows drawn beyond the
  // view are what lets a scroll of a few rows go by without any.
  it("draws again only when the view nears the edge of the rows drawn around it", async () => {
    const list = open(rows(100, 200));
    await act(() => new Promise((done) => setTimeout(done, 100)));
    scrollTo(list, 2000);
    const around = drawn(list);
    commits = 0;
    // A row at a time, four down, back and four up: the view stays within what is drawn.
    for (const top of [2040, 2080, 2120, 2160, 2120, 2080, 2040, 2000, 1960, 1920, 1880, 1840]) {
      scrollTo(list, top);
      const first = 100 + top / rowPx;
      expect(drawn(list)).toEqual(expect.arrayContaining(rows(first, first + viewPx / rowPx).map((r) => r.id)));
    }
    // Nor does the scroll's end, once no event has come for a while.
    await act(() => new Promise((done) => setTimeout(done, 200)));
    expect(commits).toBe(0);
    expect(drawn(list)).toEqual(around);

    scrollTo(list, 3000);
    expect(commits).toBeGreaterThan(0);
    expect(drawn(list)).toEqual(expect.arrayContaining(rows(175, 185).map((r) => r.id)));
  });
});
