import { createStore, useStore } from "../lib/store";

// Short notices at the bottom of the window.

export interface Toast {
  id: number;
  kind: "info" | "error";
  text: string;
}

const toasts = createStore<Toast[]>([]);
let nextId = 1;

export function showToast(text: string, kind: Toast["kind"] = "info", durationMs = 4000): void {
  const toast = { id: nextId++, kind, text };
  toasts.update((list) => [...list, toast]);
  setTimeout(() => toasts.update((list) => list.filter((t) => t !== toast)), durationMs);
}

export function ToastHost() {
  const list = useStore(toasts);
  return (
    <div className="toast-host" role="status" aria-live="polite">
      {list.map((t) => (
        <div key={t.id} className={`toast toast-${t.kind}`}>
          {t.text}
        </div>
      ))}
    </div>
  );
}
