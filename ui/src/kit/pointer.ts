import { useCallback, useSyncExternalStore } from "react";

// Whether a media query matches now, following it as it changes (a mouse plugged in, the
// window resized past a breakpoint).
export function useMediaQuery(query: string): boolean {
  const subscribe = useCallback(
    (listener: () => void) => {
      if (typeof window.matchMedia !== "function") return () => {};
      const list = window.matchMedia(query);
      list.addEventListener("change", listener);
      return () => list.removeEventListener("change", listener);
    },
    [query],
  );
  const matches = () => typeof window.matchMedia === "function" && window.matchMedia(query).matches;
  return useSyncExternalStore(subscribe, matches, () => false);
}

// The catalogue words some instructions twice: for a finger ("Tap to view") and, under the
// same key with the "mouse" context, for a mouse ("Click to view"). A screen passes this as
// the text's `context`, so a desktop user reads the words for the pointer they hold.
export type PointerWording = "mouse" | undefined;

export function usePointerWording(): PointerWording {
  return useMediaQuery("(pointer: fine)") ? "mouse" : undefined;
}
