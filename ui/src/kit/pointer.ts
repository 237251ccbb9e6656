import { useSyncExternalStore } from "react";

// The catalogue words some instructions twice: for a finger ("Tap to view") and, under the
// same key with the "mouse" context, for a mouse ("Click to view"). A screen passes this as
// the text's `context`, so a desktop user reads the words for the pointer they hold.
const finePointer = "(pointer: fine)";

function subscribe(listener: () => void): () => void {
  if (typeof window.matchMedia !== "function") return () => {};
  const query = window.matchMedia(finePointer);
  query.addEventListener("change", listener);
  return () => query.removeEventListener("change", listener);
}

const isFine = () => typeof window.matchMedia === "function" && window.matchMedia(finePointer).matches;

export type PointerWording = "mouse" | undefined;

export function usePointerWording(): PointerWording {
  return useSyncExternalStore(subscribe, isFine, () => false) ? "mouse" : undefined;
}
