import { createElement, useSyncExternalStore, type ComponentType, type ReactElement } from "react";

// A screen's code loaded on first use without a Suspense boundary: until it is in, the
// caller draws its own stand-in, and once in it renders at once. A lazy() screen suspends
// on its first render even when its code came long before, and React then keeps the
// fallback it has shown for up to 300 ms, which every start would wait out.
export interface Preloaded<P extends object> {
  load(): Promise<ComponentType<P>>;
  // The screen drawn with these props once its code is in (starting the load), null before;
  // a failed load throws to the nearest error boundary, as a lazy() screen's would.
  useElement(props: P): ReactElement | null;
}

type State<P> = { component: ComponentType<P> | null; error: unknown };

export function preloaded<P extends object>(importer: () => Promise<{ default: ComponentType<P> }>): Preloaded<P> {
  let state: State<P> = { component: null, error: null };
  let loading: Promise<ComponentType<P>> | null = null;
  const listeners = new Set<() => void>();
  const settle = (next: State<P>) => {
    state = next;
    for (const l of listeners) l();
  };
  const load = () => {
    if (state.error) state = { component: null, error: null };
    loading ??= importer().then(
      (m) => {
        settle({ component: m.default, error: null });
        return m.default;
      },
      (error: unknown) => {
        // The next load tries again (an update may have replaced the files).
        loading = null;
        settle({ component: null, error: error ?? new Error("the screen's code did not load") });
        throw error;
      },
    );
    return loading;
  };
  const subscribe = (listener: () => void) => {
    listeners.add(listener);
    if (!state.component && !state.error) load().catch(() => undefined);
    return () => listeners.delete(listener);
  };
  return {
    load,
    useElement(props) {
      const { component, error } = useSyncExternalStore(subscribe, () => state);
      if (error) throw error;
      return component && createElement(component, props);
    },
  };
}
