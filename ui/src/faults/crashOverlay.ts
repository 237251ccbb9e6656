// The fault overlay: uncaught errors and rejections listed over the whole page, so a
// broken start never leaves the user in front of an empty window.

const overlayId = "crash-overlay";
const shown = new Set<string>();

function overlay(): HTMLElement {
  const existing = document.getElementById(overlayId);
  if (existing) return existing;
  const el = document.createElement("div");
  el.id = overlayId;
  Object.assign(el.style, {
    position: "fixed",
    inset: "0",
    zIndex: "2147483647",
    background: "rgba(20, 0, 0, 0.95)",
    color: "#fff",
    fontFamily: "monospace",
    fontSize: "12px",
    lineHeight: "1.4",
    padding: "calc(env(safe-area-inset-top, 0px) + 16px) 12px 16px 12px",
    overflow: "auto",
    whiteSpace: "pre-wrap",
    wordBreak: "break-all",
    pointerEvents: "auto",
  });
  document.body.appendChild(el);
  return el;
}

// Adds one entry unless the same title and detail are already shown.
export function addFault(title: string, detail?: string): void {
  const key = `${title}\n${detail ?? ""}`;
  if (shown.has(key)) return;
  shown.add(key);
  const root = overlay();
  const entry = document.createElement("div");
  if (root.childElementCount > 0) entry.style.borderTop = "1px solid rgba(255, 255, 255, 0.2)";
  entry.style.padding = "8px 0";
  const heading = document.createElement("div");
  heading.style.fontWeight = "bold";
  heading.style.color = "#ff6b6b";
  heading.textContent = title;
  entry.appendChild(heading);
  if (detail) {
    const body = document.createElement("div");
    body.style.opacity = "0.85";
    body.textContent = detail;
    entry.appendChild(body);
  }
  root.appendChild(entry);
}

const quietRejections = new Set(["AbortError", "NotSupportedError", "NotAllowedError"]);

function onError(event: ErrorEvent): void {
  const error: unknown = event.error;
  if (!error && typeof event.message === "string" && event.message.startsWith("ResizeObserver loop")) return;
  const stack = error instanceof Error ? error.stack : undefined;
  addFault(`Uncaught error: ${event.message}`, stack ?? [event.filename, event.lineno, event.colno].join(":"));
}

function onRejection(event: PromiseRejectionEvent): void {
  const reason: unknown = event.reason;
  if (reason instanceof DOMException && quietRejections.has(reason.name)) {
    console.info("[media] playback rejected");
    return;
  }
  addFault(`Unhandled rejection: ${reasonText(reason)}`, reason instanceof Error ? reason.stack : undefined);
}

function reasonText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === "object" && reason !== null) {
    const message = (reason as { message?: unknown }).message;
    if (typeof message === "string") return message;
    try {
      return JSON.stringify(reason);
    } catch {
      return String(reason);
    }
  }
  return String(reason);
}

let installed = false;

export function installFaultCatchers(): void {
  if (installed) return;
  installed = true;
  window.addEventListener("error", onError);
  window.addEventListener("unhandledrejection", onRejection);
}
