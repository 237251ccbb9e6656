import { useSyncExternalStore } from "react";

// Page-wide state outside React: one value, read at any time, written by the module that
// owns it, watched by modules and components alike.

export type Listener<T> = (value: T) => void;

export interface ReadableStore<T> {
  get(): T;
  // Told after every change, with the new value; the returned function stops it.
  subscribe(listener: Listener<T>): () => void;
}

export interface Store<T> extends ReadableStore<T> {
  // Setting the value it already holds (Object.is) tells no one.
  set(next: T): void;
  update(change: (current: T) => T): void;
}

export function createStore<T>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<Listener<T>>();
  const set = (next: T) => {
    if (Object.is(next, value)) return;
    value = next;
    // A copy: a listener that subscribes another one, or stops one, changes the next
    // round, not this one.
    for (const listener of [...listeners]) listener(value);
  };
  return {
    get: () => value,
    set,
    update: (change) => set(change(value)),
    subscribe(listener) {
      // Each subscription gets its own entry, so one listener subscribed twice is told
      // twice and stopping one leaves the other.
      const entry: Listener<T> = (v) => listener(v);
      listeners.add(entry);
      return () => void listeners.delete(entry);
    },
  };
}

// The store's value, or the part a selector picks, for a component; it re-renders when
// that changes. A selector must answer the same value for the same state (pick a member,
// compute a primitive): a fresh object each call would never settle.
export function useStore<T>(store: ReadableStore<T>): T;
export function useStore<T, S>(store: ReadableStore<T>, selector: (value: T) => S): S;
export function useStore<T, S>(store: ReadableStore<T>, selector?: (value: T) => S): T | S {
  return useSyncExternalStore<T | S>(store.subscribe, selector ? () => selector(store.get()) : store.get);
}
