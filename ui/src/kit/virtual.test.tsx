// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { VirtualGrid } from "./virtual";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// jsdom lays nothing out and has no resize observer: the grid's scroller is given a
// 440 × 400 px view, so only what the grid reads on its own decides its columns.
const view = { width: 440, height: 400 };
const isGrid = (el: Element) => el.classList.contains("k-virtual");
const measures = ["clientWidth", "clientHeight", "offsetWidth", "offsetHeight"] as const;
const saved = measures.map((name) => [name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name)] as const);

beforeEach(() => {
  for (const name of measures)
    Object.defineProperty(HTMLElement.prototype, name, {
      configurable: true,
      get(this: Element) {
        return isGrid(this) ? view[name.endsWith("Width") ? "width" : "height"] : 0;
      },
    });
});

let root: Root | null = null;
let host: HTMLDivElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  host = null;
  for (const [name, descriptor] of saved) if (descriptor) Object.defineProperty(HTMLElement.prototype, name, descriptor);
});

describe("VirtualGrid", () => {
  it("draws its first frame in the columns that fit, only the rows in view", () => {
    const items = Array.from({ length: 2000 }, (_, i) => `item ${i}`);
    host = document.createElement("div");
    document.body.appendChild(host);
    const r = createRoot(host);
    root = r;
    act(() => r.render(<VirtualGrid items={items} minColumnWidth={96} gap={8} overscan={1} renderItem={(item) => <span>{item}</span>} />));

    // (440 + 8) / (96 + 8) → 4 columns of 104 px squares, 8 px apart: 400 px show 4 rows,
    // and one more is drawn beyond them.
    const rows = [...host.querySelectorAll<HTMLElement>(".k-virtual-grid-row")];
    expect(rows.map((row) => row.style.gridTemplateColumns)).toEqual(Array(rows.length).fill("repeat(4, minmax(0, 1fr))"));
    expect(rows.map((row) => row.style.blockSize)).toEqual(Array(rows.length).fill("104px"));
    expect(rows.length).toBeLessThanOrEqual(6);
    const tiles = [...host.querySelectorAll("[role=listitem]")];
    expect(tiles.slice(0, 5).map((tile) => tile.textContent)).toEqual(["item 0", "item 1", "item 2", "item 3", "item 4"]);
    expect(tiles.length).toBe(rows.length * 4);
  });
});
