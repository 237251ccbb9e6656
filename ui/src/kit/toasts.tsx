import { useTranslation } from "react-i18next";
import { createStore, useStore } from "../lib/store";
import { Toaster, toast } from "./toast";

// Short notices at the bottom of the window, shown by the kit's one toaster; any module
// may raise one, whether or not a screen is mounted.

export type ToastKind = "info" | "success" | "error";

export function showToast(text: string, kind: ToastKind = "info", durationMs = 4000): void {
  const options = { duration: durationMs };
  if (kind === "error") toast.error(text, options);
  else if (kind === "success") toast.success(text, options);
  else toast(text, options);
}

// Toasts stand at the bottom, or at the top while a full-window layer keeps its own
// controls there (a call's decline button must never sit under an old notice).
export const toastEdge = createStore<"bottom" | "top">("bottom");

// Mounted once beside the routes; it turns with the language's direction (left to right
// until the texts are set up).
export function ToastHost() {
  const { i18n } = useTranslation();
  const rtl = typeof i18n.dir === "function" && i18n.dir() === "rtl";
  const edge = useStore(toastEdge);
  return <Toaster dir={rtl ? "rtl" : "ltr"} edge={edge} />;
}
