import { callNative, type Call } from "../bridge/shell";

// Keeps the native socket honest across sleep, long backgrounding and network
// changes by asking for a reconnection, at most once per 5 s.

export const longHiddenMs = 300_000;
export const tickMs = 15_000;
const sleepSlackMs = 60_000;
const reconnectGapMs = 5_000;

export class AppLifecycle {
  private hiddenAt: number | null = null;
  private lastTick = 0;
  private lastReconnect = Number.NEGATIVE_INFINITY;
  private timer: ReturnType<typeof setInterval> | undefined;
  private readonly onVisibility = () => this.visibilityChanged();
  private readonly onOnline = () => this.forceReconnect("network online");

  constructor(private readonly call: Call = callNative) {}

  start(): void {
    if (this.timer !== undefined) return;
    if (document.visibilityState === "visible") void this.call("set_app_active", { active: true }).catch(() => {});
    else this.hiddenAt = Date.now();
    document.addEventListener("visibilitychange", this.onVisibility);
    window.addEventListener("online", this.onOnline);
    this.lastTick = Date.now();
    this.timer = setInterval(() => this.tick(), tickMs);
  }

  stop(): void {
    if (this.timer === undefined) return;
    clearInterval(this.timer);
    this.timer = undefined;
    document.removeEventListener("visibilitychange", this.onVisibility);
    window.removeEventListener("online", this.onOnline);
  }

  private visibilityChanged(): void {
    if (document.visibilityState !== "visible") {
      this.hiddenAt = Date.now();
      return;
    }
    const hiddenFor = this.hiddenAt === null ? 0 : Date.now() - this.hiddenAt;
    this.hiddenAt = null;
    if (hiddenFor >= longHiddenMs) this.forceReconnect(`resumed after ${Math.round(hiddenFor / 1000)}s`);
  }

  // A tick far later than planned means the machine slept.
  private tick(): void {
    const now = Date.now();
    const gap = now - this.lastTick;
    this.lastTick = now;
    if (gap - tickMs > sleepSlackMs && document.visibilityState === "visible")
      this.forceReconnect(`woke after ${Math.round(gap / 1000)}s asleep`);
  }

  forceReconnect(reason: string): void {
    const now = Date.now();
    if (now - this.lastReconnect < reconnectGapMs) return;
    this.lastReconnect = now;
    console.warn(`[lifecycle] reconnecting: ${reason}`);
    void this.call("ws_reconnect").catch((error: unknown) => console.warn("[lifecycle] ws_reconnect failed", error));
  }
}
