// @vitest-environment jsdom
import { act, useRef } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { useRovingFocus } from "./roving";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLDivElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
});

// Rows of a main button and a menu button, as the inbox draws them.
function Rows({ count }: { count: number }) {
  const list = useRef<HTMLUListElement>(null);
  const keys = useRovingFocus(list, { columns: 1, count });
  return (
    <ul ref={list} onKeyDown={keys.onKeyDown} onFocus={keys.onFocus}>
      {Array.from({ length: count }, (_, i) => (
        <li key={i} data-roving={i}>
          <button type="button">{`Row ${i}`}</button>
          <button type="button">{`Menu ${i}`}</button>
        </li>
      ))}
    </ul>
  );
}

function show(count: number) {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(<Rows count={count} />));
}

const stops = () => [...document.querySelectorAll("button[tabindex='0']")].map((b) => b.textContent);
const press = (key: string) =>
  act(() => {
    (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  });

describe("useRovingFocus", () => {
  it("keeps one stop in the tab order, which follows the arrow keys and the focus", async () => {
    show(3);
    await act(async () => {});
    expect(stops()).toEqual(["Row 0"]);
    act(() => (document.querySelector("li[data-roving='0'] button") as HTMLElement).focus());
    press("ArrowDown");
    expect(document.activeElement?.textContent).toBe("Row 1");
    expect(stops()).toEqual(["Row 1"]);
    press("ArrowRight");
    expect(document.activeElement?.textContent).toBe("Menu 1");
    expect(stops()).toEqual(["Menu 1"]);
    press("End");
    expect(document.activeElement?.textContent).toBe("Row 2");
    press("ArrowDown");
    expect(document.activeElement?.textContent).toBe("Row 2");
    press("Home");
    expect(stops()).toEqual(["Row 0"]);
  });

  it("gives the stop to the nearest drawn item when the one it was on is gone", async () => {
    show(3);
    await act(async () => {});
    act(() => (document.querySelector("li[data-roving='2'] button") as HTMLElement).focus());
    act(() => root!.render(<Rows count={2} />));
    await act(async () => {});
    expect(stops()).toEqual(["Row 1"]);
  });
});
