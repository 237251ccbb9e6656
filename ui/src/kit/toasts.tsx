import { useTranslation } from "react-i18next";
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

// Mounted once beside the routes; it turns with the language's direction (left to right
// until the texts are set up).
export function ToastHost() {
  const { i18n } = useTranslation();
  const rtl = typeof i18n.dir === "function" && i18n.dir() === "rtl";
  return <Toaster dir={rtl ? "rtl" : "ltr"} />;
}
