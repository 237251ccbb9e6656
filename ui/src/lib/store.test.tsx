// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { createStore, useStore, type Store } from "./store";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

interface Counter {
  count: number;
  label: string;
}

describe("createStore", () => {
  // Each case writes to a fresh store watched by one listener and says what the
  // listener heard and what the store holds afterwards.
  const same: Counter = { count: 0, label: "a" };
  const cases: { name: string; write: (s: Store<Counter>) => void; heard: number[]; count: number }[] = [
    { name: "a new value is told once, with the value", write: (s) => s.set({ count: 1, label: "a" }), heard: [1], count: 1 },
    { name: "the value it holds is told to no one", write: (s) => s.set(same), heard: [], count: 0 },
    {
      name: "an equal but new object counts as a change",
      write: (s) => s.set({ ...same }),
      heard: [0],
      count: 0,
    },
    {
      name: "update sees the current value",
      write: (s) => {
        s.update((c) => ({ ...c, count: c.count + 2 }));
        s.update((c) => ({ ...c, count: c.count * 10 }));
      },
      heard: [2, 20],
      count: 20,
    },
    { name: "an update that answers the same value is silent", write: (s) => s.update((c) => c), heard: [], count: 0 },
  ];
  it.each(cases)("$name", ({ write, heard, count }) => {
    const store = createStore(same);
    const told: number[] = [];
    store.subscribe((v) => told.push(v.count));
    write(store);
    expect(told).toEqual(heard);
    expect(store.get().count).toBe(count);
  });

  it("stopping one subscription leaves the others, even of the same function", () => {
    const store = createStore(0);
    const told: string[] = [];
    const a = (v: number) => told.push(`a${v}`);
    const stopFirst = store.subscribe(a);
    store.subscribe(a);
    const stopB = store.subscribe((v) => told.push(`b${v}`));
    store.set(1);
    stopFirst();
    stopB();
    stopB();
    store.set(2);
    expect(told).toEqual(["a1", "a1", "b1", "a2"]);
  });

  it("a listener added or stopped while others are told changes the next round only", () => {
    const store = createStore(0);
    const told: string[] = [];
    let stopLate: () => void = () => {};
    store.subscribe((v) => {
      told.push(`first${v}`);
      if (v === 1) store.subscribe((w) => told.push(`added${w}`));
      if (v === 1) stopLate();
    });
    stopLate = store.subscribe((v) => told.push(`late${v}`));
    store.set(1);
    store.set(2);
    expect(told).toEqual(["first1", "late1", "first2", "added2"]);
  });

  it("when a listener writes again, every listener hears the newest value last", () => {
    const store = createStore(0);
    const told: number[] = [];
    store.subscribe((v) => {
      if (v === 1) store.set(2);
    });
    store.subscribe((v) => told.push(v));
    store.set(1);
    expect(store.get()).toBe(2);
    expect(told.at(-1)).toBe(2);
  });
});

describe("useStore", () => {
  it("re-renders a component when its part of the state changes, and only then", async () => {
    const store = createStore<Counter>({ count: 0, label: "a" });
    const renders: Record<string, number> = { whole: 0, count: 0, label: 0 };
    function Whole() {
      renders.whole++;
      const v = useStore(store);
      return <i id="whole">{`${v.count}${v.label}`}</i>;
    }
    function Count() {
      renders.count++;
      return <i id="count">{useStore(store, (v) => v.count)}</i>;
    }
    function Label() {
      renders.label++;
      return <i id="label">{useStore(store, (v) => v.label.toUpperCase())}</i>;
    }
    document.body.innerHTML = '<div id="app"></div>';
    const root = createRoot(document.getElementById("app")!);
    await act(async () =>
      root.render(
        <>
          <Whole />
          <Count />
          <Label />
        </>,
      ),
    );
    const text = () => ["whole", "count", "label"].map((id) => document.getElementById(id)?.textContent).join(" ");
    expect(text()).toBe("0a 0 A");

    await act(async () => store.update((v) => ({ ...v, count: v.count + 1 })));
    expect(text()).toBe("1a 1 A");
    expect(renders).toEqual({ whole: 2, count: 2, label: 1 });

    await act(async () => store.update((v) => ({ ...v, label: "b" })));
    expect(text()).toBe("1b 1 B");
    expect(renders).toEqual({ whole: 3, count: 2, label: 2 });

    act(() => root.unmount());
    // An unmounted component no longer listens.
    store.set({ count: 5, label: "c" });
    expect(renders).toEqual({ whole: 3, count: 2, label: 2 });
  });
});
